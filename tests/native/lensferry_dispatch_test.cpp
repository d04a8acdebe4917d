// The camera commands run on workers of their own, every other asynchronous command on the shared
// ones, so that a camera start that takes its 15 s holds up nothing else.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "main/camera/bundled_lensferry.h"
#include "main/dispatcher.h"

namespace sv {
namespace {

TEST(LensferryDispatch, CameraCommandsRunOnTheCameraWorkers) {
  int shared = 0;
  int camera = 0;
  // Both spawners run the task at once on the calling thread, so the result is there when
  // invoke_dispatch returns and nothing has to be waited for. The first counts for the shared
  // workers, the second for the camera workers.
  Spawners spawn{[&](std::function<void()> task) {
                   ++shared;
                   task();
                 },
                 [&](std::function<void()> task) {
                   ++camera;
                   task();
                 }};
  CommandEnv env;
  struct Case {
    const char* name;
    Json args;
    bool on_camera;
    const char* error = "Use localhost or a private LAN IP address for Lensferry";
  };
  // The camera cases are built to end early: three name a public address, which is refused with
  // the default error, and setup finds no runtime in the empty env. The exact error shows that the
  // task really ran the command.
  const Case cases[] = {
      {"lensferry_state", {{"address", "http://8.8.8.8"}, {"token", ""}}, true},
      {"lensferry_record", {{"address", "http://8.8.8.8"}, {"token", ""}, {"cameraId", "c"}, {"start", true}}, true},
      {"lensferry_frame", {{"address", "http://8.8.8.8"}, {"token", ""}, {"cameraId", "c"}}, true},
      {"lensferry_setup", {{"operation", "state"}, {"payload", Json::object()}}, true, "Camera startup interrupted"},
      {"check_for_updates", Json::object(), false},
  };
  for (const auto& c : cases) {
    // The counters run on through the table, so each case is judged by what it added: one on its
    // own side and none on the other.
    const int before_shared = shared;
    const int before_camera = camera;
    std::optional<shell::CallResult> result;
    ASSERT_TRUE(invoke_dispatch(env, spawn, Call{c.name, "main", c.args, std::nullopt},
                                [&](shell::CallResult r) { result = std::move(r); }));
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(camera - before_camera, c.on_camera ? 1 : 0) << c.name;
    EXPECT_EQ(shared - before_shared, c.on_camera ? 0 : 1) << c.name;
    if (c.on_camera) EXPECT_EQ(result->error(), c.error) << c.name;
  }
  // This command is looked up and not run here; its table entry says which workers it gets.
  EXPECT_EQ(find_command("lensferry_bundled")->pool, kCameraPool);
}

TEST(LensferryDispatch, WithoutTheRuntimeThePlaceholderIsNeverSent) {
  CommandEnv env;
  Spawn inline_spawn = [](std::function<void()> task) { task(); };
  std::optional<shell::CallResult> result;
  // The loopback address passes the local-address check, so the error below comes from the token
  // lookup, which needs a runtime that this env does not have.
  Call c{"lensferry_state",
         "main",
         {{"address", "http://127.0.0.1:9"}, {"token", std::string(kBuiltinTokenPlaceholder)}},
         std::nullopt};
  ASSERT_TRUE(invoke_dispatch(env, inline_spawn, c, [&](shell::CallResult r) { result = std::move(r); }));
  EXPECT_EQ(result->error(), "The built-in camera service is not running. Reopen camera settings.");
  Call bundled{"lensferry_bundled", "main", Json::object(), std::nullopt};
  ASSERT_TRUE(invoke_dispatch(env, inline_spawn, bundled, [&](shell::CallResult r) { result = std::move(r); }));
  EXPECT_FALSE(result->ok());
}

}  // namespace
}  // namespace sv
