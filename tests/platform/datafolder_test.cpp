#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace qel::platform {
namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A relative folder would move the logs and swap files with the host's current folder.
TEST(ApplicationDataFolder, TakesOnlyAbsoluteFolders) {
  const struct {
    const char* data;
    const char* home;
    const wchar_t* folder;
  } cases[] = {
      {"/data/user", "/home/user", L"/data/user"},
      {"relative/data", "/home/user", L"/home/user/.local/share"},
      {"", "/home/user", L"/home/user/.local/share"},
      {nullptr, "/home/user", L"/home/user/.local/share"},
      {"relative/data", "relative/home", L""},
      {nullptr, nullptr, L""},
  };
  for (const auto& c : cases) {
    const ScopedVariable data("XDG_DATA_HOME", c.data);
    const ScopedVariable home("HOME", c.home);
    EXPECT_EQ(ApplicationDataFolder(), c.folder)
        << (c.data ? c.data : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
}  // namespace qel::platform
