// The web front end compiled into the program: Brotli-compressed bodies in one blob, looked up by
// path, served byte-identical to the files they came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AssetEntry {
  const char* key;           // "/index.html"; entries are sorted by key (byte order)
  const char* content_type;  // by extension
  std::uint32_t offset;      // of the compressed body in the blob (shared by identical files)
  std::uint32_t length;      // compressed length
  std::uint32_t size;        // original length
};

struct PageDigest {
  const char* page;    // "/index.html"
  const char* digest;  // "'sha256-…'" of one inline script element of that page
};

struct EmbeddedAssets {
  const AssetEntry* entries;
  std::size_t count;
  const unsigned char* blob;
  std::size_t blob_size;
  const char* const* script_digests;  // one per script file
  std::size_t script_digest_count;
  const PageDigest* page_digests;
  std::size_t page_digest_count;
};

// The table generated from dist/ at build time.
const EmbeddedAssets& embedded_assets();

struct Asset {
  std::string key;  // the key actually served (index.html for unknown paths)
  std::string content_type;
  std::string body;  // decompressed bytes
};

class AssetStore {
 public:
  explicit AssetStore(const EmbeddedAssets& assets) : assets_(assets) {}

  // The asset for a URL path; the query and fragment are ignored. Unknown paths get index.html.
  std::optional<Asset> serve(std::string_view url_path) const;
  const AssetEntry* find(std::string_view key) const;
  std::optional<std::string> read(const AssetEntry& entry) const;

  // The script-src digests for one page: every script file, then the page's own inline scripts.
  std::vector<std::string> script_digests_for(std::string_view page_key) const;

 private:
  const EmbeddedAssets& assets_;
};

// Puts a content security policy <meta> element first in the document's head.
std::string insert_policy(std::string_view html, std::string_view policy);

}  // namespace shell
