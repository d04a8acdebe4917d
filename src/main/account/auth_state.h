// The native state of the signed-in installation, outside the pages: the device key in the
// credential store, the installation id file and the sign-out marker file, both in the application
// data folder. These functions do blocking file and keychain work; the commands run them on worker
// threads and never hold a lock across them. The device key is never written to a file or a log:
// the marker holds only its SHA-256 digest.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "framework/result.h"
#include "main/account/credential_store.h"
#include "main/account/durable_file.h"

namespace sv {

inline constexpr const char* kInstallationIdFile = "installation-id";
inline constexpr const char* kSignOutMarkerFile = "signed-out.json";

// The installation id kept in the folder, or a new one written there (32 lowercase hex digits of a
// version-4 UUID). An unreadable or malformed file is replaced; a failure to write is an error.
shell::Result<std::string> read_or_create_installation_id(const std::filesystem::path& folder);
bool installation_id_accepted(const std::string& trimmed);

// 64 lowercase hex digits of SHA-256 over the key's bytes.
std::string key_digest(const std::string& key);

enum class MarkerKind { kAbsent, kNamesKey, kInvalid };
struct Marker {
  MarkerKind kind = MarkerKind::kAbsent;
  std::string key;  // "*" or 64 hex digits, when it names a key
};
Marker read_marker(const std::filesystem::path& folder);
// {"at":…,"key":…,"v":1} written durably; `key` none writes "*".
DurableWrite write_marker(const std::filesystem::path& folder, const std::optional<std::string>& key);
void remove_marker(const std::filesystem::path& folder);

struct AuthLoadState {
  std::optional<std::string> key;  // set exactly when signed in
  std::optional<std::string> error;
  bool signed_in = false;
  bool removal_pending = false;
};

struct SignOutLocalResult {
  bool revoked = true;
  bool keychain_cleared = false;
  bool removal_pending = false;
  std::optional<std::string> error;
};

// Stores a freshly issued key; a stored key supersedes any pending sign-out (the marker goes).
shell::Status store_device_key_task(CredentialStore& store, const std::filesystem::path& folder,
                                    const std::string& key);
// What a launch finds: signed in with the stored key, or signed out after finishing a recorded sign-out.
AuthLoadState load_auth_state_task(CredentialStore& store, const std::filesystem::path& folder);
// The durable half of a sign-out: marker first, then the deletion, then the marker goes again.
SignOutLocalResult sign_out_local_task(CredentialStore& store, const std::filesystem::path& folder,
                                       const std::optional<std::string>& key, bool revoked);

}  // namespace sv
