// The store: a job that fails is undone alone while the jobs committed with it stay; what is
// committed is there after reopening; a file from a newer version is refused.
#include "service/store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <vector>

#include "support.h"

namespace sv::service::test {
namespace {

// Adds account rows through the store's write jobs and counts them through its read jobs to see
// which changes last. The Status that put returns becomes the result of the job around it, and so
// decides whether the row stays. The remaining tests open a store again on the same folder, or on
// a path where none can be made.
Status put(Connection& db, const std::string& email) {
  auto st = db.prepare("INSERT INTO accounts (key, email, name, password_hash, created_ms) VALUES (?, ?, '', 'x', 0)");
  if (!st) return Error{st.error()};
  // SQLite counts parameters from 1. The key is built from the address, so a second put of the
  // same address repeats both values.
  st.value()->bind(1, "acct-" + email).bind(2, email);
  if (st.value()->step() != SQLITE_DONE) return Error{db.last_error()};
  return shell::ok_status();
}

Result<std::int64_t> count(Store& store) {
  return store.read([](Connection& db) -> Result<std::int64_t> {
    auto st = db.prepare("SELECT count(*) FROM accounts");
    // count(*) gives one row even for an empty table, so a step without a row is an error.
    if (!st || st.value()->step() != SQLITE_ROW) return Error{db.last_error()};
    return st.value()->integer(0);
  });
}

TEST(ServiceStore, AFailedJobIsUndoneAloneAmongConcurrentOnes) {
  TempDir dir;
  auto store = Store::open(dir.path() / "data");
  ASSERT_TRUE(store) << store.error();
  std::vector<std::future<Status>> jobs;
  for (int i = 0; i < 64; ++i) {
    // i is captured by value because the loop changes it while the jobs run.
    jobs.push_back(std::async(std::launch::async, [&, i] {
      return store.value()->write([&](Connection& db) -> Status {
        if (auto s = put(db, "user" + std::to_string(i) + "@example.test"); !s) return s;
        if (i % 8 == 0) return Error{"refused"};  // after its insert: the insert must go too
        return shell::ok_status();
      });
    }));
  }
  int refused = 0;
  // get() waits for the job, and a failed Status adds 1. The multiples of 8 from 0 to 56 are eight
  // jobs, which leaves 64 - 8 = 56 rows.
  for (auto& j : jobs) refused += !j.get();
  EXPECT_EQ(refused, 8);
  EXPECT_EQ(count(*store.value()).value(), 56);
  // A duplicate fails on its own.
  EXPECT_FALSE(store.value()->write([](Connection& db) { return put(db, "user1@example.test"); }));
  EXPECT_EQ(count(*store.value()).value(), 56);
}

TEST(ServiceStore, CommittedChangesAreThereAfterReopening) {
  TempDir dir;
  {
    // The inner scope destroys this store before the next open, so the row has to come from the
    // file.
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store.value()->write([](Connection& db) { return put(db, "kept@example.test"); }));
  }
  auto again = Store::open(dir.path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(count(*again.value()).value(), 1);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / kStoreFile));
}

TEST(ServiceStore, AFileFromANewerVersionIsRefused) {
  TempDir dir;
  {
    auto store = Store::open(dir.path());
    ASSERT_TRUE(store);
  }
  {
    // This goes to the file directly, after the store has created and released it, because
    // user_version is a number that SQLite keeps in the file for the application.
    auto db = Connection::open((dir.path() / kStoreFile).string(), false);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db.value()->exec("PRAGMA user_version=99"));
  }
  auto store = Store::open(dir.path());
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().find("newer version"), std::string::npos);
}

TEST(ServiceStore, AFolderThatCannotBeMadeIsAnError) {
  TempDir dir;
  // No folder can be made below a regular file. The temporary stream closes at the end of the
  // statement, so the file is there before the store opens.
  std::ofstream(dir.path() / "file") << "x";
  auto store = Store::open(dir.path() / "file" / "sub");
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().find("cannot create the data folder"), std::string::npos);
}

}  // namespace
}  // namespace sv::service::test
