#pragma once
// The example host run whole, as a user runs it: the built program beside the test program, and what it
// prints.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>

namespace examples {

/// The example host in the test program's own folder; empty when that cannot be told.
inline std::filesystem::path HostBeside() {
  std::array<char, 4096> self{};
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
  return length > 0 ? std::filesystem::path(std::string(self.data(), static_cast<std::size_t>(length)))
                              .parent_path() /
                          "example_host"
                    : std::filesystem::path();
}

/// What the host prints on both streams, and whether it ended well.
struct HostRun {
  std::string output;
  int status = -1;
};

/// Runs `host` on `points` into `folder`; `environment` goes before the command, as a shell reads it.
inline HostRun RunHost(const std::filesystem::path& host, const std::filesystem::path& folder,
                       const std::filesystem::path& points, const std::string& environment = {}) {
  std::ostringstream command;
  command << environment << std::quoted(host.string(), '\'', '\\') << " -o "
          << std::quoted(folder.string(), '\'', '\\') << " " << std::quoted(points.string(), '\'', '\\')
          << " 2>&1";
  HostRun run;
  FILE* pipe = popen(command.str().c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer{};
  for (std::size_t read; (read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    run.output.append(buffer.data(), read);
  run.status = pclose(pipe);
  return run;
}

}  // namespace examples
