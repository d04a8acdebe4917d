// Where the device key is kept between runs: one secret in the system's credential store, found by
// the pair (service, user). Every failure of the store itself is an error with the store's text; a
// store that is locked, or that does not answer within its time limit, is such a failure and never
// the same as "no entry".
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "framework/result.h"

namespace sv {

inline constexpr const char* kKeyService = "net.glassorchard.desktop";
inline constexpr const char* kKeyUser = "device-key";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret; nullopt when there is no entry.
  virtual shell::Result<std::optional<std::string>> read() = 0;
  // Replaces the stored secret.
  virtual shell::Status write(const std::string& secret) = 0;
  // Removes the entry; an entry that is not there counts as removed.
  virtual shell::Status remove() = 0;
};

// The Secret Service on the session bus (libsecret). Each operation gives up after `limit` (room for
// an unlock prompt), with the error "The system keychain did not answer in time".
std::unique_ptr<CredentialStore> make_secret_service_store(std::string service = kKeyService,
                                                           std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace sv
