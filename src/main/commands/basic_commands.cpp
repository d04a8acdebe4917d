#include "main/commands/basic_commands.h"

#include <QString>
#include <QUrl>
#include <cstdlib>

#include "framework/external_links.h"
#include "framework/opener.h"
#include "main/config/app_config.h"
#include "main/text.h"
#include "main/web_service/api_base.h"

namespace sv {

CommandResult cmd_app_version(CommandEnv&, const Call&) { return Reply::of(kVersion); }

CommandResult cmd_api_base_url(CommandEnv& env, const Call&) {
  auto base = resolve_api_base(env.web_service);
  if (!base) return shell::Error{base.error()};
  return Reply::of(base.value());
}

CommandResult cmd_launch_args(CommandEnv& env, const Call&) { return Reply::of(env.launch_args); }

// Under the window opener's rule: the user's own action a moment ago, one launch a second.
CommandResult cmd_open_external(CommandEnv& env, const Call& call) {
  auto path = Args(call).text("path");
  if (!path) return shell::Error{path.error()};
  const std::string& p = path.value();
  if (p.empty() || p[0] != '/' || (p.size() > 1 && p[1] == '/')) return shell::Error{"path must be root-relative"};
  if (!env.opener || !env.external_links) return shell::Error{"no browser is available"};
  auto base = resolve_api_base(env.web_service, false);
  if (!base) return shell::Error{base.error()};
  const std::string url = base.value() + p;
  if (!env.external_links->admit(QUrl(QString::fromStdString(url)), call.user_action))
    return shell::Error{kBrowserNotNow};
  return shell::reply_of(env.opener->open_url(url));
}

CommandResult cmd_kv_log(CommandEnv& env, const Call& call) {
  Args args(call);
  auto level = args.text("level");
  if (!level) return shell::Error{level.error()};
  auto msg = args.text("msg");
  if (!msg) return shell::Error{msg.error()};
  if (env.print_line) env.print_line("[webview:" + one_line(level.value()) + "] " + one_line(msg.value()));
  return Reply::null();
}

CommandResult cmd_media_permission_status(CommandEnv&, const Call& call) {
  auto kind = Args(call).text("kind");
  if (!kind) return shell::Error{kind.error()};
  return Reply::of("authorized");
}

// This platform has no per-application switch for the microphone or the camera: every kind is
// granted here, and the web view's own permission check (the app's origin only) decides.
CommandResult cmd_request_media_permission(CommandEnv&, const Call& call) {
  auto kind = Args(call).text("kind");
  if (!kind) return shell::Error{kind.error()};
  return Reply::of(true);
}

}  // namespace sv
