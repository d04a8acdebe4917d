// An account's scripts, "/api/scripts": paged pulls by change number, saves and deletes checked
// against the revision the caller last saw. Every change takes the next number of the one change
// sequence, which is the cursor of pulls; a deleted script stays as a row marked deleted, so that
// other devices learn of it.
#pragma once

#include "service/context.h"

namespace sv::service {

inline constexpr int kPageRows = 100;
inline constexpr std::size_t kMaxScriptBody = 4 * 1024 * 1024;

// Any method: checks the account header, then lists, saves or deletes.
Answer scripts(Context& ctx, const Request& req, const Account& account);

// Whether a text is a script id: 8 to 64 of A-Z, a-z, 0-9, "_" and "-".
bool is_script_id(const std::string& id);

}  // namespace sv::service
