// Random keys and tokens, their stored digests, and password hashes (libsodium). A key or token is
// handed out once and kept only as its SHA-256; a password only as its Argon2id hash.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sv::service {

// Must succeed once before anything else here is used.
bool init_secrets();

// A new random key: `bytes` random bytes in URL-safe Base64 without padding, after `prefix`.
std::string random_key(std::string_view prefix = {}, std::size_t bytes = 32);

// Random bytes as lowercase hexadecimal digits.
std::string random_hex(std::size_t bytes);

// The lowercase hexadecimal SHA-256 of a text: how keys, tokens and sessions are stored.
std::string digest(std::string_view text);

// How costly a password hash is. The service uses libsodium's interactive limits; tests may choose
// the minimum so that they run quickly.
struct PasswordCost {
  unsigned long long ops;
  std::size_t mem;
};
PasswordCost interactive_cost();
PasswordCost minimum_cost();

// The Argon2id hash of a password in libsodium's string form; nothing when memory runs out.
// At most two hashes are computed at once (each takes the cost's memory).
std::optional<std::string> hash_password(std::string_view password, PasswordCost cost);

// Whether the password matches the stored hash. An empty `stored` still costs one hash, so that an
// unknown address takes as long as a wrong password.
bool verify_password(std::string_view stored, std::string_view password, PasswordCost cost);

}  // namespace sv::service
