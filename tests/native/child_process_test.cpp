// A supervised child inherits its standard input, output and error only: the web view leaves
// descriptors open without close-on-exec, and none of them may reach a child.
#include "main/process/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

// Waits until the process is blocked reading its standard input: past its program's start, when the
// loader and the C library open and close files of their own. False if it never gets there.
bool waits_on_its_input(pid_t pid) {
  const std::string reading = std::to_string(SYS_read) + " 0x0 ";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    if (line.rfind(reading, 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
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
  ASSERT_TRUE(waits_on_its_input(child.value().pid()));
  EXPECT_EQ(descriptors(child.value().pid()), (std::vector<std::string>{"0", "1", "2"}));
  child.value().close_input();
  child.value().terminate_and_reap();
}

}  // namespace
}  // namespace sv
