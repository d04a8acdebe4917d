// The installation id, the sign-out marker and the three keychain tasks, against a scripted store
// and a temporary application data folder.
#include "main/account/auth_state.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "fake_credential_store.h"
#include "main/account/durable_file.h"

namespace sv {
namespace {

namespace fs = std::filesystem;

// The application folder is a child of the temporary one and does not exist until something
// creates it. A test can therefore start without it or put a plain file in its place.
struct Folder {
  QTemporaryDir tmp;
  fs::path path() const { return fs::path(tmp.path().toStdString()) / "net.glassorchard.desktop"; }
  void put(const std::string& name, const std::string& content) const {
    fs::create_directories(path());
    std::ofstream(path() / name, std::ios::binary) << content;
  }
  // A missing file gives nullopt and an empty file gives an empty string, so the tests can tell
  // the two apart.
  std::optional<std::string> get(const std::string& name) const {
    std::ifstream in(path() / name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every file in the folder: no temporary file may be left behind.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code, a folder that is missing gives an empty list where the other form would
    // throw.
    for (const auto& e : fs::directory_iterator(path(), ec)) out.push_back(e.path().filename().string());
    // The order of a directory listing is not specified, so the names are sorted before they are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A random version 4 UUID in lower case without dashes: 12 digits, the version 4, 3 digits, a
// variant digit from 8 to b and 15 more, which makes 32.
bool is_new_id(const std::string& id) {
  return std::regex_match(id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"));
}

// White space around the id is ignored. The table accepts 8 and 64 characters and refuses 3 and
// 65, and it allows only ASCII letters, digits, dash and underscore. A missing or refused id is
// replaced by a new one, not reported as an error.
TEST(InstallationId, KeptOrReplaced) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> kept;  // none: a new id replaces it
  };
  const std::string sixty_four(64, 'a');
  const std::vector<Case> cases = {
      {"eight letters with spaces and a line end", "  abcdefgh\n", "abcdefgh"},
      {"64 characters", sixty_four, sixty_four},
      {"letters, digits, dash, underscore", "Ab-9_xY-z", "Ab-9_xY-z"},
      {"missing", std::nullopt, std::nullopt},
      {"three letters", "abc", std::nullopt},
      {"65 characters", std::string(65, 'a'), std::nullopt},
      {"a full stop", "abcd.efgh", std::nullopt},
      {"not UTF-8", "abcdefgh\xff", std::nullopt},
      {"a letter outside ASCII", "abcdefg\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    if (c.file) f.put(kInstallationIdFile, *c.file);
    auto id = read_or_create_installation_id(f.path());
    ASSERT_TRUE(id) << id.error();
    if (c.kept) {
      EXPECT_EQ(id.value(), *c.kept);
      // Compared with the original content, so in the first case the spaces and the line end must
      // still be in the file.
      EXPECT_EQ(f.get(kInstallationIdFile), c.file);  // not rewritten
    } else {
      EXPECT_TRUE(is_new_id(id.value())) << id.value();
      EXPECT_EQ(f.get(kInstallationIdFile), id.value());
      // A second call must return the same id: it was really saved and is not made anew each time.
      EXPECT_EQ(read_or_create_installation_id(f.path()).value(), id.value());
    }
    EXPECT_EQ(f.files(), std::vector<std::string>{kInstallationIdFile});
  }
}

TEST(InstallationId, UnwritableFolderIsAnError) {
  Folder f;
  fs::create_directories(f.path().parent_path());
  // A plain file where the folder belongs makes the write fail for any user, while permission bits
  // would not stop root.
  std::ofstream(f.path()) << "a file where the folder should be";
  auto id = read_or_create_installation_id(f.path());
  ASSERT_FALSE(id);
  EXPECT_NE(id.error().find("Not a directory"), std::string::npos) << id.error();
}

// Each of 8 threads writes 1000 copies of its own letter 20 times to the same name. Whichever
// write comes last, the file must hold one letter throughout, as a mix would mean that two writers
// shared a temporary file or wrote in place.
TEST(DurableFile, ConcurrentWritersLeaveOneWholeFile) {
  Folder f;
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j)
        ASSERT_TRUE(write_file_durably(f.path(), "x", std::string(1000, char('a' + i))).done());
    });
  for (auto& w : writers) w.join();
  auto text = f.get("x").value();
  ASSERT_EQ(text.size(), 1000u);
  EXPECT_EQ(text, std::string(1000, text[0]));
  EXPECT_EQ(f.files(), std::vector<std::string>{"x"});
}

// Once the file is renamed into place, a folder that cannot be flushed does not make the write a
// failure: the file is there, and the text says what is not sure.
TEST(DurableFile, SaysWhatHappened) {
  struct Case {
    const char* name;
    int sync_errno;  // 0: the folder's flush works
    bool folder_is_a_file;
    bool in_place;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"written and flushed", 0, false, true, ""},
      {"the folder not flushed", EIO, false, true,
       "x is written, but its folder could not be flushed to the disk (Input/output error), so a power cut could "
       "still undo it"},
      {"no folder", 0, true, false, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    if (c.folder_is_a_file) {
      fs::create_directories(f.path().parent_path());
      std::ofstream(f.path()) << "a file where the folder should be";
    }
    // Stands in for the flush of the folder and follows the system call's convention: -1 with
    // errno set on failure, 0 on success. This gives a disk error without a broken disk.
    FolderSync sync = [&c](int) {
      errno = c.sync_errno;
      return c.sync_errno ? -1 : 0;
    };
    DurableWrite got = write_file_durably(f.path(), "x", "new", sync);
    // Being in place and having an error are separate answers. In the second case both are set, so
    // a caller that looks only at the error would take a written file for a missing one.
    EXPECT_EQ(got.in_place, c.in_place);
    EXPECT_EQ(got.error, c.error);
    if (!c.in_place) continue;
    EXPECT_EQ(f.get("x"), "new");
    EXPECT_EQ(f.files(), std::vector<std::string>{"x"});
  }
}

// Contains a letter of two UTF-8 bytes, so the digest and the store are also tried with text
// outside ASCII.
const std::string kKey = "device-key-\xc3\xa9-1";

std::string upper(std::string s) {
  // The cast matters because toupper is undefined for negative values, which a plain char can
  // hold.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The digest is compared with that of another key, or of the same key in a later run, so its form
// must not change. This is the well-known SHA-256 value for abc.
TEST(Marker, DigestIsSha256Hex) {
  EXPECT_EQ(key_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A marker records a sign-out whose key may still be in the keychain. If it names any key with *
// or the stored key by its digest, the key is deleted and the start is signed out. If it names
// another key it is out of date: it is removed and the stored key is used. A marker that cannot be
// understood counts as one for any key.
TEST(LoadAuthState, MarkerAndStoreDecideTheBootState) {
  struct Case {
    const char* name;
    std::optional<std::string> marker;  // file content
    std::optional<std::string> stored;
    std::string read_error;
    std::string remove_error;
    bool signed_in;
    bool pending;
    bool error;
    bool key_left;     // the stored key is still there
    bool marker_left;  // the marker file is still there
  };
  const std::string digest = key_digest(kKey);
  // Writes the marker's form by hand, so the test does not depend on the code that saves markers.
  auto m = [](const std::string& key) { return "{\"at\":1,\"key\":\"" + key + "\",\"v\":1}"; };
  // The upper-case digest and the one with 63 digits end differently: the first is taken as the
  // name of another key, so the user stays signed in, while the second is unreadable and the key
  // is deleted. When the deletion or the read fails, the marker stays for another try at the next
  // start.
  const std::vector<Case> cases = {
      {"nothing at all", {}, {}, "", "", false, false, false, false, false},
      {"a marker without a key is removed", m("*"), {}, "", "", false, false, false, false, false},
      {"a key without a marker", {}, kKey, "", "", true, false, false, true, false},
      {"marker for any key", m("*"), kKey, "", "", false, false, false, false, false},
      {"marker for this key", m(digest), kKey, "", "", false, false, false, false, false},
      {"upper-case digest is another key", m(upper(digest)), kKey, "", "", true, false, false, true, false},
      {"marker for another key", m(key_digest("other")), kKey, "", "", true, false, false, true, false},
      {"marker not JSON", "{at:1", kKey, "", "", false, false, false, false, false},
      {"marker with 63 digits", m(digest.substr(1)), kKey, "", "", false, false, false, false, false},
      {"marker key a number", "{\"key\":5}", kKey, "", "", false, false, false, false, false},
      {"marker not an object", "[\"*\"]", kKey, "", "", false, false, false, false, false},
      {"deletion fails again", m("*"), kKey, "", "no delete", false, true, true, true, true},
      {"locked store, no marker", {}, kKey, "The system keychain is locked", "", false, false, true, true, false},
      {"unreachable store, marker", m(digest), kKey, "no bus", "", false, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    fs::create_directories(f.path());
    if (c.marker) f.put(kSignOutMarkerFile, *c.marker);
    FakeCredentialStore store;
    store.secret = c.stored;
    store.read_error = c.read_error;
    store.remove_error = c.remove_error;
    AuthLoadState got = load_auth_state_task(store, f.path());
    EXPECT_EQ(got.signed_in, c.signed_in);
    EXPECT_EQ(got.removal_pending, c.pending);
    EXPECT_EQ(got.error.has_value(), c.error);
    // No case sets both errors, so the one that is not empty is the one expected.
    if (c.error) EXPECT_EQ(*got.error, c.read_error.empty() ? c.remove_error : c.read_error);
    // The key is handed out only when signed in, even where a failed deletion has left it in the
    // store.
    EXPECT_EQ(got.key, c.signed_in ? c.stored : std::nullopt);
    EXPECT_EQ(store.secret.has_value(), c.key_left);
    EXPECT_EQ(f.get(kSignOutMarkerFile).has_value(), c.marker_left);
  }
}

// The marker is left behind only when the keychain refuses. It holds the digest of the key in
// memory, or * if there is none, and never the key itself. If the key was deleted, a marker that
// cannot be written is not an error; if both fail, nothing is pending and the text names both
// failures.
TEST(SignOutLocal, Outcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
    bool revoked;
    std::string remove_error;
    bool marker_unwritable;
    bool cleared;
    bool pending;
    std::string error;
    std::optional<std::string> marker_key;  // the marker left behind, if any
  };
  const std::vector<Case> cases = {
      {"deleted", kKey, true, "", false, true, false, "", std::nullopt},
      {"deleted, marker unwritable", kKey, false, "", true, true, false, "", std::nullopt},
      {"refused, marker names the key", kKey, true, "locked", false, false, true, "locked", key_digest(kKey)},
      {"refused, no key in memory", std::nullopt, false, "locked", false, false, true, "locked", "*"},
      {"refused, marker unwritable", kKey, true, "locked", true, false, false,
       "locked; sign-out marker could not be saved: Not a directory", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    if (c.marker_unwritable) {
      fs::create_directories(f.path().parent_path());
      std::ofstream(f.path()) << "x";
    }
    FakeCredentialStore store;
    store.secret = "stored";
    store.remove_error = c.remove_error;
    SignOutLocalResult got = sign_out_local_task(store, f.path(), c.key, c.revoked);
    EXPECT_EQ(got.revoked, c.revoked);
    EXPECT_EQ(got.keychain_cleared, c.cleared);
    EXPECT_EQ(got.removal_pending, c.pending);
    EXPECT_EQ(got.error.value_or(""), c.error);
    // The removal is tried exactly once in each case, also when the marker cannot be written.
    EXPECT_EQ(store.removes, 1);
    if (c.marker_key) {
      auto text = f.get(kSignOutMarkerFile).value();
      // The star is escaped so that it matches itself and does not repeat the quote before it. The
      // time may be any number.
      EXPECT_TRUE(std::regex_match(
          text, std::regex("\\{\"at\":[0-9]+,\"key\":\"" + std::regex_replace(*c.marker_key, std::regex("\\*"), "\\*") +
                           "\",\"v\":1\\}")))
          << text;
      // Reads the marker back through the code that the next start relies on, so the writer and
      // the reader must agree on the form.
      EXPECT_EQ(read_marker(f.path()).kind, MarkerKind::kNamesKey);
      EXPECT_EQ(f.files(), std::vector<std::string>{kSignOutMarkerFile});
    } else if (!c.marker_unwritable) {
      // Left out when the folder is a plain file, since there is no folder to look into.
      EXPECT_FALSE(f.get(kSignOutMarkerFile));
      EXPECT_TRUE(f.files().empty());
    }
  }
}

// A new sign-in must remove the old marker. The * in it matches any key, so the next start would
// delete the key just stored.
TEST(StoreDeviceKey, SupersedesAPendingSignOut) {
  Folder f;
  f.put(kSignOutMarkerFile, "{\"key\":\"*\"}");
  FakeCredentialStore store;
  ASSERT_TRUE(store_device_key_task(store, f.path(), kKey));
  EXPECT_EQ(store.secret, kKey);
  EXPECT_FALSE(f.get(kSignOutMarkerFile));
  store.write_error = "refused";
  f.put(kSignOutMarkerFile, "{\"key\":\"*\"}");
  auto refused = store_device_key_task(store, f.path(), "new");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused");
  // The new key was not stored, so the earlier sign-out still stands and its marker has to stay.
  EXPECT_TRUE(f.get(kSignOutMarkerFile));
}

}  // namespace
}  // namespace sv
