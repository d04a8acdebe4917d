// Phone-remote pairings, "/api/remote": a signed-in reading device creates a pairing and gets two
// keys, its own ("host") and the phone's ("controller"); both are sent as "Bearer SV-" + key and
// kept here only as digests. With the host key a pairing takes the reader's status, hands out the
// phone's commands after a number, and ends; with the controller key it gives the last status and
// takes commands. A pairing ends after two hours.
#pragma once

#include "service/context.h"

namespace sv::service {

inline constexpr std::int64_t kPairingMs = 2LL * 60 * 60 * 1000;
inline constexpr int kKeptCommands = 50;

Answer create_pairing(Context& ctx, const Account& account);
Answer pairing(Context& ctx, const Request& req, const std::string& id);

}  // namespace sv::service
