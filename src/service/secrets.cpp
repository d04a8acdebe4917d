/*
 * Makes random keys, digests and password hashes with libsodium, returning them as text. Hashing
 * and verifying passwords both pass through one process-wide gate, so a third caller blocks until
 * a slot is free. Keys, hex strings and digests skip the gate. No state is kept besides that gate,
 * and init_secrets() has to succeed before the rest is called.
 */
#include "service/secrets.h"

#include <sodium.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace sv::service {
namespace {

// Lets at most `limit` holders through at once.
class Gate {
 public:
  explicit Gate(int limit) : free_(limit) {}
  void enter() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void leave() {
    {
      // The lock ends before the notify, so the woken thread need not wait for this one to release
      // the mutex.
      std::lock_guard lock(mutex_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int free_;
};

Gate& hashing_gate() {
  static Gate gate(2);
  return gate;
}

// Ties a slot to a scope, so every return path gives it back. A copy would release a slot it never
// took, hence no copying.
struct GatePass {
  GatePass() { hashing_gate().enter(); }
  ~GatePass() { hashing_gate().leave(); }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
};

std::string hex_of(const unsigned char* bytes, std::size_t n) {
  // sodium_bin2hex also writes a closing NUL: 32 bytes need 65 characters here, and pop_back
  // leaves 64.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

}  // namespace

bool init_secrets() { return sodium_init() >= 0; }

std::string random_key(std::string_view prefix, std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string text(sodium_base64_ENCODED_LEN(bytes, variant), '\0');
  sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(), variant);
  // The encoded length counts the closing NUL: 32 bytes give 44, cut here to 43 characters.
  text.resize(text.find('\0'));
  sodium_memzero(raw.data(), raw.size());
  return std::string(prefix) + text;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  return hex_of(raw.data(), raw.size());
}

std::string digest(std::string_view text) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return hex_of(out, sizeof out);
}

PasswordCost interactive_cost() { return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE}; }
PasswordCost minimum_cost() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

std::optional<std::string> hash_password(std::string_view password, PasswordCost cost) {
  char out[crypto_pwhash_STRBYTES];
  GatePass pass;
  if (crypto_pwhash_str(out, password.data(), password.size(), cost.ops, cost.mem) != 0) return std::nullopt;
  return std::string(out);
}

// The cost counts only when there is no usable hash; otherwise libsodium reads the limits from the
// stored string. hash_password takes its own slot, so this function must not hold one while
// calling it: two such callers would wait for each other forever.
bool verify_password(std::string_view stored, std::string_view password, PasswordCost cost) {
  if (stored.empty() || stored.size() >= crypto_pwhash_STRBYTES) {
    // Same work as a real check, then a refusal.
    (void)hash_password(password, cost);
    return false;
  }
  std::string text(stored);
  GatePass pass;
  return crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) == 0;
}

}  // namespace sv::service
