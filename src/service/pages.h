// The service's own pages for a browser: "/" (what this is, who is signed in here), "/help" (how to
// run it for several computers), "/remote" (the phone's controller), their script and style, and
// short message pages (not found, expired link). Plain HTML; every script and style is a file of
// this origin, and the pages' content security policy allows nothing else.
#pragma once

#include <optional>
#include <string>

#include "service/exchange.h"

namespace sv::service {

// The page or file at `path` ("/", "/help", "/remote", "/assets/…"), or nothing.
std::optional<Answer> page_at(const std::string& path);

// A short page: a heading and one paragraph (both escaped), with a link home.
Answer message_page(int status, const std::string& title, const std::string& text);

// The policy every page of this origin is served with.
inline constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace sv::service
