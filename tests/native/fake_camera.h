// Stand-ins for the camera tests: the scripted camera bridge (tests/fixtures/fake-bridge.mjs) as a
// child process, and a program folder whose built-in camera runtime is tests/fixtures/fake-runtime.mjs.
#pragma once

#include <QProcess>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/ipc.h"

namespace sv {

using shell::Json;

// How long the stand-ins are waited for (a Node start, an answer): a bound for a fault only, long
// enough for a loaded machine.
inline constexpr int kStandInWaitMs = 60000;

// The fake bridge as a child: one JSON command a line in, one JSON answer a line out.
class FakeBridge {
 public:
  FakeBridge() {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("node"), {QStringLiteral(SV_TEST_FIXTURES "/fake-bridge.mjs")});
    if (!process_.waitForStarted(kStandInWaitMs)) throw std::runtime_error("node did not start (Debian package nodejs)");
    port_ = read_line().at("port").get<int>();
  }
  ~FakeBridge() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(kStandInWaitMs)) process_.kill();
    process_.waitForFinished(kStandInWaitMs);
  }
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The answer to the next request.
  void reply(const Json& spec) { command({{"reply", spec}}); }
  // The requests received so far, as raw text.
  std::vector<std::string> requests() { return command({{"requests", true}}).at("requests"); }
  // The requests received so far, with what was answered to each.
  Json exchanges() { return command({{"exchanges", true}}).at("exchanges"); }

 private:
  Json command(const Json& c) {
    process_.write(QByteArray::fromStdString(c.dump() + "\n"));
    process_.waitForBytesWritten(kStandInWaitMs);
    return read_line();
  }
  Json read_line() {
    while (!process_.canReadLine())
      if (!process_.waitForReadyRead(kStandInWaitMs)) throw std::runtime_error("the fake bridge did not answer");
    return Json::parse(process_.readLine().toStdString());
  }
  QProcess process_;
  int port_ = 0;
};

// Node as found on PATH.
inline std::filesystem::path node_path() {
  namespace fs = std::filesystem;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (fs::exists(fs::path(dir) / "node")) return fs::path(dir) / "node";
  throw std::runtime_error("node is not installed (Debian package nodejs)");
}

// A program folder `app` whose built-in camera runtime is the stand-in runtime.
inline void install_fake_runtime(const std::filesystem::path& app) {
  std::filesystem::create_directories(app / "lensferry");
  std::filesystem::create_symlink(node_path(), app / "lensferry" / "node");
  std::filesystem::create_symlink(SV_TEST_FIXTURES "/fake-runtime.mjs", app / "lensferry" / "launcher.mjs");
}

}  // namespace sv
