/*
 * Parses minisign keys and signatures and checks an update file against them with libsodium. Both
 * parsers get plain text through file_text, decode the Base64 lines and cut the bytes at fixed
 * offsets into the structs. verify_minisign_file compares the key ids, checks the global signature
 * over the trusted comment, and last reads the file itself, hashed or mapped as the prehashed flag
 * says. The parsers start libsodium, so they must run before the verification.
 * trusted_comment_names only compares text; its answer counts once verify_minisign_file has
 * accepted the same signature.
 */
#include "main/updates/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace sv {
namespace {

constexpr const char* kBadKey = "the update key is not a minisign public key";
constexpr const char* kBadSignature = "the update signature is not a minisign signature";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // A file with CRLF endings gives the same lines as one with plain line feeds.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Minisign files begin with an untrusted comment; anything else may be that file in Base64.
std::string file_text(const std::string& text) {
  std::string t = trimmed(text);
  if (starts_with(t, "untrusted comment:")) return t;
  // The decoded text is used only when it has the comment prefix. A bare key line is valid Base64
  // too, but decodes to bytes that begin with "Ed", so it falls through and is returned as it
  // came.
  if (auto decoded = decode_base64(t); decoded && starts_with(*decoded, "untrusted comment:")) return *decoded;
  return t;
}

// Closes the descriptor on every way out of verify_minisign_file; after a failed open there is
// nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

shell::Status check_prehashed(int fd, const MinisignSignature& sig, const MinisignKey& key) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A read interrupted by a signal has consumed nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return shell::Error{std::string("cannot read the update: ") + std::strerror(errno)};
    if (n == 0) break;
    crypto_generichash_update(&state, buf.data(), size_t(n));
  }
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  // In this form the signature covers the 64-byte digest, not the file's own bytes.
  if (crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data()) != 0)
    return shell::Error{"the update's signature does not match its file"};
  return shell::ok_status();
}

shell::Status check_legacy(int fd, const MinisignSignature& sig, const MinisignKey& key) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return shell::Error{"cannot read the update"};
  const size_t size = size_t(st.st_size);
  // mmap refuses a length of 0, so an empty file is not mapped; kEmpty then gives the verifier a
  // valid pointer to go with the length 0.
  void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  if (size && map == MAP_FAILED) return shell::Error{"cannot read the update"};
  static const unsigned char kEmpty = 0;
  const auto* bytes = size ? static_cast<const unsigned char*>(map) : &kEmpty;
  int rc = crypto_sign_verify_detached(sig.signature.data(), bytes, size, key.key.data());
  // Unmapped before the result is looked at, so both outcomes release the mapping.
  if (size) ::munmap(map, size);
  if (rc != 0) return shell::Error{"the update's signature does not match its file"};
  return shell::ok_status();
}

}  // namespace

std::optional<std::string> decode_base64(const std::string& text) {
  std::string t = trimmed(text);
  // Decoding never yields more bytes than there are characters, so the input's length is room
  // enough; len gives the real size.
  std::string out(t.size(), '\0');
  size_t len = 0;
  // Without an end pointer libsodium fails on characters it cannot decode instead of stopping at
  // them. No characters are set to be ignored, so a line break inside the text is refused too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), t.data(), t.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

shell::Result<MinisignKey> parse_minisign_key(const std::string& text) {
  if (sodium_init() < 0) return shell::Error{"cannot start the signature library"};
  std::string line;
  // The first line that is neither blank nor an untrusted comment is the key. With none, line
  // stays empty, decodes to 0 bytes and fails the size check.
  for (const std::string& l : lines_of(file_text(text)))
    if (!starts_with(l, "untrusted comment:") && !trimmed(l).empty()) {
      line = trimmed(l);
      break;
    }
  auto raw = decode_base64(line);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, which gives
  // the offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return shell::Error{kBadKey};
  MinisignKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

shell::Result<MinisignSignature> parse_minisign_signature(const std::string& text) {
  if (sodium_init() < 0) return shell::Error{"cannot start the signature library"};
  std::vector<std::string> lines = lines_of(file_text(text));
  // The four lines have fixed places: untrusted comment, signature, trusted comment, global
  // signature. Lines after them are ignored.
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") || !starts_with(lines[2], "trusted comment: "))
    return shell::Error{kBadSignature};
  auto raw = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is 64 bytes with nothing before it.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return shell::Error{kBadSignature};
  MinisignSignature sig;
  if (raw->compare(0, 2, "ED") == 0)
    sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0)
    return shell::Error{"the update signature uses an unknown algorithm"};
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Not trimmed here, since the global signature covers this exact text and a lost space would
  // make it fail.
  sig.trusted_comment = lines[2].substr(std::strlen("trusted comment: "));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

shell::Status verify_minisign_file(const std::filesystem::path& file, const MinisignSignature& sig,
                                   const MinisignKey& key) {
  // The id is only a label that gives a wrong key a clear message; the proof lies in the two
  // signature checks that follow.
  if (sig.key_id != key.id) return shell::Error{"the update was signed with another key"};
  // The trusted comment is signed together with the file's signature.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    return shell::Error{"the update's trusted comment does not match its signature"};
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return shell::Error{std::string("cannot read the update: ") + std::strerror(errno)};
  return sig.prehashed ? check_prehashed(f.fd, sig, key) : check_legacy(f.fd, sig, key);
}

bool trusted_comment_names(const std::string& comment, const std::string& version, const std::string& platform) {
  // Exactly one of each, so a comment cannot name two versions and pass for either.
  int versions = 0, platforms = 0;
  bool v = false, p = false;
  std::istringstream in(comment);
  for (std::string token; in >> token;) {
    // A later token overwrites v, so the count is what rejects a repeat: for 1.2.0, "version:1.1.0
    // version:1.2.0" leaves v true but versions at 2.
    if (starts_with(token, "version:")) ++versions, v = token == "version:" + version;
    if (starts_with(token, "platform:")) ++platforms, p = token == "platform:" + platform;
  }
  return versions == 1 && platforms == 1 && v && p;
}

}  // namespace sv
