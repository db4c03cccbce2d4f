// The memory that the libraries may use: the least of the system's, the address-space limit's and the memory
// groups'.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "support/support.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;

// In a child, so that the limit binds nothing else: with 512 MiB of address space left over what the process
// maps, the figure is at most that, however much the machine has free.
TEST(AvailableMemory, StaysWithinTheAddressSpaceLimit) {
  constexpr std::uint64_t kLeft = 512ull << 20;
  const int status = qel::test::InChildWithAddressSpace(kLeft, [] {
    const std::uint64_t available = AvailableMemory();
    // The child maps a little more while it reads its figures; it never gains room.
    if (available > kLeft) return 3;
    if (available < kLeft / 2) return 4;
    // The checks of the libraries follow the same figure.
    if (MemoryFits(kLeft + (1u << 20))) return 5;
    if (!MemoryFits(kLeft / 4)) return 6;
    return 0;
  });
  EXPECT_EQ(status, 0) << "100: no limit set, 3: above the limit, 4: far below it, 5 and 6: MemoryFits "
                          "disagrees";
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A made-up system under a folder: its group list, its mount table and the group files.
TEST(AvailableMemory, TakesTheTightestMemoryGroup) {
  const struct {
    const char* name;
    std::string groups, mounts;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::uint64_t> room;
  } cases[] = {
      {"unified: the group's own limit",
       "0::/user/app\n",
       "30 20 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup/user/app/memory.max", "2147483648\n"},
        {"sys/fs/cgroup/user/app/memory.current", "1073741824\n"}},
       1073741824},
      {"unified: a parent's limit binds tighter; max is no limit",
       "0::/user/app\n",
       "30 20 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup/user/app/memory.max", "max\n"},
        {"sys/fs/cgroup/user/app/memory.current", "100\n"},
        {"sys/fs/cgroup/user/memory.max", "5000\n"},
        {"sys/fs/cgroup/user/memory.current", "1000\n"}},
       4000},
      {"unified: a container sees its group at the mount's root",
       "0::/\n",
       "30 20 0:26 /kubepods/pod1 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup/memory.max", "2147483648\n"}, {"sys/fs/cgroup/memory.current", "2147483648\n"}},
       0},
      {"memory controller of its own, among others",
       "4:memory:/batch/job\n3:cpu,cpuacct:/\n0::/\n",
       "40 36 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
       "41 36 0:37 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n",
       {{"sys/fs/cgroup/memory/batch/job/memory.limit_in_bytes", "3000000\n"},
        {"sys/fs/cgroup/memory/batch/job/memory.usage_in_bytes", "1000000\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", "5000000\n"}},
       2000000},
      {"unified: inactive page cache is not used memory",
       "0::/user/app\n",
       "30 20 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup/user/app/memory.max", "2147483648\n"},
        {"sys/fs/cgroup/user/app/memory.current", "2000000000\n"},
        {"sys/fs/cgroup/user/app/memory.stat",
         "anon 500000000\nfile 1500000000\ninactive_file 1400000000\n"}},
       1547483648},
      {"memory controller: its total inactive page cache",
       "4:memory:/job\n",
       "40 36 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
       {{"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "3000000\n"},
        {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", "2500000\n"},
        {"sys/fs/cgroup/memory/job/memory.stat", "inactive_file 1\ntotal_inactive_file 1000000\n"}},
       1500000},
      {"no limit anywhere",
       "0::/user\n",
       "30 20 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup/user/memory.max", "max\n"}},
       std::nullopt},
      {"no group list", "", "", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path root = qel::test::TestFolder() / "system";
    fs::remove_all(root);
    Write(root / "proc/self/cgroup", c.groups);
    Write(root / "proc/self/mountinfo", c.mounts);
    for (const auto& [path, text] : c.files) Write(root / path, text);
    EXPECT_EQ(MemoryGroupRoom(FindMemoryGroups(root.string())), c.room) << c.name;
  }
}

}  // namespace
}  // namespace qel::platform
