/*
 * Runs the pairing between a reading device and a phone as a mailbox in the database: the reader
 * posts its status and fetches commands, the phone posts commands and fetches the status.
 * create_pairing makes the row and its two keys. Later requests enter through pairing, which loads
 * the row, checks its expiry and picks the handler from the key and the HTTP method. The pairing
 * can vanish between that load and a handler's own write, so the handlers that post look again
 * whether the row is still there.
 */
#include "service/remote.h"

#include <algorithm>
#include <array>
#include <variant>

namespace sv::service {
namespace {

// Only the header carries this prefix; the stored digests are made from the bare key, so role_of
// has to strip it before hashing.
constexpr const char* kKeyPrefix = "SV-";
constexpr std::array<const char*, 5> kCommands = {"play", "pause", "restart", "up", "down"};
constexpr std::array<const char*, 3> kModes = {"voice", "auto", "off"};

const char* const kEnded = "This pairing has ended or expired.";

// A row of the pairings table without its id. load fills it by position, so the field order must
// match the column order of its SELECT.
struct Pairing {
  std::string account;
  std::string host_digest;
  std::string controller_digest;
  std::int64_t expires_ms = 0;
  std::string status;  // JSON text, empty before the first one
  // When the status was stored, in milliseconds; it means nothing while the status is empty.
  std::int64_t status_ms = 0;
};

enum class Role { none, host, controller };

// Exactly 24 characters of 0-9 and a-f; upper case is refused. Anything else is answered without a
// database query.
bool is_pairing_id(const std::string& id) {
  return id.size() == 24 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The role comes from the key alone: its digest is compared with both stored ones. The lead must
// match exactly, including case and the single space, and a header with nothing after it gives no
// role.
Role role_of(const Request& req, const Pairing& p) {
  const std::string* auth = req.header("authorization");
  const std::string lead = std::string("Bearer ") + kKeyPrefix;
  if (!auth || auth->rfind(lead, 0) != 0 || auth->size() == lead.size()) return Role::none;
  const std::string d = digest(auth->substr(lead.size()));
  if (d == p.host_digest) return Role::host;
  if (d == p.controller_digest) return Role::controller;
  return Role::none;
}

// Keeps two outcomes apart: an error when the database fails, an empty optional when there is no
// such row. An expired pairing is still returned, so the caller has to check expires_ms.
Result<std::optional<Pairing>> load(Context& ctx, const std::string& id) {
  return ctx.store.read([&](Connection& db) -> Result<std::optional<Pairing>> {
    auto st = db.prepare(
        "SELECT account, host_digest, controller_digest, expires_ms, status, status_ms FROM pairings WHERE id = ?");
    if (!st) return Error{st.error()};
    Statement& q = *st.value();
    q.bind(1, id);
    const int rc = q.step();
    if (rc == SQLITE_DONE) return std::optional<Pairing>();
    if (rc != SQLITE_ROW) return Error{db.last_error()};
    Pairing p{q.text(0), q.text(1), q.text(2), q.integer(3), q.is_null(4) ? "" : q.text(4), q.integer(5)};
    return std::optional<Pairing>(std::move(p));
  });
}

bool one_of(const std::string& text, const auto& list) {
  return std::any_of(list.begin(), list.end(), [&](const char* item) { return text == item; });
}

// The reader's status as the service keeps it, or the 400 to answer.
std::variant<Json, Answer> status_of(const Request& req) {
  auto parsed = json_object_of(req);
  if (auto* refusal = std::get_if<Answer>(&parsed)) return *refusal;
  const Json& in = std::get<Json>(parsed);
  // The default only covers a missing member. The value is kept as Json so that a wrong type, such
  // as "active": "yes", reaches the check below and gets a 400.
  const auto flag = [&](const char* name) { return in.value(name, Json(false)); };
  const Json active = flag("active");
  const Json running = flag("running");
  const std::string mode = text_member(in, "mode").value_or("off");
  const Json progress = in.value("progress", Json(0));
  if (!active.is_boolean() || !running.is_boolean() || !one_of(mode, kModes) || !progress.is_number()) {
    return error_answer(400, "A status is {active, running, mode: voice, auto or off, progress: 0 to 100}.");
  }
  // A number out of range is pulled in, not refused: 140 is stored as 100 and -5 as 0.
  const double pct = std::clamp(progress.get<double>(), 0.0, 100.0);
  return Json{{"active", active}, {"running", running}, {"mode", mode}, {"progress", pct}};
}

// Replaces the previous status; no history is kept. An UPDATE that touches no row means the
// pairing was deleted after it was loaded, which is answered with 404.
Answer post_status(Context& ctx, const Request& req, const std::string& id) {
  auto status = status_of(req);
  if (auto* refusal = std::get_if<Answer>(&status)) return *refusal;
  auto saved = ctx.store.write([&](Connection& db) -> Result<bool> {
    auto st = db.prepare("UPDATE pairings SET status = ?, status_ms = ? WHERE id = ?");
    if (!st) return Error{st.error()};
    st.value()->bind(1, json_text(std::get<Json>(status))).bind(2, ctx.now()).bind(3, id);
    if (st.value()->step() != SQLITE_DONE) return Error{db.last_error()};
    return db.changes() > 0;
  });
  if (!saved) return storage_failure(saved.error());
  if (!saved.value()) return error_answer(404, kEnded);
  return json_answer(200, Json{{"ok", true}});
}

// Gives the commands numbered above `after`, oldest first. Nothing is marked as delivered, so the
// caller has to send the highest number it has seen; repeating a request with the same number
// gives the same commands again if they are still kept.
Answer commands_after(Context& ctx, const Request& req, const std::string& id) {
  std::int64_t after = 0;
  if (const std::string* a = req.param("after"); a && !a->empty()) {
    // 18 digits always fit in 64 bits, so stoll below cannot throw; signs and spaces are refused
    // too.
    if (a->size() > 18 || !std::all_of(a->begin(), a->end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return error_answer(400, "after must be a command number.");
    }
    after = std::stoll(*a);
  }
  auto listed = ctx.store.read([&](Connection& db) -> Result<Json> {
    auto st = db.prepare("SELECT id, command FROM remote_commands WHERE pairing = ? AND id > ? ORDER BY id LIMIT 100");
    if (!st) return Error{st.error()};
    Statement& q = *st.value();
    q.bind(1, id).bind(2, after);
    Json out = Json::array();
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) out.push_back(Json{{"id", q.integer(0)}, {"command", q.text(1)}});
    if (rc != SQLITE_DONE) return Error{db.last_error()};
    return out;
  });
  if (!listed) return storage_failure(listed.error());
  return json_answer(200, Json{{"commands", std::move(listed.value())}});
}

// Succeeds even when the row is already gone, so two requests that end the same pairing at once
// can both get ok.
Answer end_pairing(Context& ctx, const std::string& id) {
  auto ended = ctx.store.write([&](Connection& db) -> Result<bool> {
    auto st = db.prepare("DELETE FROM pairings WHERE id = ?");
    if (!st) return Error{st.error()};
    st.value()->bind(1, id);
    if (st.value()->step() != SQLITE_DONE) return Error{db.last_error()};
    return true;
  });
  if (!ended) return storage_failure(ended.error());
  return json_answer(200, Json{{"ok", true}});
}

// Queues one command for the reader and answers with its number, the same number that
// commands_after compares with.
Answer post_command(Context& ctx, const Request& req, const std::string& id) {
  auto parsed = json_object_of(req);
  if (auto* refusal = std::get_if<Answer>(&parsed)) return *refusal;
  const std::string command = text_member(std::get<Json>(parsed), "command").value_or("");
  if (!one_of(command, kCommands)) return error_answer(400, "A command is play, pause, restart, up or down.");
  auto queued = ctx.store.write([&](Connection& db) -> Result<std::optional<std::int64_t>> {
    // Selecting from pairings makes the insert depend on the pairing: if the row is gone, nothing
    // is inserted and no id comes back, so no command is left without a pairing.
    auto ins = db.prepare(
        "INSERT INTO remote_commands (pairing, command, at_ms) SELECT id, ?, ? FROM pairings WHERE id = ? "
        "RETURNING id");
    if (!ins) return Error{ins.error()};
    Statement& q = *ins.value();
    q.bind(1, command).bind(2, ctx.now()).bind(3, id);
    const int rc = q.step();
    if (rc == SQLITE_DONE) return std::optional<std::int64_t>();  // ended meanwhile
    if (rc != SQLITE_ROW) return Error{db.last_error()};
    const std::int64_t number = q.integer(0);
    // The INSERT is still standing on its returned row. The number has to be read before this
    // reset, which ends the statement before the DELETE runs.
    q.reset();
    // Only the latest commands are kept: the reading device asks at least every few seconds.
    auto old = db.prepare("DELETE FROM remote_commands WHERE pairing = ? AND id <= ?");
    if (!old) return Error{old.error()};
    // The cut goes by number, not by count: after command 120, this pairing's commands up to 70
    // are deleted and 71 to 120 may stay.
    old.value()->bind(1, id).bind(2, number - kKeptCommands);
    if (old.value()->step() != SQLITE_DONE) return Error{db.last_error()};
    return std::optional<std::int64_t>(number);
  });
  if (!queued) return storage_failure(queued.error());
  if (!queued.value()) return error_answer(404, kEnded);
  return json_answer(200, Json{{"ok", true}, {"id", *queued.value()}});
}

Answer reader_status(Context& ctx, const Pairing& p) {
  // Parsing without exceptions: stored text that is not JSON becomes null in the answer instead of
  // failing the request.
  Json status = p.status.empty() ? Json(nullptr) : Json::parse(p.status, nullptr, false);
  if (status.is_discarded()) status = nullptr;
  // An age instead of a time, so the phone's clock does not matter. It is held at 0 in case the
  // service's clock was set back since the status was stored.
  Json seen = p.status.empty() ? Json(nullptr) : Json(std::max<std::int64_t>(0, ctx.now() - p.status_ms));
  return json_answer(200, Json{{"status", status}, {"seen_ms_ago", seen}, {"expires", p.expires_ms}});
}

Answer not_allowed(const char* allow, const char* message) {
  Answer a = error_answer(405, message);
  a.headers.emplace_back("Allow", allow);
  return a;
}

}  // namespace

// The answer is the one place where the two keys appear in plain form; the table gets only their
// digests, so a lost key cannot be looked up again.
Answer create_pairing(Context& ctx, const Account& account) {
  const std::string id = random_hex(12);
  const std::string host = random_key();
  const std::string controller = random_key();
  const std::int64_t expires = ctx.now() + kPairingMs;
  auto made = ctx.store.write([&](Connection& db) -> Result<bool> {
    // Expired pairings of every account are cleared here, whenever a new one is made. Until then
    // they stay in the table, and pairing refuses them by their time.
    auto old = db.prepare("DELETE FROM pairings WHERE expires_ms <= ?");
    if (!old) return Error{old.error()};
    old.value()->bind(1, ctx.now());
    if (old.value()->step() != SQLITE_DONE) return Error{db.last_error()};
    auto st = db.prepare(
        "INSERT INTO pairings (id, account, host_digest, controller_digest, expires_ms) VALUES (?, ?, ?, ?, ?)");
    if (!st) return Error{st.error()};
    st.value()->bind(1, id).bind(2, account.key).bind(3, digest(host)).bind(4, digest(controller)).bind(5, expires);
    if (st.value()->step() != SQLITE_DONE) return Error{db.last_error()};
    return true;
  });
  if (!made) return storage_failure(made.error());
  return json_answer(200, Json{{"id", id}, {"host", host}, {"controller", controller}, {"expires", expires}});
}

// Checks in a fixed order: the id's form, the row, its expiry, then the key. An ended pairing
// therefore gives 404 whatever key is sent, and 401 means that the pairing is live but the key
// fits neither side. A pairing counts as ended from the very millisecond in expires_ms.
Answer pairing(Context& ctx, const Request& req, const std::string& id) {
  if (!is_pairing_id(id)) return error_answer(404, kEnded);
  auto found = load(ctx, id);
  if (!found) return storage_failure(found.error());
  if (!found.value() || found.value()->expires_ms <= ctx.now()) return error_answer(404, kEnded);
  const Pairing& p = *found.value();
  switch (role_of(req, p)) {
    case Role::host:
      if (req.method == "POST") return post_status(ctx, req, id);
      if (req.method == "GET" || req.method == "HEAD") return commands_after(ctx, req, id);
      if (req.method == "DELETE") return end_pairing(ctx, id);
      return not_allowed("GET, POST, DELETE", "Method not allowed.");
    // The controller's POST queues a command while the host's stores a status, so the same request
    // means different things depending on the key. DELETE is left to the host.
    case Role::controller:
      if (req.method == "POST") return post_command(ctx, req, id);
      if (req.method == "GET" || req.method == "HEAD") return reader_status(ctx, p);
      return not_allowed("GET, POST", "Only the reading device can end a pairing.");
    case Role::none:
      break;
  }
  return error_answer(401, "This pairing key is not valid.");
}

}  // namespace sv::service
