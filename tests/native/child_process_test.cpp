// A supervised child inherits its standard input, output and error only: the web view leaves
// descriptors open without close-on-exec, and none of them may reach a child.
#include "main/process/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace sv {
namespace {

namespace fs = std::filesystem;

// The descriptor numbers a process holds, as /proc shows them.
std::vector<std::string> descriptors(pid_t pid) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ChildProcess, InheritsOnlyItsStandardDescriptors) {
  // Open as the web view leaves its files: without close-on-exec.
  UniqueFd inherited(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(inherited);
  ChildSpec spec;
  spec.program = "/bin/cat";  // waits on its input until we close it
  spec.environment = environment_without({});
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child);
  // posix_spawn returns once the program runs: the descriptors are final.
  EXPECT_EQ(descriptors(child.value().pid()), (std::vector<std::string>{"0", "1", "2"}));
  child.value().close_input();
  child.value().terminate_and_reap();
}

}  // namespace
}  // namespace sv
