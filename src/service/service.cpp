/*
 * Turns a request into an answer: handle() builds a context, route() picks the handler, and the
 * common headers go on last, whatever branch answered. Routing tries the table of exact paths
 * first, then the two prefixes that carry a value in the path, then the pages, and ends in a 404.
 * API paths are refused with error answers, other unknown paths with a page. The store and the
 * attempt limits belong to the Service and outlive each request.
 */
#include "service/service.h"

#include <string_view>

#include "service/accounts.h"
#include "service/pages.h"
#include "service/remote.h"
#include "service/scripts.h"

namespace sv::service {
namespace {

using Handler = Answer (*)(Context&, const Request&);
using SignedInHandler = Answer (*)(Context&, const Request&, const Account&);

// Each row sets exactly one of the two handlers. route() tests `open` first and calls `signed_in`
// without a null check, so a row with neither would crash.
struct Route {
  const char* path;
  const char* allow;  // the methods, as the Allow header lists them
  Handler open;       // needs no account
  SignedInHandler signed_in;
};

// The refusal comes only after the account check in route(), so a caller who is not signed in gets
// 401 instead of 503.
Answer voice_token(Context&, const Request&, const Account&) {
  return error_answer(503,
                      "This Scrollvane service has no speech relay, so it cannot start Orvalyn Pro. Basic voice "
                      "tracking works without it.");
}

// Fits create_pairing, which takes no request, to the handler signature of the table.
Answer new_pairing(Context& ctx, const Request&, const Account& account) { return create_pairing(ctx, account); }

constexpr Route kRoutes[] = {
    {"/api/auth/me", "GET", me, nullptr},
    {"/api/auth/device-login", "POST", device_login, nullptr},
    {"/api/auth/device-logout", "POST", device_logout, nullptr},
    {"/api/auth/signup", "POST", signup, nullptr},
    {"/api/auth/resend-verification", "POST", resend_verification, nullptr},
    {"/api/auth/logout", "POST", logout, nullptr},
    {"/api/auth/handoff", "POST", nullptr, create_handoff},
    {"/api/scripts", "GET, POST, DELETE", nullptr, scripts},
    {"/api/voice-token", "POST", nullptr, voice_token},
    {"/api/remote", "POST", nullptr, new_pairing},
};

bool allows(std::string_view allow, const std::string& method) {
  const std::string_view m = method == "HEAD" ? "GET" : method;
  std::size_t at = 0;
  while (at < allow.size()) {
    std::size_t end = allow.find(", ", at);
    if (end == std::string_view::npos) end = allow.size();
    if (allow.substr(at, end - at) == m) return true;
    // Skips the comma and the space: in "GET, POST" the first name ends at 3 and the next starts
    // at 5. After the last name this lands past the end, which stops the loop.
    at = end + 2;
  }
  return false;
}

// The slash in the prefix keeps a path such as "/apix" out of the API.
bool is_api(const std::string& path) { return path == "/api" || path.rfind("/api/", 0) == 0; }

Answer not_allowed(const std::string& path, const char* allow) {
  Answer a = is_api(path) ? error_answer(405, "This path does not take that method.")
                          : message_page(405, "Not allowed", "This page does not take that method.");
  a.headers.emplace_back("Allow", allow);
  return a;
}

void add_common_headers(Answer& a, const std::string& path) {
  a.headers.emplace_back("X-Content-Type-Options", "nosniff");
  a.headers.emplace_back("Referrer-Policy", "no-referrer");
  // Matched as a prefix, so a charset after the type does not matter.
  if (a.content_type.rfind("text/html", 0) == 0) a.headers.emplace_back("Content-Security-Policy", kPagePolicy);
  const bool asset = path.rfind("/assets/", 0) == 0;
  // With no-cache a browser may keep an asset but must ask again before using it; with no-store it
  // keeps nothing.
  a.headers.emplace_back("Cache-Control", asset ? "no-cache" : "no-store");
}

}  // namespace

// Only a 404 depends on the path; the other statuses give an error answer even for a page.
// Unlisted statuses keep their number and differ only in text: 500 and up blames the service,
// anything lower the request.
Answer refusal_answer(int status, const std::string& path) {
  const bool api = is_api(path);
  switch (status) {
    case 404:
      return api ? error_answer(404, "There is no such path on this service.")
                 : message_page(404, "Not found",
                                "This page is not part of this Scrollvane service. It offers no account settings "
                                "(changing the email or password, deleting the account) and no terms or privacy "
                                "pages.");
    case 413:
      return error_answer(413, "The request is too large: requests are limited to 8 MiB.");
    case 414:
      return error_answer(414, "The request's address is too long.");
    default:
      return error_answer(status, status >= 500 ? "The service could not answer this request."
                                                : "The service could not read this request.");
  }
}

Result<std::unique_ptr<Service>> Service::open(const std::filesystem::path& data_folder, Config config) {
  // Comes before the store is opened, so a failure here leaves the data folder untouched.
  if (!init_secrets()) return Error{"the system's random source is not available"};
  auto store = Store::open(data_folder);
  if (!store) return Error{store.error()};
  return std::unique_ptr<Service>(new Service(std::move(store.value()), std::move(config)));
}

// The limits read config_, not the parameter, which has been moved from by then. This relies on
// config_ being declared before them in the class.
Service::Service(std::unique_ptr<Store> store, Config config)
    : store_(std::move(store)),
      config_(std::move(config)),
      email_failures_(config_.failures_per_email),
      client_attempts_(config_.attempts_per_client) {}

Answer Service::handle(const Request& req) {
  Context ctx{*store_, config_, email_failures_, client_attempts_};
  Answer a = route(ctx, req);
  add_common_headers(a, req.path);
  return a;
}

Answer Service::route(Context& ctx, const Request& req) {
  for (const Route& r : kRoutes) {
    if (req.path != r.path) continue;
    // The method is checked before the account, so a wrong method gets 405 without an account
    // lookup.
    if (!allows(r.allow, req.method)) return not_allowed(req.path, r.allow);
    if (r.open) return r.open(ctx, req);
    auto who = caller(ctx, req);
    // Two separate failures: the lookup itself failed, or it worked and found no account.
    if (!who) return storage_failure(who.error());
    if (!who.value()) return error_answer(401, "Sign in to use this.");
    return r.signed_in(ctx, req, *who.value());
  }
  // Only longer paths get here, since the table has already taken "/api/remote" itself.
  // "/api/remote/abc" passes on "abc", and a bare trailing slash passes an empty string.
  if (const std::string prefix = "/api/remote/"; req.path.rfind(prefix, 0) == 0) {
    return pairing(ctx, req, req.path.substr(prefix.size()));
  }
  if (const std::string prefix = "/handoff/"; req.path.rfind(prefix, 0) == 0) {
    if (!allows("GET", req.method)) return not_allowed(req.path, "GET");
    return open_handoff(ctx, req, req.path.substr(prefix.size()));
  }
  if (!is_api(req.path)) {
    // The page is looked up before the method is checked, so a POST to an unknown page is a 404,
    // not a 405.
    if (auto page = page_at(req.path)) {
      if (!allows("GET", req.method)) return not_allowed(req.path, "GET");
      return *page;
    }
  }
  return refusal_answer(404, req.path);
}

}  // namespace sv::service
