// Minisign signatures checked with libsodium: the prehashed form ("ED", BLAKE2b-512 of the file)
// and the legacy one ("Ed", the file itself), the key id, and the global signature over the
// trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/result.h"

namespace sv {

struct MinisignKey {
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// Standard Base64 (with padding); nothing for text that is not.
std::optional<std::string> decode_base64(const std::string& text);

// A public key: the text of a minisign public-key file, that text in Base64 (as the build setting
// and feeds carry it), or the bare key line.
shell::Result<MinisignKey> parse_minisign_key(const std::string& text);

// A signature: the text of a .minisig file, or that text in Base64.
shell::Result<MinisignSignature> parse_minisign_signature(const std::string& text);

// Checks the file's bytes and the trusted comment against the key. Reads the file in pieces (the
// legacy form maps it), so a large package does not sit in memory.
shell::Status verify_minisign_file(const std::filesystem::path& file, const MinisignSignature& sig,
                                   const MinisignKey& key);

// Whether a trusted comment names this version and platform as "version:{v}" and "platform:{p}".
bool trusted_comment_names(const std::string& comment, const std::string& version, const std::string& platform);

}  // namespace sv
