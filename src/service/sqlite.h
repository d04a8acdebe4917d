// Thin RAII handles over SQLite: one connection, one prepared statement. Failures come back as the
// library's own message; nothing here throws.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace sv::service {

using shell::Error;
using shell::Result;
using shell::Status;

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteFinalize {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

// One prepared statement: bind by position (1-based), step, read columns by position (0-based).
// `reset()` makes it ready for the next use; the connection keeps it cached.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* st) : st_(st) {}

  Statement& bind(int at, std::string_view text) {
    sqlite3_bind_text(st_.get(), at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int at, const char* text) { return bind(at, std::string_view(text)); }
  Statement& bind(int at, const std::string& text) { return bind(at, std::string_view(text)); }
  Statement& bind(int at, std::int64_t value) {
    sqlite3_bind_int64(st_.get(), at, value);
    return *this;
  }
  Statement& bind(int at, int value) { return bind(at, static_cast<std::int64_t>(value)); }
  Statement& bind(int at, bool value) { return bind(at, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind_null(int at) {
    sqlite3_bind_null(st_.get(), at);
    return *this;
  }

  // SQLITE_ROW, SQLITE_DONE, or an error code.
  int step() { return sqlite3_step(st_.get()); }
  void reset() {
    sqlite3_reset(st_.get());
    sqlite3_clear_bindings(st_.get());
  }

  std::int64_t integer(int col) const { return sqlite3_column_int64(st_.get(), col); }
  bool is_null(int col) const { return sqlite3_column_type(st_.get(), col) == SQLITE_NULL; }
  // The column's text, valid until the next step or reset.
  std::string_view view(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_.get(), col));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st_.get(), col))) : std::string_view();
  }
  std::string text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_.get(), col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st_.get(), col))) : std::string();
  }

 private:
  std::unique_ptr<sqlite3_stmt, SqliteFinalize> st_;
};

// One connection with its statements prepared once and reused.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const std::string& file, bool read_only) {
    sqlite3* raw = nullptr;
    const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    std::unique_ptr<sqlite3, SqliteClose> db(raw);
    if (rc != SQLITE_OK) return Error{raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
    sqlite3_busy_timeout(raw, 10000);
    return std::unique_ptr<Connection>(new Connection(std::move(db)));
  }

  // Runs statements that return no rows.
  Status exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) == SQLITE_OK) return shell::ok_status();
    std::string text = message ? message : sqlite3_errmsg(db_.get());
    sqlite3_free(message);
    return Error{text};
  }

  // The cached statement for `sql` (prepared on first use), reset and unbound.
  Result<Statement*> prepare(const char* sql) {
    for (auto& [key, st] : cache_) {
      if (key == sql) {
        st->reset();
        return st.get();
      }
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
      return Error{sqlite3_errmsg(db_.get())};
    }
    cache_.emplace_back(sql, std::make_unique<Statement>(raw));
    return cache_.back().second.get();
  }

  // Ends every statement's read, so that no snapshot outlives the job that took it.
  void reset_all() {
    for (auto& entry : cache_) entry.second->reset();
  }

  std::string last_error() const { return sqlite3_errmsg(db_.get()); }
  int changes() const { return sqlite3_changes(db_.get()); }
  bool in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }
  sqlite3* raw() const { return db_.get(); }

 private:
  explicit Connection(std::unique_ptr<sqlite3, SqliteClose> db) : db_(std::move(db)) {}

  std::unique_ptr<sqlite3, SqliteClose> db_;
  // Keyed by the address of the statement's text: every caller passes a string literal.
  std::vector<std::pair<const char*, std::unique_ptr<Statement>>> cache_;
};

}  // namespace sv::service
