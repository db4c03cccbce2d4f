#pragma once
// The thread on which the viewers may read the host's OpenGL state: the thread that loaded the library, until
// the host names its OpenGL thread with SetAsMainThread.

#include <thread>

namespace qel {

std::thread::id MainThreadId();
/// Records the calling thread as the main thread.
void SetAsMainThread();
inline bool IsMainThread() { return std::this_thread::get_id() == MainThreadId(); }

}  // namespace qel
