// The embedded front end against the dist/ folder it was made from.
#include "framework/assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "framework/context.h"
#include "main/config/app_config.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as it is on disk. A file that cannot be opened gives an empty
// string, not an error, so it shows up as a mismatch in the caller.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds a Content-Security-Policy source from the exact bytes: SHA-256, Base64 with padding, in
// single quotes. The 32 hash bytes become 44 characters, and the encoded length counts the closing
// zero, so b64 can be appended as a C string.
std::string digest_source(const std::string& text) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(sizeof hash, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

TEST(Assets, EveryFileIsServedByteIdentical) {
  AssetStore store(embedded_assets());
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(SV_DIST_DIR)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // The key is the path below the folder with forward slashes and a leading one, so
    // fonts/Archivo-var.woff2 becomes /fonts/Archivo-var.woff2.
    std::string key = "/" + fs::relative(entry.path(), SV_DIST_DIR).generic_string();
    auto served = store.serve(key);
    ASSERT_TRUE(served.has_value()) << key;
    // An unknown path is answered with /index.html, so having an answer does not prove that the
    // file was found. The key does.
    EXPECT_EQ(served->key, key);
    // Compared as a bool so that a mismatch prints the key and not two whole file bodies.
    EXPECT_TRUE(served->body == read_file(entry.path())) << key;
  }
  // The loop shows that each file on disk is embedded. The equal count shows that nothing else is,
  // such as a file since deleted from the folder.
  EXPECT_EQ(files, embedded_assets().count);
}

TEST(Assets, QueryIgnoredUnknownPathsGetTheWorkspacePage) {
  AssetStore store(embedded_assets());
  auto plain = store.serve("/audio-capture.js");
  auto queried = store.serve("/audio-capture.js?v=2");
  ASSERT_TRUE(plain && queried);
  EXPECT_EQ(plain->body, queried->body);
  EXPECT_EQ(plain->content_type, "text/javascript; charset=utf-8");

  for (const char* path : {"/favicon.ico", "/no/such/file.txt", "/", ""}) {
    auto fallback = store.serve(path);
    ASSERT_TRUE(fallback.has_value()) << path;
    EXPECT_EQ(fallback->key, "/index.html") << path;
  }
  auto font = store.serve("/fonts/Archivo-var.woff2");
  ASSERT_TRUE(font.has_value());
  // A WOFF2 file begins with these four bytes, so the font is served raw and not in some text
  // encoding.
  EXPECT_EQ(font->body.substr(0, 4), "wOF2");
  EXPECT_EQ(font->content_type, "font/woff2");
}

TEST(Assets, IdenticalFilesShareOneStoredBody) {
  const EmbeddedAssets& a = embedded_assets();
  std::set<std::uint32_t> offsets;
  for (std::size_t i = 0; i < a.count; ++i) offsets.insert(a.entries[i].offset);
  // This holds only while the folder contains at least two identical files.
  EXPECT_LT(offsets.size(), a.count);
  std::size_t stored = 0;
  // Adds the length of one entry per offset, and the break keeps shared bodies from counting
  // twice. Bytes in the blob that belong to no entry would make it larger than this sum.
  for (auto offset : offsets) {
    for (std::size_t i = 0; i < a.count; ++i)
      if (a.entries[i].offset == offset) {
        stored += a.entries[i].length;
        break;
      }
  }
  EXPECT_EQ(stored, a.blob_size);
}

TEST(Assets, PolicyAllowsExactlyTheServedScripts) {
  AssetStore store(embedded_assets());
  for (const char* page : {"/index.html", "/overlay.html"}) {
    auto html = store.serve(page);
    ASSERT_TRUE(html.has_value());
    std::vector<std::string> digests = store.script_digests_for(page);
    // Every inline script of the page is allowed by its digest.
    int inline_count = 0;
    const std::string& body = html->body;
    for (auto at = body.find("<script>"); at != std::string::npos; at = body.find("<script>", at + 1)) {
      // The bare tag is 8 characters long. The digest covers all the text between the tags, white
      // space included, as a browser hashes it. Tags with a src attribute do not match the search.
      auto start = at + 8;
      auto end = body.find("</script>", start);
      ASSERT_NE(end, std::string::npos);
      ++inline_count;
      EXPECT_NE(std::find(digests.begin(), digests.end(), digest_source(body.substr(start, end - start))),
                digests.end())
          << page;
    }
    EXPECT_EQ(inline_count, 1) << page;
  }
  // Every script file is allowed by its digest.
  auto digests = store.script_digests_for("/licenses/index.html");
  std::size_t scripts = 0;
  for (const auto& entry : fs::recursive_directory_iterator(SV_DIST_DIR)) {
    if (entry.path().extension() != ".js") continue;
    ++scripts;
    EXPECT_NE(std::find(digests.begin(), digests.end(), digest_source(read_file(entry.path()))), digests.end())
        << entry.path();
  }
  // Each file's digest was found above, so an extra entry, such as one for an inline script, would
  // make the list longer than the number of files.
  EXPECT_EQ(digests.size(), scripts);
}

// A policy in a meta element does not govern what comes before it, so it must precede the first
// script. Its double quotes become &quot; because a bare one would end the content attribute.
TEST(Assets, PolicyIsTheFirstElementOfTheHead) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/a.js\"></script></head>";
  std::string out = insert_policy(html, "script-src 'self' \"x\"");
  EXPECT_EQ(out,
            "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'self' "
            "&quot;x&quot;\"><meta charset=\"utf-8\"><script src=\"/a.js\"></script></head>");
  // A <header> element is not the head.
  std::string tricky = "<html><header></header><head></head>";
  EXPECT_NE(insert_policy(tricky, "p").find("<head><meta"), std::string::npos);
}

TEST(Assets, RenderedPolicyKeepsStylesInlineAndAddsSources) {
  Context c = sv::generated_context();
  std::string policy = render_policy(c.policy, {"'sha256-abc'"}, {"ws://127.0.0.1:5000"});
  EXPECT_NE(policy.find("script-src 'self' 'sha256-abc'"), std::string::npos);
  EXPECT_NE(policy.find("connect-src 'self' wss://voice.scrollvane.example ws://127.0.0.1:5000"), std::string::npos);
  // The semicolon directly after 'unsafe-inline' shows that no digest was added here. Browsers
  // ignore 'unsafe-inline' in a directive that also has a hash, which would block the inline
  // styles.
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("form-action 'none'"), std::string::npos);
}

TEST(Assets, TestRelayOriginOnlyInATestStart) {
  struct Case {
    const char* port;
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"9222", "ws://127.0.0.1:4567", true},
      {nullptr, "ws://127.0.0.1:4567", false},
      {"9222", "ws://10.0.0.1:4567", false},
      {"9222", "ws://127.0.0.1:4567 'unsafe-eval'", false},
      {"9222", "wss://127.0.0.1:", false},
  };
  for (const Case& c : cases) {
    if (c.port) setenv("SCROLLVANE_TEST_DEBUG_PORT", c.port, 1);
    else unsetenv("SCROLLVANE_TEST_DEBUG_PORT");
    setenv("SCROLLVANE_TEST_RELAY_ORIGIN", c.origin, 1);
    std::string policy = render_policy(sv::generated_context().policy, {}, {});
    EXPECT_EQ(policy.find("connect-src 'self' wss://voice.scrollvane.example ws://127.0.0.1:4567;") != std::string::npos,
              c.allowed)
        << c.origin;
    // In the fourth case the origin carries a second source after a space, and no part of that may
    // reach the policy.
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  }
  // The environment belongs to the whole process, so values left here would change the policy in
  // later tests.
  unsetenv("SCROLLVANE_TEST_DEBUG_PORT");
  unsetenv("SCROLLVANE_TEST_RELAY_ORIGIN");
}

}  // namespace
}  // namespace shell
