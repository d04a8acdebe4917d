/*
 * Answers the account routes: sign-up, device sign-in and sign-out, the browser session, and the
 * one-time link that turns a signed-in caller into a browser session. Handlers that take input
 * check it first, then work through ctx.store and turn a storage error into a 500. Device keys,
 * hand-off tokens and session values are random texts handed out once; the database gets their
 * digest, so each lookup digests what the request sent. A hand-off must be created before it can
 * be opened, and opening it is what creates a session row. Emails are stored and looked up in the
 * form normal_email gives.
 */
#include "service/accounts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <variant>

#include "service/pages.h"

namespace sv::service {
namespace {

// Limits named Chars are compared with utf8_chars or cut_chars, those named Bytes with size(), so
// non-ASCII text reaches the two kinds at different lengths.
constexpr std::size_t kMinPasswordChars = 10;
constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr std::size_t kMaxNameChars = 100;
constexpr std::size_t kMaxDestBytes = 512;
constexpr std::size_t kMaxLabelChars = 100;

const char* const kWrongPassword = "Email or password is incorrect.";
const char* const kNoMail =
    "This Scrollvane service sends no email: a new account is ready to use at once, with no address to confirm.";

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): the two bytes C3 A9 count as
// one. Nothing is validated, so malformed text still gets a count.
std::size_t utf8_chars(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The text cut to at most `max` characters (never inside one).
std::string cut_chars(const std::string& text, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The counter moves only on a byte that starts a character, and the cut falls just before the
    // one that would exceed the limit. With max 2, the bytes 61 C3 A9 62 are cut at index 3,
    // keeping both bytes of the second character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == max) return text.substr(0, i);
  }
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The cast to unsigned char is required because isalnum is undefined for negative values, which
// plain char can hold for non-ASCII bytes.
bool is_installation_id(const std::string& id) {
  if (id.size() < 8 || id.size() > 64) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

// The scheme must be spelled exactly "Bearer " with one space. An empty token counts as no
// credential, which lets caller() go on to the cookie.
std::optional<std::string> bearer_of(const Request& req) {
  const std::string* auth = req.header("authorization");
  if (!auth || auth->rfind("Bearer ", 0) != 0) return std::nullopt;
  std::string token = auth->substr(7);
  if (token.empty()) return std::nullopt;
  return token;
}

// Walks the header pair by pair and returns the first match. In "a=1; sv_session=x" the second
// piece starts at index 4 with a space, which trimming removes before the names are compared. Only
// the first '=' splits a pair, so a value may contain more of them. The result can be an empty
// text, which callers must test for.
std::optional<std::string> cookie_of(const Request& req, const std::string& name) {
  const std::string* header = req.header("cookie");
  if (!header) return std::nullopt;
  std::size_t at = 0;
  while (at < header->size()) {
    std::size_t end = header->find(';', at);
    if (end == std::string::npos) end = header->size();
    const std::string pair = trimmed(header->substr(at, end - at));
    const auto eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    at = end + 1;
  }
  return std::nullopt;
}

// The SQL must select key, email and name in that order and take the digest as parameter 1; with
// `expiring` it must also take the current time as parameter 2. No matching row is a success
// holding nothing, so callers can tell "not signed in" from a storage failure.
Result<std::optional<Account>> account_where(Context& ctx, const char* sql, const std::string& digest_text,
                                             bool expiring) {
  return ctx.store.read([&](Connection& db) -> Result<std::optional<Account>> {
    auto st = db.prepare(sql);
    if (!st) return Error{st.error()};
    Statement& q = *st.value();
    q.bind(1, digest_text);
    if (expiring) q.bind(2, ctx.now());
    const int rc = q.step();
    if (rc == SQLITE_DONE) return std::optional<Account>();
    if (rc != SQLITE_ROW) return Error{db.last_error()};
    Account a{q.text(0), q.text(1), q.text(2)};
    // The columns are copied into `a` first, because SQLite's row data does not outlive a reset.
    // The reset ends the query, which was stepped just once and has not run to its end.
    q.reset();
    return std::optional<Account>(std::move(a));
  });
}

// Expects the email in its stored form, since the comparison is exact. An unknown email gives an
// empty optional, not an error.
Result<std::optional<std::string>> password_hash_of(Context& ctx, const std::string& email) {
  return ctx.store.read([&](Connection& db) -> Result<std::optional<std::string>> {
    auto st = db.prepare("SELECT password_hash FROM accounts WHERE email = ?");
    if (!st) return Error{st.error()};
    st.value()->bind(1, email);
    const int rc = st.value()->step();
    if (rc == SQLITE_DONE) return std::optional<std::string>();
    if (rc != SQLITE_ROW) return Error{db.last_error()};
    std::string hash = st.value()->text(0);
    st.value()->reset();
    return std::optional<std::string>(std::move(hash));
  });
}

// Takes the caller's connection so that it can run inside a store.write callback. Here a missing
// row is an error: device_login has already found the account in an earlier read.
Result<Account> account_by_email(Connection& db, const std::string& email) {
  auto st = db.prepare("SELECT key, email, name FROM accounts WHERE email = ?");
  if (!st) return Error{st.error()};
  Statement& q = *st.value();
  q.bind(1, email);
  if (q.step() != SQLITE_ROW) return Error{"the account is gone"};
  Account a{q.text(0), q.text(1), q.text(2)};
  q.reset();
  return a;
}

// `key` is the device key itself, not its digest. The client must keep it, because the database
// row cannot give it back.
Answer signed_in_answer(const Account& account, const std::string& key) {
  Json user = user_json(account);
  return json_answer(200, Json{{"key", key},
                               {"user", user},
                               {"accountKey", account.key},
                               {"email", account.email},
                               {"emailVerified", true},
                               {"name", account.name}});
}

std::string minutes_text(std::int64_t seconds) {
  // Rounds up so that nobody is told to return too early: 61 seconds gives 2 minutes, and 60 or
  // fewer gives "a minute".
  const std::int64_t minutes = (seconds + 59) / 60;
  return minutes <= 1 ? "a minute" : std::to_string(minutes) + " minutes";
}

// The cookie that carries a browser session; an empty value with no lifetime ends it.
std::string session_cookie(const std::string& value, std::int64_t max_age_s, bool secure) {
  // Setting and ending a session share this function because a browser replaces a cookie only when
  // name, domain and path agree. A different Path in either case would leave the old cookie in
  // place.
  std::string cookie = std::string(kSessionCookie) + "=" + value +
                       "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" + std::to_string(max_age_s);
  // Browsers do not send a Secure cookie back over plain HTTP, so the attribute follows how the
  // request arrived.
  if (secure) cookie += "; Secure";
  return cookie;
}

// The accepted text later becomes a Location header. It must therefore start at this service's
// root and hold no control characters, which could break the header line. Backslashes are refused
// anywhere because browsers read them as slashes. "/help" passes; "help", "//host" and an empty
// text do not.
bool is_local_path(const std::string& dest) {
  if (dest.empty() || dest[0] != '/' || dest.size() > kMaxDestBytes) return false;
  if (dest.size() > 1 && (dest[1] == '/' || dest[1] == '\\')) return false;  // another host
  for (unsigned char c : dest) {
    if (c < 0x20 || c == 0x7F || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::string iso_time(std::int64_t ms) {
  // Whole seconds give the UTC calendar fields and the remainder gives the three decimals: 1500
  // becomes 1970-01-01T00:00:01.500Z.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

Json user_json(const Account& account) {
  return Json{{"accountKey", account.key}, {"email", account.email}, {"emailVerified", true}, {"name", account.name}};
}

// The '@' needs at least one byte on each side, and spaces or control characters inside are
// refused. " A@B " becomes "a@b", while "@b" and "a@" give nothing. The size is checked after
// trimming.
std::optional<std::string> normal_email(const std::string& text) {
  std::string email = trimmed(text);
  for (char& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = email.rfind('@');
  if (email.size() > 254 || at == std::string::npos || at == 0 || at + 1 >= email.size()) return std::nullopt;
  for (unsigned char c : email) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  return email;
}

// `email` must already be in normal form. The password is normalised only for the comparison, so
// the address in other letter case or with spaces around it is refused too.
std::optional<std::string> weak_password(const std::string& password, const std::string& email) {
  const std::string rule = "Choose a password of at least " + std::to_string(kMinPasswordChars) +
                           " characters that is not your email address.";
  if (utf8_chars(password) < kMinPasswordChars) return rule;
  if (password.size() > kMaxPasswordBytes) {
    return "A password is limited to " + std::to_string(kMaxPasswordBytes) + " bytes.";
  }
  if (normal_email(password) == std::optional<std::string>(email)) return rule;
  return std::nullopt;
}

Result<std::optional<Account>> caller(Context& ctx, const Request& req) {
  // A bearer key settles the matter alone: when it is unknown the caller is nobody, even if a
  // valid session cookie came along. Device keys are looked up without an expiry, sessions with
  // one.
  if (auto key = bearer_of(req)) {
    return account_where(ctx,
                         "SELECT a.key, a.email, a.name FROM device_keys d JOIN accounts a ON a.key = d.account "
                         "WHERE d.digest = ?",
                         digest(*key), false);
  }
  if (auto session = cookie_of(req, kSessionCookie); session && !session->empty()) {
    return account_where(ctx,
                         "SELECT a.key, a.email, a.name FROM sessions s JOIN accounts a ON a.key = s.account "
                         "WHERE s.digest = ? AND s.expires_ms > ?",
                         digest(*session), true);
  }
  return std::optional<Account>();
}

Answer signup(Context& ctx, const Request& req) {
  auto parsed = json_object_of(req);
  if (auto* refusal = std::get_if<Answer>(&parsed)) return *refusal;
  const Json& in = std::get<Json>(parsed);
  const auto email = normal_email(text_member(in, "email").value_or(""));
  if (!email) return error_answer(400, "Enter a valid email address.");
  const auto password = text_member(in, "password");
  if (!password) return error_answer(400, "Enter a password.");
  if (auto rule = weak_password(*password, *email)) return error_answer(400, *rule);
  // text_member treats a number or a list like an absent name, so a wrong type has to be caught
  // here. Absent and null are both accepted and stored as an empty name.
  const auto name_member = in.find("name");
  if (name_member != in.end() && !name_member->is_null() && !name_member->is_string()) {
    return error_answer(400, "A name must be text.");
  }
  const std::string name = trimmed(text_member(in, "name").value_or(""));
  if (utf8_chars(name) > kMaxNameChars) {
    return error_answer(400, "A name is limited to " + std::to_string(kMaxNameChars) + " characters.");
  }
  // Only the JSON value true counts as consent; "true", 1 and a missing member are all refused.
  if (in.value("consent", Json()) != Json(true)) {
    return error_answer(400, "Please agree to the Terms of Service and Privacy Policy.");
  }
  if (auto wait = ctx.client_attempts.retry_after(req.client, ctx.now())) {
    return too_many("Too many attempts from this computer. Try again in " + minutes_text(wait) + ".", wait);
  }
  // Noted after the input checks, so a mistyped form costs no attempt, but before the lookup, so a
  // taken email and a successful sign-up both count.
  ctx.client_attempts.note(req.client, ctx.now());
  auto known = password_hash_of(ctx, *email);
  if (!known) return storage_failure(known.error());
  const char* const taken = "An account with this email already exists. Sign in instead.";
  // Answers before the costly password hash is computed. It does not replace the conflict clause
  // in the insert below.
  if (known.value()) return error_answer(409, taken);
  const auto hash = hash_password(*password, ctx.config.password_cost);
  if (!hash) return error_answer(503, "The service is short of memory. Try again in a moment.");
  const Account account{"acct-" + random_hex(12), *email, name};
  auto made = ctx.store.write([&](Connection& db) -> Result<bool> {
    auto st = db.prepare(
        "INSERT INTO accounts (key, email, name, password_hash, created_ms) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (email) DO NOTHING");
    if (!st) return Error{st.error()};
    Statement& q = *st.value();
    q.bind(1, account.key).bind(2, account.email).bind(3, account.name).bind(4, *hash).bind(5, ctx.now());
    if (q.step() != SQLITE_DONE) return Error{db.last_error()};
    // Two sign-ups for one email can both pass the earlier lookup. The conflict clause lets the
    // second insert finish without a row, so zero changes means the email was taken meanwhile.
    return db.changes() == 1;
  });
  if (!made) return storage_failure(made.error());
  if (!made.value()) return error_answer(409, taken);
  return json_answer(201, Json{{"ok", true},
                               {"accountKey", account.key},
                               {"email", account.email},
                               {"emailVerified", true},
                               {"message", std::string("Account created. ") + kNoMail}});
}

Answer resend_verification(Context&, const Request&) {
  return json_answer(200, Json{{"sent", false}, {"message", kNoMail}});
}

Answer device_login(Context& ctx, const Request& req) {
  auto parsed = json_object_of(req);
  if (auto* refusal = std::get_if<Answer>(&parsed)) return *refusal;
  const Json& in = std::get<Json>(parsed);
  const auto email_text = text_member(in, "email");
  const auto password = text_member(in, "password");
  if (!email_text || !password || email_text->empty() || password->empty()) {
    return error_answer(400, "Enter your email and password.");
  }
  // An address that is no address can never sign in; it is counted like any other failure.
  const std::string email = normal_email(*email_text).value_or(trimmed(*email_text));
  const std::int64_t now = ctx.now();
  // Both limits must allow the attempt, so the longer wait counts: 30 seconds for the email and
  // 400 for the client gives 400, shown as 7 minutes. A refused attempt is not noted again.
  const std::int64_t wait =
      std::max(ctx.email_failures.retry_after(email, now), ctx.client_attempts.retry_after(req.client, now));
  if (wait > 0) {
    return too_many("Too many sign-in attempts. Try again in " + minutes_text(wait) + ".", wait);
  }
  auto hash = password_hash_of(ctx, email);
  if (!hash) return storage_failure(hash.error());
  // An unknown email is verified against an empty hash instead of being answered early. On failure
  // it gets the same message and the same two counts as a wrong password.
  if (!verify_password(hash.value().value_or(""), *password, ctx.config.password_cost)) {
    ctx.email_failures.note(email, ctx.now());
    ctx.client_attempts.note(req.client, ctx.now());
    return error_answer(401, kWrongPassword);
  }
  // Success clears the count for this email only; the client's count stays, so signing in to one
  // account does not reset the limit for attempts on others.
  ctx.email_failures.clear(email);
  const std::string key = random_key("svk_");
  const std::string label = cut_chars(trimmed(text_member(in, "label").value_or("")), kMaxLabelChars);
  const std::string installation = text_member(in, "installation_id").value_or("");
  auto issued = ctx.store.write([&](Connection& db) -> Result<Account> {
    // The account is read again in the same write that inserts the key, so the key is tied to the
    // account as it is now and not as it was before the password check.
    auto account = account_by_email(db, email);
    if (!account) return account;
    auto st = db.prepare(
        "INSERT INTO device_keys (digest, account, label, installation_id, created_ms) VALUES (?, ?, ?, ?, ?)");
    if (!st) return Error{st.error()};
    Statement& q = *st.value();
    q.bind(1, digest(key)).bind(2, account.value().key).bind(3, label);
    // A malformed installation id does not stop the sign-in; it is stored as an empty text.
    q.bind(4, is_installation_id(installation) ? installation : std::string()).bind(5, ctx.now());
    if (q.step() != SQLITE_DONE) return Error{db.last_error()};
    return account;
  });
  if (!issued) return storage_failure(issued.error());
  return signed_in_answer(issued.value(), key);
}

// Works on the bearer key alone and ignores a session cookie. Repeating the call with the same key
// gives 401, because the first call deleted the row.
Answer device_logout(Context& ctx, const Request& req) {
  const auto key = bearer_of(req);
  if (!key) return error_answer(401, "Send the device key to revoke as a bearer credential.");
  auto removed = ctx.store.write([&](Connection& db) -> Result<bool> {
    auto st = db.prepare("DELETE FROM device_keys WHERE digest = ?");
    if (!st) return Error{st.error()};
    st.value()->bind(1, digest(*key));
    if (st.value()->step() != SQLITE_DONE) return Error{db.last_error()};
    return db.changes() > 0;
  });
  if (!removed) return storage_failure(removed.error());
  if (!removed.value()) return error_answer(401, "This device key is not valid.");
  return json_answer(200, Json{{"ok", true}});
}

Answer me(Context& ctx, const Request& req) {
  auto who = caller(ctx, req);
  if (!who) return storage_failure(who.error());
  if (!who.value()) return error_answer(401, "Not signed in.");
  return json_answer(200, Json{{"user", user_json(*who.value())}});
}

Answer logout(Context& ctx, const Request& req) {
  if (auto session = cookie_of(req, kSessionCookie); session && !session->empty()) {
    auto ended = ctx.store.write([&](Connection& db) -> Result<bool> {
      // Also sweeps out expired sessions of every account. If this write fails the handler returns
      // before the cookie is cleared, so the browser keeps its session and can try again.
      auto st = db.prepare("DELETE FROM sessions WHERE digest = ? OR expires_ms <= ?");
      if (!st) return Error{st.error()};
      st.value()->bind(1, digest(*session)).bind(2, ctx.now());
      if (st.value()->step() != SQLITE_DONE) return Error{db.last_error()};
      return true;
    });
    if (!ended) return storage_failure(ended.error());
  }
  // Reached without a session too: signing out twice succeeds, and the browser is told to drop the
  // cookie each time.
  Answer a = json_answer(200, Json{{"ok", true}});
  a.headers.emplace_back("Set-Cookie", session_cookie("", 0, req.secure));
  return a;
}

// The caller must have established `account` beforehand; nothing here checks the request's
// credentials.
Answer create_handoff(Context& ctx, const Request& req, const Account& account) {
  auto parsed = json_object_of(req);
  if (auto* refusal = std::get_if<Answer>(&parsed)) return *refusal;
  const std::string dest = text_member(std::get<Json>(parsed), "dest").value_or("");
  if (!is_local_path(dest)) return error_answer(400, "dest must be a path on this service, such as \"/help\".");
  const std::string token = random_key();
  auto made = ctx.store.write([&](Connection& db) -> Result<bool> {
    // Clears out expired hand-offs on each creation, which removes links that were never opened.
    auto old = db.prepare("DELETE FROM handoffs WHERE expires_ms <= ?");
    if (!old) return Error{old.error()};
    old.value()->bind(1, ctx.now());
    if (old.value()->step() != SQLITE_DONE) return Error{db.last_error()};
    auto st = db.prepare("INSERT INTO handoffs (digest, account, dest, expires_ms) VALUES (?, ?, ?, ?)");
    if (!st) return Error{st.error()};
    st.value()->bind(1, digest(token)).bind(2, account.key).bind(3, dest).bind(4, ctx.now() + kHandoffMs);
    if (st.value()->step() != SQLITE_DONE) return Error{db.last_error()};
    return true;
  });
  if (!made) return storage_failure(made.error());
  // The token itself appears only in this path. expires_in is in seconds: 60000 / 1000 gives 60.
  return json_answer(200, Json{{"path", "/handoff/" + token}, {"expires_in", kHandoffMs / 1000}});
}

Answer open_handoff(Context& ctx, const Request& req, const std::string& token) {
  const std::string session = random_key();
  // Used up in the same step that reads it: a second opening finds nothing.
  auto dest = ctx.store.write([&](Connection& db) -> Result<std::optional<std::string>> {
    // Deleting with RETURNING leaves no gap between reading and removing the row. An expired
    // hand-off is removed as well and then answered like an unknown one.
    auto st = db.prepare("DELETE FROM handoffs WHERE digest = ? RETURNING account, dest, expires_ms");
    if (!st) return Error{st.error()};
    Statement& q = *st.value();
    q.bind(1, digest(token));
    const int rc = q.step();
    if (rc == SQLITE_DONE) return std::optional<std::string>();
    if (rc != SQLITE_ROW) return Error{db.last_error()};
    const std::string account = q.text(0);
    std::string where = q.text(1);
    const bool live = q.integer(2) > ctx.now();
    q.reset();
    if (!live) return std::optional<std::string>();
    auto ins = db.prepare("INSERT INTO sessions (digest, account, expires_ms) VALUES (?, ?, ?)");
    if (!ins) return Error{ins.error()};
    ins.value()->bind(1, digest(session)).bind(2, account).bind(3, ctx.now() + kSessionMs);
    if (ins.value()->step() != SQLITE_DONE) return Error{db.last_error()};
    return std::optional<std::string>(std::move(where));
  });
  if (!dest) return storage_failure(dest.error());
  if (!dest.value()) {
    return message_page(404, "Link expired",
                        "This sign-in link has expired or was already used. Open it again from the program.");
  }
  // 303 makes the browser fetch the destination with GET. The path was checked by create_handoff
  // before it was stored, so it is used here as it is.
  Answer a{303, "text/plain; charset=utf-8", "", {}};
  a.headers.emplace_back("Location", *dest.value());
  // The cookie's lifetime matches the session row's: 30 days, or 2592000 seconds.
  a.headers.emplace_back("Set-Cookie", session_cookie(session, kSessionMs / 1000, req.secure));
  return a;
}

}  // namespace sv::service
