#include "qellibrary/globals/mainthread.h"

#include <atomic>

namespace qel {
namespace {

// Set during static initialisation, that is on the thread that loads the library.
std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};

}  // namespace

std::thread::id MainThreadId() { return mainThread.load(std::memory_order_relaxed); }

void SetAsMainThread() { mainThread.store(std::this_thread::get_id(), std::memory_order_relaxed); }

}  // namespace qel
