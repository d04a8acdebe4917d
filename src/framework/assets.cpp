/*
 * Finds a compressed asset by URL path, unpacks it and lists the script digests that belong to a
 * page; a separate function writes a content security policy into HTML. A request goes through
 * serve(), which cleans the path, looks up the entry and decompresses its body anew each time. The
 * store keeps only a reference to the asset table, so the table must outlive it.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace shell {
namespace {

// Cuts at whichever mark comes first: "/a.js?v=2#top" becomes "/a.js".
std::string_view strip_query(std::string_view path) {
  auto cut = path.find_first_of("?#");
  return cut == std::string_view::npos ? path : path.substr(0, cut);
}

// Single quotes pass unchanged, which suits the double-quoted attribute insert_policy builds
// around the text.
std::string escape_attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

const AssetEntry* AssetStore::find(std::string_view key) const {
  const AssetEntry* begin = assets_.entries;
  const AssetEntry* end = assets_.entries + assets_.count;
  // The binary search relies on the table being sorted by key in byte order; an entry out of place
  // could be missed.
  auto it = std::lower_bound(begin, end, key,
                             [](const AssetEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
  return (it != end && std::string_view(it->key) == key) ? it : nullptr;
}

std::optional<std::string> AssetStore::read(const AssetEntry& entry) const {
  // The offset is widened before the addition so that the sum of two 32-bit values cannot wrap on
  // a 64-bit build and slip under the blob size.
  if (std::size_t(entry.offset) + entry.length > assets_.blob_size) return std::nullopt;
  std::string out(entry.size, '\0');
  size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(entry.length, assets_.blob + entry.offset, &decoded,
                                    reinterpret_cast<uint8_t*>(out.data()));
  // A body that unpacks to fewer bytes than the table says is refused as well, not served with
  // trailing zeros.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) return std::nullopt;
  return out;
}

std::optional<Asset> AssetStore::serve(std::string_view url_path) const {
  std::string key(strip_query(url_path));
  if (key.empty() || key == "/") key = "/index.html";
  const AssetEntry* entry = find(key);
  // Only a missing key falls back to the index page; a body that fails to unpack yields nothing.
  if (!entry) entry = find("/index.html");
  if (!entry) return std::nullopt;
  auto body = read(*entry);
  if (!body) return std::nullopt;
  return Asset{entry->key, entry->content_type, std::move(*body)};
}

std::vector<std::string> AssetStore::script_digests_for(std::string_view page_key) const {
  std::vector<std::string> out(assets_.script_digests, assets_.script_digests + assets_.script_digest_count);
  for (std::size_t i = 0; i < assets_.page_digest_count; ++i) {
    if (page_key == assets_.page_digests[i].page) out.emplace_back(assets_.page_digests[i].digest);
  }
  return out;
}

std::string insert_policy(std::string_view html, std::string_view policy) {
  std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escape_attribute(policy) + "\">";
  // Find the opening <head ...> tag; insert right after it so the policy precedes every script.
  std::string lower(html);
  // Lowercasing byte by byte keeps the length, so positions found in the copy hold in the original
  // text.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::size_t pos = lower.find("<head"); pos != std::string::npos; pos = lower.find("<head", pos + 5)) {
    char next = pos + 5 < lower.size() ? lower[pos + 5] : '\0';
    // The character after the name must end it, otherwise "<header>" would match. In "<!doctype
    // html><html><head>" the tag starts at 21 and closes at 26, so the policy goes in at 27.
    if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r') continue;
    auto close = lower.find('>', pos);
    if (close == std::string::npos) break;
    std::string out(html);
    out.insert(close + 1, meta);
    return out;
  }
  // No head element: a policy before everything else still governs the whole document.
  auto doctype_end = lower.rfind("<!doctype", 0) == 0 ? lower.find('>') : std::string::npos;
  std::string out(html);
  // The policy goes after a leading doctype because an element ahead of it would put the browser
  // in quirks mode.
  out.insert(doctype_end == std::string::npos ? 0 : doctype_end + 1, meta);
  return out;
}

}  // namespace shell
