// Accounts, device keys, browser sessions and hand-offs: "/api/auth/…" and "/handoff/…".
#pragma once

#include <optional>
#include <string>

#include "service/context.h"

namespace sv::service {

inline constexpr const char* kSessionCookie = "sv_session";
inline constexpr std::int64_t kHandoffMs = 60 * 1000;
inline constexpr std::int64_t kSessionMs = 30LL * 24 * 60 * 60 * 1000;

// Who is calling: the bearer's device key when the request carries one, else the browser session's
// cookie; nothing when neither names a live credential.
Result<std::optional<Account>> caller(Context& ctx, const Request& req);

Json user_json(const Account& account);

// The rule a new password must meet, or nothing when it does.
std::optional<std::string> weak_password(const std::string& password, const std::string& email);

// The address as the service keeps it (trimmed, ASCII letters in lower case), or nothing when it is
// not an address.
std::optional<std::string> normal_email(const std::string& text);

Answer signup(Context& ctx, const Request& req);
Answer resend_verification(Context& ctx, const Request& req);
Answer device_login(Context& ctx, const Request& req);
Answer device_logout(Context& ctx, const Request& req);
Answer me(Context& ctx, const Request& req);
Answer logout(Context& ctx, const Request& req);
Answer create_handoff(Context& ctx, const Request& req, const Account& account);
Answer open_handoff(Context& ctx, const Request& req, const std::string& token);

}  // namespace sv::service
