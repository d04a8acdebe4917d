/*
 * Keeps the keychain's key and a sign-out marker file in step, and manages the installation ID.
 * Sign-out writes the marker, removes the key and then deletes the marker; if the removal fails,
 * the next load finds the marker and tries again before giving the key out. The marker holds a
 * SHA-256 digest or "*", not the key itself. Storing a new key deletes the marker.
 */
#include "main/account/auth_state.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>

#include "framework/outside_json.h"
#include "main/account/durable_file.h"

namespace sv {
namespace {

namespace fs = std::filesystem;

std::string hex_of(const unsigned char* bytes, size_t n) {
  // `sodium_bin2hex` also writes a terminating zero, so 16 bytes need 33 characters, and 32 are
  // left after `pop_back`.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

// nullopt when the file cannot be read; `missing` tells whether it does not exist.
std::optional<std::string> read_small_file(const fs::path& file, bool* missing = nullptr) {
  std::error_code ec;
  bool exists = fs::exists(file, ec);
  // A failed existence check does not count as missing, so `read_marker` treats such a file as
  // invalid rather than absent.
  if (missing) *missing = !ec && !exists;
  if (ec || !exists) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string trim_white(const std::string& s) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto b = std::find_if_not(s.begin(), s.end(), space);
  // `base()` points just past the last non-space character. For all-white text `b` is the end and
  // `e` the beginning, so the test below gives an empty string.
  auto e = std::find_if_not(s.rbegin(), s.rend(), space).base();
  return b < e ? std::string(b, e) : std::string();
}

bool is_hex_digest(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string new_installation_id() {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  // The masks replace the high bits and keep the random rest: 0xAB becomes 0x4B here, and 0xFF
  // becomes 0xBF on the next line. The result is 32 hex digits without dashes, within what
  // `installation_id_accepted` allows.
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0f) | 0x40);  // version 4
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return hex_of(raw, sizeof raw);
}

}  // namespace

bool installation_id_accepted(const std::string& trimmed) {
  return trimmed.size() >= 8 && trimmed.size() <= 64 &&
         std::all_of(trimmed.begin(), trimmed.end(),
                     [](unsigned char c) { return (c < 0x80 && std::isalnum(c)) || c == '-' || c == '_'; });
}

// A file that is unreadable or holds an unacceptable ID is treated like a missing one and
// replaced.
shell::Result<std::string> read_or_create_installation_id(const fs::path& folder) {
  if (auto text = read_small_file(folder / kInstallationIdFile)) {
    std::string trimmed = trim_white(*text);
    if (installation_id_accepted(trimmed)) return trimmed;
  }
  std::string id = new_installation_id();
  // In place is enough: an id that a power cut takes back is replaced by a new one next time.
  if (auto written = write_file_durably(folder, kInstallationIdFile, id); !written.in_place)
    return shell::Error{written.error};
  return id;
}

std::string key_digest(const std::string& key) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  return hex_of(digest, sizeof digest);
}

// A marker that exists but cannot be understood is reported as invalid, not absent, so a damaged
// file still counts as a pending sign-out when the state is loaded.
Marker read_marker(const fs::path& folder) {
  bool missing = false;
  auto text = read_small_file(folder / kSignOutMarkerFile, &missing);
  if (!text) return {missing ? MarkerKind::kAbsent : MarkerKind::kInvalid, {}};
  auto parsed = shell::parse_outside_json(*text);
  if (!parsed || !parsed.value().is_object()) return {MarkerKind::kInvalid, {}};
  auto it = parsed.value().find("key");
  if (it == parsed.value().end() || !it->is_string()) return {MarkerKind::kInvalid, {}};
  std::string key = it->get<std::string>();
  if (key == "*" || is_hex_digest(key)) return {MarkerKind::kNamesKey, key};
  return {MarkerKind::kInvalid, {}};
}

DurableWrite write_marker(const fs::path& folder, const std::optional<std::string>& key) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives a negative count, which is stored as 0.
  long long at = std::max<long long>(0, now.count());
  // Members in the order at, key, v (the library's objects keep their names sorted).
  shell::Json marker = {{"at", at}, {"key", key ? key_digest(*key) : "*"}, {"v", 1}};
  return write_file_durably(folder, kSignOutMarkerFile, marker.dump());
}

void remove_marker(const fs::path& folder) {
  std::error_code ignored;
  fs::remove(folder / kSignOutMarkerFile, ignored);
}

// The marker goes after the write has succeeded. In the reverse order, a failed write could leave
// the old key without its marker, and the next load would sign in with it.
shell::Status store_device_key_task(CredentialStore& store, const fs::path& folder, const std::string& key) {
  if (auto stored = store.write(key); !stored) return stored;
  remove_marker(folder);
  return shell::ok_status();
}

AuthLoadState load_auth_state_task(CredentialStore& store, const fs::path& folder) {
  const Marker marker = read_marker(folder);
  AuthLoadState out;
  auto read = store.read();
  if (!read) {
    // Without the key it cannot be told whether the marker applies, so any marker counts as
    // pending and is left in place.
    out.removal_pending = marker.kind != MarkerKind::kAbsent;
    out.error = read.error();
    return out;
  }
  // No key is left to remove, so the marker has done its work.
  if (!read.value()) {
    remove_marker(folder);
    return out;
  }
  const std::string& key = *read.value();
  if (marker.kind == MarkerKind::kAbsent) {
    out.key = key;
    out.signed_in = true;
    return out;
  }
  // An invalid marker or "*" covers whatever key is stored. A digest of a different key does not:
  // that happens when a new key was written but the program ended before the old marker was
  // deleted, and the new key then stays signed in.
  const bool applies = marker.kind == MarkerKind::kInvalid || marker.key == "*" || marker.key == key_digest(key);
  if (!applies) {
    remove_marker(folder);
    out.key = key;
    out.signed_in = true;
    return out;
  }
  // On failure the marker stays for another try at the next load, and `out.key` stays empty.
  if (auto removed = store.remove(); !removed) {
    out.removal_pending = true;
    out.error = removed.error();
    return out;
  }
  remove_marker(folder);
  return out;
}

SignOutLocalResult sign_out_local_task(CredentialStore& store, const fs::path& folder,
                                       const std::optional<std::string>& key, bool revoked) {
  SignOutLocalResult out;
  out.revoked = revoked;
  // Written before the removal, so if the program ends between the two steps, the next load still
  // finishes the sign-out.
  const DurableWrite marker = write_marker(folder, key);
  if (auto removed = store.remove(); removed) {
    remove_marker(folder);
    out.keychain_cleared = true;
    return out;
  } else if (marker.in_place) {
    // The marker is there for the next launch, even when its folder could not be flushed.
    out.removal_pending = true;
    out.error = marker.error.empty() ? removed.error() : removed.error() + "; " + marker.error;
  } else {
    // `removal_pending` stays false here, because this sign-out put no marker in place to prompt
    // another try.
    out.error = removed.error() + "; sign-out marker could not be saved: " + marker.error;
  }
  return out;
}

}  // namespace sv
