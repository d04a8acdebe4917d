/*
 * Keeps each account's scripts and lets devices sync them through numbered changes. Each save or
 * removal gives its row the next number of one sequence, and a device asks for the rows after the
 * last number it saw. Writes compare the caller's base revision or time with the stored row and
 * answer 409 on a mismatch, so a stale device does not overwrite newer text. A removed script
 * stays as a row marked deleted, which is how other devices learn of it. Requests enter through
 * scripts, which checks the account and then calls list, save or remove.
 */
#include "service/scripts.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "service/json_write.h"

namespace sv::service {
namespace {

// Limits in UTF-8 bytes, not characters: a name of 400 three-byte characters is 1200 bytes and is
// refused.
constexpr std::size_t kMaxNameBytes = 1000;
constexpr std::size_t kMaxFolderBytes = 1000;

// A script as stored, without its account and sequence number. row_at fills it by position, so
// fields must not be reordered on their own.
struct Row {
  std::string id;
  bool deleted = false;
  std::int64_t revision = 0;
  std::int64_t updated_ms = 0;
  std::string name;
  std::string body;
  std::int64_t words = 0;
  std::string folder;
  bool pinned = false;
};

// What a save asks for, read and checked before the store is touched.
struct Save {
  Row row;
  // At most one of the two bases is set. With neither, the save is not compared with what is
  // stored.
  std::optional<std::int64_t> base_revision;
  std::optional<std::string> base_updated_at;
};

// Readers take these columns by index, so a change of order must also be made in row_at,
// append_row and list. seq comes last, at index 9, because only list reads it.
constexpr const char* kColumns = "id, deleted, revision, updated_ms, name, body, word_count, folder, pinned, seq";

Row row_at(const Statement& q) {
  return Row{q.text(0), q.integer(1) != 0, q.integer(2), q.integer(3),     q.text(4),
             q.text(5), q.integer(6),      q.text(7),    q.integer(8) != 0};
}

// Used for the stored script inside a conflict answer. It has the same members as append_row
// writes, so a new member belongs in both.
Json row_json(const Row& r) {
  return Json{
      {"id", r.id},        {"deleted", r.deleted}, {"revision", r.revision}, {"updated_at", iso_time(r.updated_ms)},
      {"name", r.name},    {"body", r.body},       {"word_count", r.words},  {"folder", r.folder},
      {"pinned", r.pinned}};
}

// A whole number of at most 18 digits, or nothing.
std::optional<std::int64_t> whole_number(const std::string& text) {
  // With at most 18 digits the sum below stays under 10^18 and cannot overflow 64 bits. An empty
  // text, a sign or a space gives nothing.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A JSON number that is a whole number from 0 on, or nothing.
std::optional<std::int64_t> whole_member(const Json& v) {
  // Values above the signed range are held at INT64_MAX instead of turning negative in the cast.
  if (v.is_number_unsigned())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX));
  if (v.is_number_integer()) return v.get<std::int64_t>() >= 0 ? std::optional(v.get<std::int64_t>()) : std::nullopt;
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Accepts 3.0 as 3 and refuses 3.5. The upper bound comes before the cast because converting a
    // double that does not fit is undefined.
    if (d >= 0 && d < 9e18 && std::floor(d) == d) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Returns either a complete Save or the refusal to send. Absent or null members keep the defaults
// of Row, so a save that leaves out "folder" stores an empty folder; it does not keep the old one.
std::variant<Save, Answer> read_save(const Request& req) {
  auto parsed = json_object_of(req);
  if (auto* refusal = std::get_if<Answer>(&parsed)) return *refusal;
  const Json& in = std::get<Json>(parsed);
  Save s;
  s.row.id = text_member(in, "id").value_or("");
  if (!is_script_id(s.row.id)) return error_answer(400, "A script id is 8 to 64 letters, digits, \"_\" or \"-\".");
  // False only for a wrong type. A missing or null member counts as fine and leaves `out` as it
  // was.
  auto text_or_absent = [&](const char* name, std::string& out) {
    auto it = in.find(name);
    if (it == in.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_or_absent("name", s.row.name) || !text_or_absent("body", s.row.body) ||
      !text_or_absent("folder", s.row.folder)) {
    return error_answer(400, "name, body and folder must be text.");
  }
  if (s.row.body.size() > kMaxScriptBody) {
    return error_answer(413, "This script is too large: a script is limited to 4 MiB.");
  }
  if (s.row.name.size() > kMaxNameBytes) return error_answer(400, "This script's name is too long.");
  if (s.row.folder.size() > kMaxFolderBytes) return error_answer(400, "This script's folder path is too long.");
  if (auto it = in.find("words"); it != in.end() && !it->is_null()) {
    auto n = whole_member(*it);
    if (!n) return error_answer(400, "words must be a whole number from 0 on.");
    s.row.words = *n;
  }
  if (auto it = in.find("pinned"); it != in.end() && !it->is_null()) {
    if (!it->is_boolean()) return error_answer(400, "pinned must be true or false.");
    s.row.pinned = it->get<bool>();
  }
  // base_revision wins: the time is looked at only when the revision is missing or null, and a
  // wrong type in an ignored base_updated_at is not reported.
  if (auto it = in.find("base_revision"); it != in.end() && !it->is_null()) {
    s.base_revision = whole_member(*it);
    if (!s.base_revision) return error_answer(400, "base_revision must be a whole number from 0 on.");
  } else if (auto ut = in.find("base_updated_at"); ut != in.end() && !ut->is_null()) {
    if (!ut->is_string()) return error_answer(400, "base_updated_at must be text.");
    s.base_updated_at = ut->get<std::string>();
  }
  return s;
}

// Also returns rows marked deleted, so the callers have to check that flag themselves. An empty
// optional means the account has never stored this id.
Result<std::optional<Row>> load(Connection& db, const std::string& account, const std::string& id) {
  static const std::string sql = std::string("SELECT ") + kColumns + " FROM scripts WHERE account = ? AND id = ?";
  auto st = db.prepare(sql.c_str());
  if (!st) return Error{st.error()};
  Statement& q = *st.value();
  q.bind(1, account).bind(2, id);
  const int rc = q.step();
  if (rc == SQLITE_DONE) return std::optional<Row>();
  if (rc != SQLITE_ROW) return Error{db.last_error()};
  Row r = row_at(q);
  // The row has been copied out by now, so the statement can be ended before the caller writes to
  // the same table.
  q.reset();
  return std::optional<Row>(std::move(r));
}

// Writes the row as the next change of the sequence; its time never goes back, so that two changes
// of one script never share an `updated_at`.
Status store_row(Connection& db, const std::string& account, Row& row, std::int64_t now_ms,
                 std::optional<std::int64_t> previous_ms) {
  // The maximum is taken over all accounts, so one account may see gaps: 5, 9, 12. Reading it and
  // storing the row must happen in the same write, or two changes could get the same number.
  auto next = db.prepare("SELECT coalesce(max(seq), 0) + 1 FROM scripts");
  if (!next) return Error{next.error()};
  if (next.value()->step() != SQLITE_ROW) return Error{db.last_error()};
  const std::int64_t seq = next.value()->integer(0);
  next.value()->reset();
  // With a previous time of 1000 and a clock at 990, the new time is 1001. It is put into the
  // caller's row, which save reads for its answer.
  row.updated_ms = previous_ms ? std::max(now_ms, *previous_ms + 1) : now_ms;
  // A known script keeps its single row and moves to the new seq, so a device that missed five
  // saves gets just the latest state, once.
  auto st = db.prepare(
      "INSERT INTO scripts (account, id, seq, revision, deleted, updated_ms, name, body, word_count, folder, pinned) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (account, id) DO UPDATE SET seq = excluded.seq, "
      "revision = excluded.revision, deleted = excluded.deleted, updated_ms = excluded.updated_ms, "
      "name = excluded.name, body = excluded.body, word_count = excluded.word_count, folder = excluded.folder, "
      "pinned = excluded.pinned");
  if (!st) return Error{st.error()};
  Statement& q = *st.value();
  q.bind(1, account).bind(2, row.id).bind(3, seq).bind(4, row.revision).bind(5, row.deleted);
  q.bind(6, row.updated_ms).bind(7, row.name).bind(8, row.body).bind(9, row.words).bind(10, row.folder);
  q.bind(11, row.pinned);
  if (q.step() != SQLITE_DONE) return Error{db.last_error()};
  return shell::ok_status();
}

// Parses the answer and writes it again to add the account, which is fine for small bodies. A body
// that is not a JSON object is passed on unchanged.
Answer with_account(Answer a, const Account& account) {
  Json body = Json::parse(a.body, nullptr, false);
  if (body.is_object()) {
    body["account"] = account.key;
    a.body = json_text(body);
  }
  return a;
}

// One row of the store as JSON, written straight from its columns (in `kColumns` order).
void append_row(std::string& out, const Statement& q) {
  out.append("{\"id\":");
  append_json_string(out, q.view(0));
  out.append(",\"deleted\":");
  append_json_bool(out, q.integer(1) != 0);
  out.append(",\"revision\":");
  append_json_int(out, q.integer(2));
  out.append(",\"updated_at\":");
  append_json_string(out, iso_time(q.integer(3)));
  out.append(",\"name\":");
  append_json_string(out, q.view(4));
  out.append(",\"body\":");
  append_json_string(out, q.view(5));
  out.append(",\"word_count\":");
  append_json_int(out, q.integer(6));
  out.append(",\"folder\":");
  append_json_string(out, q.view(7));
  out.append(",\"pinned\":");
  append_json_bool(out, q.integer(8) != 0);
  out.push_back('}');
}

// A page of the account's changes after `since`: the rows are written into the answer as they are
// read, with no copy of their bodies in between.
Answer list(Context& ctx, const Request& req, const Account& account) {
  std::int64_t since = 0;
  if (const std::string* s = req.param("since"); s && !s->empty()) {
    auto n = whole_number(*s);
    if (!n) return error_answer(400, "since must be a change number from a previous answer.");
    since = *n;
  }
  std::int64_t limit = kPageRows;
  if (const std::string* l = req.param("limit"); l && !l->empty()) {
    auto n = whole_number(*l);
    if (!n) return error_answer(400, "limit must be a whole number.");
    limit = std::clamp<std::int64_t>(*n, 1, kPageRows);
  }
  auto page = ctx.store.read([&](Connection& db) -> Result<std::string> {
    static const std::string sql =
        std::string("SELECT ") + kColumns + " FROM scripts WHERE account = ? AND seq > ? ORDER BY seq LIMIT ?";
    auto st = db.prepare(sql.c_str());
    if (!st) return Error{st.error()};
    Statement& q = *st.value();
    // One row more than asked for shows whether another page exists, without a second query. With
    // a limit of 2 and three rows waiting, the third is not written; it only sets has_more.
    q.bind(1, account.key).bind(2, since).bind(3, limit + 1);
    std::string out;
    out.append("{\"scripts\":[");
    std::int64_t rows = 0;
    std::int64_t cursor = since;
    bool more = false;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      if (rows == limit) {
        more = true;
        break;
      }
      if (rows++) out.push_back(',');
      // Marks where the row starts, to measure it for the reserve below: a first row of 400 bytes
      // with a limit of 10 reserves 400 * 10 * 5 / 4 = 5000 bytes, plus 256 and what was already
      // there.
      const std::size_t before = out.size();
      append_row(out, q);
      // Room for the page at once, from the first row's size: a growing text would be copied again
      // and again.
      if (rows == 1) out.reserve(before + (out.size() - before) * static_cast<std::size_t>(limit) * 5 / 4 + 256);
      // Moves only past rows that were written, so the next request starts at the one left out.
      // With no rows the caller gets its own `since` back.
      cursor = q.integer(9);
    }
    // SQLITE_ROW is no failure here: it is what rc holds when the loop stopped at the extra row.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Error{db.last_error()};
    out.append("],\"cursor\":");
    append_json_int(out, cursor);
    out.append(",\"has_more\":");
    append_json_bool(out, more);
    out.append(",\"account\":");
    append_json_string(out, account.key);
    out.push_back('}');
    return out;
  });
  if (!page) return storage_failure(page.error());
  return Answer{200, "application/json; charset=utf-8", std::move(page.value()), {}};
}

// Loads the stored row, compares and writes within one write call, so the decision rests on the
// row that is being replaced. Conflicts are returned as finished answers; an Error is kept for
// database failures and becomes storage_failure.
Answer save(Context& ctx, const Request& req, const Account& account) {
  auto parsed = read_save(req);
  if (auto* refusal = std::get_if<Answer>(&parsed)) return *refusal;
  Save& s = std::get<Save>(parsed);
  auto done = ctx.store.write([&](Connection& db) -> Result<Answer> {
    auto existing = load(db, account.key, s.row.id);
    if (!existing) return Error{existing.error()};
    const std::optional<Row>& old = existing.value();
    // A deleted script is not brought back by a save, not even with the right revision; the caller
    // would need a new id.
    if (old && old->deleted) return json_answer(409, Json{{"conflict", true}, {"deleted", true}});
    if (old) {
      // The revision decides when it was sent, otherwise the time, compared as text in the very
      // form iso_time gave out. A save with neither base counts as fresh and replaces the row.
      const bool fresh = s.base_revision ? *s.base_revision == old->revision
                                         : !s.base_updated_at || *s.base_updated_at == iso_time(old->updated_ms);
      if (!fresh) return json_answer(409, Json{{"conflict", true}, {"script", row_json(*old)}});
    } else if (s.base_revision && *s.base_revision != 0) {
      // It was here once (the caller saw a revision) and is gone now.
      return json_answer(409, Json{{"conflict", true}, {"deleted", true}});
    }
    // Counts per script, unlike seq: a new script starts at 1, and a save over revision 7 stores
    // 8.
    s.row.revision = old ? old->revision + 1 : 1;
    auto stored = store_row(db, account.key, s.row, ctx.now(), old ? std::optional(old->updated_ms) : std::nullopt);
    if (!stored) return Error{stored.error()};
    return json_answer(
        200, Json{{"id", s.row.id}, {"revision", s.row.revision}, {"updated_at", iso_time(s.row.updated_ms)}});
  });
  if (!done) return storage_failure(done.error());
  return done.value();
}

// Marks the script as deleted and keeps its row, so list still reports the change to other
// devices. Without base_revision it removes whatever revision is stored.
Answer remove(Context& ctx, const Request& req, const Account& account) {
  const std::string* id = req.param("id");
  if (!id || !is_script_id(*id)) return error_answer(400, "A script id is 8 to 64 letters, digits, \"_\" or \"-\".");
  std::optional<std::int64_t> base;
  if (const std::string* b = req.param("base_revision"); b && !b->empty()) {
    base = whole_number(*b);
    if (!base) return error_answer(400, "base_revision must be a whole number from 0 on.");
  }
  auto done = ctx.store.write([&](Connection& db) -> Result<Answer> {
    auto existing = load(db, account.key, *id);
    if (!existing) return Error{existing.error()};
    // A second removal of the same script ends here with 404, so it does not use up another
    // revision or sequence number.
    if (!existing.value() || existing.value()->deleted) {
      return error_answer(404, "This script is not on the service.");
    }
    Row row = std::move(*existing.value());
    if (base && *base != row.revision) return json_answer(409, Json{{"conflict", true}, {"script", row_json(row)}});
    // Kept so that store_row can make the removal's time later than that of the last save.
    const std::int64_t previous = row.updated_ms;
    row.deleted = true;
    row.revision += 1;
    // The text is dropped from the database at once; name, folder and word count stay in the
    // marked row.
    row.body.clear();
    auto stored = store_row(db, account.key, row, ctx.now(), previous);
    if (!stored) return Error{stored.error()};
    return json_answer(200, Json{{"ok", true}, {"id", row.id}, {"revision", row.revision}});
  });
  if (!done) return storage_failure(done.error());
  return done.value();
}

}  // namespace

bool is_script_id(const std::string& id) {
  if (id.size() < 8 || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Any method other than POST and DELETE is treated as a listing. The account header is optional,
// but when it is sent it must match before anything is read or written.
Answer scripts(Context& ctx, const Request& req, const Account& account) {
  // A request meant for another account (a late one, from before a switch) changes nothing here.
  if (const std::string* claimed = req.header("x-scrollvane-account"); claimed && *claimed != account.key) {
    return json_answer(409, Json{{"accountMismatch", true},
                                 {"account", account.key},
                                 {"message", "This request is for another account; nothing was changed."}});
  }
  if (req.method == "POST") return with_account(save(ctx, req, account), account);
  if (req.method == "DELETE") return with_account(remove(ctx, req, account), account);
  // A successful page already carries the account, written by list itself; only its error answers
  // go through with_account, which would otherwise parse and rebuild the whole page.
  Answer listed = list(ctx, req, account);
  if (listed.status == 200) return listed;  // a large answer: moved, never copied
  return with_account(std::move(listed), account);
}

}  // namespace sv::service
