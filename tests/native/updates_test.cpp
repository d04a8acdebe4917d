// The updater: version order, minisign signatures (Debian's minisign made the fixtures), the
// check against a feed on 127.0.0.1, staging, and the hand-off of a staged package at start.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "diagnostics_test_support.h"
#include "main/updates/minisign.h"
#include "main/updates/semver.h"
#include "main/updates/update_check.h"
#include "main/updates/updater.h"

namespace sv {
namespace {

namespace fs = std::filesystem;
using sv::testing::TempDir;
using namespace std::chrono_literals;

// SV_TEST_FIXTURES is a string literal set by the build; wrapping it in a path lets / join the
// folder to it.
const fs::path kFixtures = fs::path(SV_TEST_FIXTURES) / "updates";

// Binary mode keeps the bytes as they are on disk, which signatures depend on. A file that cannot
// be opened gives "", not an error, so a missing fixture shows up later as a failed parse or
// comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard alphabet with padding, the form used both inside minisign files and around whole files
// in the feed and the build setting.
std::string base64(const std::string& bytes) {
  // The length macro counts the closing NUL as well: 42 bytes make 56 characters, so 57 are
  // reserved.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Drops that NUL; left in, it would become part of the text and end up inside the key or
  // signature file.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Writes minisign files as minisign does (prehashed), with a key of its own.
struct Signer {
  // The Ed25519 sizes libsodium writes: 32 bytes of public key, 64 of secret key.
  unsigned char pk[32], sk[64];
  // The key id. It goes into both the key file and each signature, so a reader can tell "another
  // key" from "wrong content" before any cryptography.
  std::string id = std::string(8, '\0');
  Signer() {
    // sodium_init answers 0 the first time and 1 when it already ran, which happens as soon as a
    // second Signer is made; only a negative answer is a failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id.data(), id.size());
  }
  // The second line holds 2 bytes of algorithm, 8 of key id and 32 of key: 42 bytes, 56 Base64
  // characters.
  std::string public_key_file() const {
    return "untrusted comment: test key\n" + base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), 32)) +
           "\n";
  }
  // Two signatures are made: one over the data's hash, and one that ties the trusted comment to
  // the first. Both must hold, or the comment could be swapped while the package still verified.
  std::string sign(const std::string& data, const std::string& trusted) const {
    unsigned char digest[64];
    // Unkeyed BLAKE2b with a 64-byte result. The signature covers this digest instead of the data,
    // which is what "ED" below announces; "Ed" would mean the data itself was signed.
    crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, digest, 64, sk);
    std::string s(reinterpret_cast<char*>(sig), 64);
    // Raw signature bytes followed by the comment's text alone: neither the "trusted comment: "
    // prefix nor the line end is covered.
    std::string signed_comment = s + trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), sk);
    // Four lines, in fixed order. The first comment is covered by neither signature; the second
    // line decodes to 2 + 8 + 64 = 74 bytes.
    return "untrusted comment: test\n" + base64("ED" + id + s) + "\ntrusted comment: " + trusted + "\n" +
           base64(std::string(reinterpret_cast<char*>(global), 64)) + "\n";
  }
};

TEST(SemVer, OrderOfPrecedence) {
  // Each entry is lower than the next. The list holds the pairs that a plain text comparison gets
  // wrong, such as beta.2 before beta.11 and 1.5.16 before 1.10.0, and puts pre-releases before
  // their release.
  const std::vector<std::string> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",       "1.5.9",         "1.5.15",           "1.5.16",     "1.10.0",       "2.0.0"};
  // 13 entries give 12 neighbouring pairs, each compared both ways round so that the sign has to
  // flip.
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(compare_semver(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0);
  }
  // Build metadata after "+" has no part in the order, so these two are equal and not merely
  // close.
  EXPECT_EQ(compare_semver(*parse_semver("1.5.15+build.3"), *parse_semver("1.5.15")), 0);
  // A version also becomes a folder and file name when a package is staged, so path characters
  // must not parse. Also refused are leading zeros, a "v", spaces, an empty pre-release and a
  // number too large for 64 bits.
  for (const char* bad : {"", "1.5", "1.5.15.1", "01.5.15", "1.5.x", "v1.5.16", "1.5.16-", "1.5.16-01", "../1.5.16",
                          "1.5.16/x", " 1.5.16", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
  EXPECT_TRUE(is_newer_version("1.5.16", "1.5.15"));
  EXPECT_FALSE(is_newer_version("1.5.15", "1.5.15"));
  // A pre-release of the running version is older than it, so it is not offered.
  EXPECT_FALSE(is_newer_version("1.5.16-rc.1", "1.5.16"));
  // Text that does not parse counts as not newer; the caller gets false, not an error.
  EXPECT_FALSE(is_newer_version("garbage", "1.5.15"));
}

TEST(Minisign, FilesMadeByMinisign) {
  auto key = parse_minisign_key(read_file(kFixtures / "minisign.pub"));
  ASSERT_TRUE(key) << key.error();
  const fs::path package = kFixtures / "package.bin";
  // The two signature forms for one package: the first signs the file's hash, the legacy one the
  // file's bytes. Both must verify with the same key.
  for (const char* name : {"package.bin.minisig", "package.bin.legacy.minisig"}) {
    auto sig = parse_minisign_signature(read_file(kFixtures / name));
    ASSERT_TRUE(sig) << name << ": " << sig.error();
    // Only the first name is prehashed, so this also checks that the parser tells the forms apart.
    EXPECT_EQ(sig.value().prehashed, std::string(name) == "package.bin.minisig");
    EXPECT_TRUE(verify_minisign_file(package, sig.value(), key.value())) << name;
    EXPECT_TRUE(trusted_comment_names(sig.value().trusted_comment, "1.5.16", "linux-x86_64"));
  }
  // The key as the build setting carries it (the file in Base64) and as its bare line.
  const std::string file = read_file(kFixtures / "minisign.pub");
  EXPECT_TRUE(parse_minisign_key(base64(file)));
  // Cuts the comment line off, leaving the key line and its line end.
  EXPECT_TRUE(parse_minisign_key(file.substr(file.find('\n') + 1)));
}

TEST(Minisign, RefusesWhatDoesNotMatch) {
  TempDir dir;
  const auto key = parse_minisign_key(read_file(kFixtures / "minisign.pub")).value();
  const std::string sig_text = read_file(kFixtures / "package.bin.minisig");
  const fs::path tampered = dir.path() / "tampered.bin";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // file is verified.
  std::ofstream(tampered) << "scrollvane test package!\n";

  // Has its own key pair and its own random id, so the refusal can name the key and need not blame
  // the file.
  Signer other;
  const auto other_key = parse_minisign_key(other.public_key_file()).value();
  auto sig = parse_minisign_signature(sig_text).value();
  EXPECT_EQ(verify_minisign_file(kFixtures / "package.bin", sig, other_key).error(),
            "the update was signed with another key");
  EXPECT_EQ(verify_minisign_file(tampered, sig, key).error(), "the update's signature does not match its file");
  // The legacy form takes the file's bytes instead of their hash, so the mismatch is checked for
  // it separately.
  auto legacy = parse_minisign_signature(read_file(kFixtures / "package.bin.legacy.minisig")).value();
  EXPECT_EQ(verify_minisign_file(tampered, legacy, key).error(), "the update's signature does not match its file");

  // A trusted comment changed after signing (to claim another version).
  auto relabelled = sig;
  // Only the parsed comment changes. The package signature still fits the file, so the second
  // signature alone can catch this.
  relabelled.trusted_comment = "timestamp:1765000000 version:9.9.9 platform:linux-x86_64";
  EXPECT_EQ(verify_minisign_file(kFixtures / "package.bin", relabelled, key).error(),
            "the update's trusted comment does not match its signature");

  // The four lines are in place but their contents are not Base64, so the layout alone must not be
  // enough.
  EXPECT_FALSE(parse_minisign_signature("untrusted comment: x\n%%%\ntrusted comment: y\nzzz\n"));
  EXPECT_FALSE(parse_minisign_signature(""));
  EXPECT_FALSE(parse_minisign_key("RWQ-not-base64"));
  // Exactly the 42 bytes of a real key, but starting with "xx" where the algorithm "Ed" belongs:
  // length alone does not make a key.
  EXPECT_FALSE(parse_minisign_key(base64(std::string(42, 'x'))));

  struct Case {
    const char* comment;
    bool names;
  };
  // Version and platform must both be present and match as whole words, so 1.5.160 does not pass
  // for 1.5.16. Unrelated words such as the timestamp are passed over, and a second version word
  // spoils the comment even when the first one matches.
  for (Case c :
       {Case{"timestamp:1 version:1.5.16 platform:linux-x86_64", true},
        Case{"version:1.5.16 platform:linux-x86_64", true}, Case{"version:1.5.15 platform:linux-x86_64", false},
        Case{"version:1.5.16 platform:windows-x86_64", false}, Case{"version:1.5.16", false},
        Case{"timestamp:1 file:scrollvane.deb", false},
        Case{"version:1.5.16 version:1.5.17 platform:linux-x86_64", false},
        Case{"version:1.5.160 platform:linux-x86_64", false}})
    EXPECT_EQ(trusted_comment_names(c.comment, "1.5.16", "linux-x86_64"), c.names) << c.comment;
}

// ---- the check against a feed on this machine

class Feed {
 public:
  Feed() {
    // Bound before the thread starts, so port_ is fixed and url() works once the constructor
    // returns. The system picks a free port, which lets tests run side by side.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be lost, and the loop would never end.
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Feed() {
    // Stop comes first: join waits for the listening loop, which would otherwise go on, and
    // destroying a thread that was not joined ends the program.
    server_.stop();
    thread_.join();
  }
  // The server is already listening when tests add their routes, so a test registers them before
  // it sends its first request.
  httplib::Server& server() { return server_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// One release world per test: an empty data folder, a fresh key, a feed and a package. Nothing is
// published until release() and serve_package() are called, so a test can leave either out or
// replace it.
struct Fixture {
  TempDir data;
  Signer signer;
  Feed feed;
  // 300003 bytes with an ending unlike the rest, so a copy that is cut short or loses its tail
  // compares unequal.
  std::string package = std::string(300000, 'p') + "end";
  // Atomic because the server's threads count while the test's thread reads.
  std::atomic<int> downloads{0};

  UpdateConfig config() {
    UpdateConfig c;
    c.endpoint = feed.url("/latest.json");
    c.public_key = base64(signer.public_key_file());
    c.running_version = "1.5.15";
    c.updates_dir = data.path() / "updates";
    c.user_agent = "test-updater";
    return c;
  }
  // Signs the package's current bytes under the given version. A version other than the released
  // one gives a signature that is valid but belongs to another release.
  std::string signature(const std::string& version = "1.5.16") {
    return base64(signer.sign(package, "timestamp:1 version:" + version + " platform:linux-x86_64"));
  }
  // Publishes what it is given without checking it, so version, address and signature can be made
  // to disagree.
  void release(const std::string& version, const std::string& url, const std::string& sig) {
    Json j = {{"version", version},
              {"notes", "n"},
              {"pub_date", "2026-12-01T00:00:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", sig}}}}}};
    // The body is turned into text now and kept in the handler, so later changes to the fixture do
    // not reach a published release.
    feed.server().Get("/latest.json", [body = j.dump()](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
  }
  void serve_package() {
    feed.server().Get("/pkg.deb", [this](const httplib::Request&, httplib::Response& res) {
      // Counted when the request arrives, so a download that the client then gives up on counts
      // too.
      ++downloads;
      res.set_content(package, "application/octet-stream");
    });
  }
  // Where a staged package of `version` is kept.
  fs::path staged(const std::string& version) {
    return data.path() / "updates" / version / ("scrollvane-" + version + ".deb");
  }
  // Names directly under the updates folder, sorted because directory order is unspecified. With
  // the error code given, a folder that does not exist reads as empty, so tests can ask for
  // "nothing left" in both situations.
  std::vector<std::string> updates_entries() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data.path() / "updates", ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(UpdateCheck, StagesANewerSignedPackageByteForByte) {
  Fixture f;
  f.release("1.5.16", f.feed.url("/pkg.deb"), f.signature());
  f.serve_package();
  auto outcome = run_update_check(f.config());
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome.value(), std::optional<std::string>("1.5.16"));
  EXPECT_EQ(update_outcome_line(outcome), "[updater] 1.5.16 staged; applies on next launch");
  ASSERT_TRUE(fs::is_regular_file(f.staged("1.5.16")));
  EXPECT_EQ(read_file(f.staged("1.5.16")), f.package);
  // The version's folder is the only entry, so no partial download stays beside it.
  EXPECT_EQ(f.updates_entries(), std::vector<std::string>{"1.5.16"});
}

TEST(UpdateCheck, UpToDateAnswersNothingAndDownloadsNothing) {
  // The running version itself, an older one, and a pre-release of the running one.
  for (const char* version : {"1.5.15", "1.5.14", "1.5.15-rc.1"}) {
    Fixture f;
    f.config();
    f.release(version, f.feed.url("/pkg.deb"), f.signature(version));
    f.serve_package();
    auto outcome = run_update_check(f.config());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(outcome.value()) << version;
    // The package is on offer and properly signed, so zero requests shows that the version decides
    // before anything is fetched.
    EXPECT_EQ(f.downloads, 0);
    EXPECT_EQ(update_outcome_line(outcome), "[updater] up to date");
  }
  Fixture f;
  // 204 carries no release at all, and counts as up to date, not as a broken feed.
  f.feed.server().Get("/latest.json", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  auto outcome = run_update_check(f.config());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome.value());
}

TEST(UpdateCheck, FailuresAreTextsAndStageNothing) {
  // arrange sets up the feed, then limit alters the config made from it. The error is a beginning
  // only, so texts that end in a system message or a port can still be listed.
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
    std::function<void(UpdateConfig&)> limit;
    std::string error;  // the start of the error text
  };
  // Makes an arrange function that answers with a fixed body. Both lambdas hold copies, because
  // they run after feed_body's own arguments are gone.
  auto feed_body = [](std::string body, int status = 200) {
    return [body, status](Fixture& f) {
      f.feed.server().Get("/latest.json", [body, status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, "application/json");
      });
    };
  };
  const std::vector<Case> cases = {
      {"feed 404", feed_body("{}", 404), {}, "the update feed answered with status 404"},
      {"not JSON", feed_body("<html>"), {}, "the update feed's answer is not a release"},
      {"no version", feed_body(R"({"url":"x","signature":"y"})"), {}, "the update feed's release has no valid version"},
      {"no url",
       feed_body(R"({"version":"1.5.16","platforms":{"linux-x86_64":{"signature":"c2ln"}}})"),
       {},
       "the release has no download address or signature for linux-x86_64"},
      {"another platform only",
       feed_body(R"({"version":"1.5.16","platforms":{"windows-x86_64":{"url":"https://x/y","signature":"c2ln"}}})"),
       {},
       "the release has no download address or signature"},
      {"download 404",
       [](Fixture& f) { f.release("1.5.16", f.feed.url("/missing.deb"), f.signature()); },
       {},
       "Download request failed with status: 404"},
      {"signed by another key",
       [](Fixture& f) {
         // Signs the right bytes with the right version and platform, so the key is the only thing
         // wrong.
         Signer other;
         f.release("1.5.16", f.feed.url("/pkg.deb"),
                   base64(other.sign(f.package, "version:1.5.16 platform:linux-x86_64")));
         f.serve_package();
       },
       {},
       "the update was signed with another key"},
      {"old package offered as new",
       [](Fixture& f) {
         // Key and bytes are right and only the signed version is older: the feed's claim of
         // 1.5.16 must not outweigh what was signed.
         f.release("1.5.16", f.feed.url("/pkg.deb"), f.signature("1.5.14"));
         f.serve_package();
       },
       {},
       "the update's signature is not for version 1.5.16 on linux-x86_64"},
      {"signature not Base64",
       [](Fixture& f) {
         // The feed carries the whole signature file in Base64, and "%" is not in that alphabet.
         f.release("1.5.16", f.feed.url("/pkg.deb"), "%%%");
         f.serve_package();
       },
       {},
       "the update signature is not Base64 text"},
      {"download over http elsewhere",
       [](Fixture& f) { f.release("1.5.16", "http://updates.example/pkg.deb", f.signature()); },
       {},
       "the update address must begin with https://"},
      {"redirect to http elsewhere",
       [](Fixture& f) {
         // The first address is acceptable and only its redirect is not, so the https rule has to
         // be applied again to the target.
         f.release("1.5.16", f.feed.url("/moved.deb"), f.signature());
         f.feed.server().Get("/moved.deb", [](const httplib::Request&, httplib::Response& res) {
           res.set_redirect("http://updates.example/pkg.deb");
         });
       },
       {},
       "the update address must begin with https://"},
      {"package over the cap",
       [](Fixture& f) {
         // The package's 300003 bytes exceed the cap of 1000. The message counts in whole MiB,
         // which makes 1000 bytes read as 0.
         f.release("1.5.16", f.feed.url("/pkg.deb"), f.signature());
         f.serve_package();
       },
       [](UpdateConfig& c) { c.limits.max_package = 1000; }, "the update is larger than 0 MiB"},
      {"feed over the cap", feed_body(std::string(5000, ' ') + "{}"), [](UpdateConfig& c) { c.limits.max_feed = 1000; },
       "the update feed's answer is too large"},
      {"body shorter than its Content-Length",
       [](Fixture& f) {
         f.release("1.5.16", f.feed.url("/short.deb"), f.signature());
         f.feed.server().Get("/short.deb", [](const httplib::Request&, httplib::Response& res) {
           // The full length is promised in the header, which is how the client can tell that 1000
           // bytes of 100000 are not the whole file.
           res.set_content_provider(100000, "application/octet-stream",
                                    [](size_t offset, size_t, httplib::DataSink& sink) {
                                      if (offset > 0) return false;  // hang up after the first piece
                                      std::string piece(1000, 'p');
                                      sink.write(piece.data(), piece.size());
                                      return true;
                                    });
         });
       },
       {},
       "the update's download failed: "},
      {"stalled download",
       [](Fixture& f) {
         f.release("1.5.16", f.feed.url("/stall.deb"), f.signature());
         f.feed.server().Get("/stall.deb", [](const httplib::Request&, httplib::Response& res) {
           // One byte goes out at offset 0 and the offset then stays at 1, so the provider keeps
           // returning true and the connection stays open without data. The 1 s stall limit is
           // what has to end it.
           res.set_content_provider(100000, "application/octet-stream",
                                    [](size_t offset, size_t, httplib::DataSink& sink) {
                                      if (offset == 0) sink.write("p", 1);
                                      // Keeps the server from calling back in a tight loop while
                                      // nothing is sent.
                                      std::this_thread::sleep_for(200ms);
                                      return offset < 10;  // a byte, then almost nothing
                                    });
         });
       },
       [](UpdateConfig& c) { c.limits.stall = 1s; }, "the update's download failed: "},
      {"feed unreachable", [](Fixture&) {}, [](UpdateConfig& c) { c.endpoint = "http://127.0.0.1:9/latest.json"; },
       "could not reach the update feed: "},
      {"feed without scheme", [](Fixture&) {}, [](UpdateConfig& c) { c.endpoint = "updates.example/latest.json"; },
       "the update address is not valid: "},
      {"feed over http elsewhere", [](Fixture&) {},
       [](UpdateConfig& c) { c.endpoint = "http://updates.example/latest.json"; },
       "the update address must begin with https://"},
      // The check runs without a data folder; only a newer version cannot be kept.
      {"no data folder",
       [](Fixture& f) {
         f.release("1.5.16", f.feed.url("/pkg.deb"), f.signature());
         f.serve_package();
       },
       [](UpdateConfig& c) { c.updates_dir.clear(); },
       "Version 1.5.16 is available, but the download cannot be kept: the system names no data folder for this "
       "program"},
  };
  for (const Case& c : cases) {
    // A new feed and folder for each case, so leftovers found at the end belong to this case
    // alone.
    Fixture f;
    c.arrange(f);
    UpdateConfig config = f.config();
    // Cases written with {} have an empty function here, and calling one would throw.
    if (c.limit) c.limit(config);
    auto outcome = run_update_check(config);
    ASSERT_FALSE(outcome) << c.name;
    // rfind from position 0 can match only at the start, so 0 means "begins with".
    EXPECT_EQ(outcome.error().rfind(c.error, 0), 0u) << c.name << ": " << outcome.error();
    EXPECT_EQ(update_outcome_line(outcome), "[updater] skipped: " + outcome.error());
    // Whatever the failure, the updates folder must end up empty or absent; each leftover is
    // reported by name.
    for (const std::string& left : f.updates_entries()) ADD_FAILURE() << c.name << " left " << left;
  }
}

TEST(UpdateCheck, WithoutADataFolderTheCheckStillSaysUpToDate) {
  Fixture f;
  f.release("1.5.15", f.feed.url("/pkg.deb"), f.signature("1.5.15"));
  UpdateConfig config = f.config();
  // An empty path stands for "no data folder". It matters only once there is something to keep,
  // and 1.5.15 is already running.
  config.updates_dir.clear();
  auto outcome = run_update_check(config);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome.value());
  // A folder that cannot be made names itself and why.
  Fixture g;
  g.release("1.5.16", g.feed.url("/pkg.deb"), g.signature());
  g.serve_package();
  // A plain file where a parent folder is needed: creating "updates" below it fails with the
  // system's "Not a directory".
  std::ofstream(g.data.path() / "blocked") << "x";
  UpdateConfig blocked = g.config();
  blocked.updates_dir = g.data.path() / "blocked" / "updates";
  EXPECT_EQ(run_update_check(blocked).error(),
            "Version 1.5.16 is available, but the download cannot be kept: the folder " + blocked.updates_dir.string() +
                " cannot be made (Not a directory)");
  // The folder is tried before the download, so a package that could not be kept is not fetched.
  EXPECT_EQ(g.downloads, 0);
}

// Four checks share one updates folder. Each must report the version as staged, whichever of them
// put it there.
TEST(UpdateCheck, TwoChecksAtOnceStageOneCopy) {
  Fixture f;
  f.release("1.5.16", f.feed.url("/pkg.deb"), f.signature());
  f.serve_package();
  // Starts as errors, so a check that stored no result fails below. The size is fixed here because
  // the threads hold references to the elements.
  std::vector<shell::Result<std::optional<std::string>>> outcomes(4, shell::Error{"not run"});
  std::vector<std::thread> checks;
  for (auto& o : outcomes) checks.emplace_back([&f, &o] { o = run_update_check(f.config()); });
  // The results may be read only after this; until then the threads are still writing them.
  for (auto& t : checks) t.join();
  for (auto& o : outcomes) {
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o.value(), std::optional<std::string>("1.5.16"));
  }
  EXPECT_EQ(f.updates_entries(), std::vector<std::string>{"1.5.16"});
  EXPECT_EQ(read_file(f.staged("1.5.16")), f.package);
}

// ---- at the next start

struct HandOff {
  // Stands in for the system's opener and the log, recording what the hand-off asks for in order.
  std::vector<fs::path> opened;
  std::vector<std::string> lines;
  // When false, opening a file fails while opening a folder still works, like a system with a file
  // manager but no package installer.
  bool open_works = true;
  void run(const UpdateConfig& c) {
    hand_off_staged_update(
        c,
        [this](const fs::path& p) {
          // Recorded before the answer is given, so failed attempts are listed too.
          opened.push_back(p);
          return open_works || fs::is_directory(p);
        },
        [this](const std::string& l) { lines.push_back(l); });
  }
};

TEST(UpdateHandOff, NewerStagedPackageGoesToTheInstallerOnce) {
  Fixture f;
  f.release("1.5.16", f.feed.url("/pkg.deb"), f.signature());
  f.serve_package();
  ASSERT_TRUE(run_update_check(f.config()));
  fs::create_directories(f.data.path() / "updates" / "1.5.15");  // the running version: removed
  // A name that does not parse as a version is cleared away as well: the entries checked below no
  // longer include it.
  fs::create_directories(f.data.path() / "updates" / "not-a-version");

  HandOff h;
  h.run(f.config());
  ASSERT_EQ(h.opened, std::vector<fs::path>{f.staged("1.5.16")});
  EXPECT_EQ(h.lines, std::vector<std::string>{"[updater] 1.5.16 handed to the system installer"});
  EXPECT_EQ(f.updates_entries(), std::vector<std::string>{"1.5.16"});

  // Both the recorder and the config are new, so the memory of the first hand-off has to come from
  // what is stored, not from them.
  HandOff again;  // a start before the installer ran: not handed twice
  again.run(f.config());
  EXPECT_TRUE(again.opened.empty());

  UpdateConfig installed = f.config();  // once the new version runs, its package goes
  installed.running_version = "1.5.16";
  HandOff after;
  after.run(installed);
  EXPECT_TRUE(after.opened.empty());
  EXPECT_TRUE(f.updates_entries().empty());
}

TEST(UpdateHandOff, ATamperedPackageIsRemovedAndAFailedOpenShowsTheFolder) {
  Fixture f;
  f.release("1.5.16", f.feed.url("/pkg.deb"), f.signature());
  f.serve_package();
  ASSERT_TRUE(run_update_check(f.config()));
  // Changed after the check had accepted it, so only a second verification at the hand-off can
  // notice.
  std::ofstream(f.staged("1.5.16"), std::ios::app) << "x";
  HandOff h;
  h.run(f.config());
  EXPECT_TRUE(h.opened.empty());
  EXPECT_EQ(h.lines, std::vector<std::string>{
                         "[updater] staged 1.5.16 removed: the update's signature does not match its file"});
  // The version's folder goes along with the file, which lets the next check stage the same
  // version afresh.
  EXPECT_TRUE(f.updates_entries().empty());

  ASSERT_TRUE(run_update_check(f.config()));
  HandOff no_installer;
  no_installer.open_works = false;
  no_installer.run(f.config());
  // First the package, which fails to open, then its folder, so that the user can still reach the
  // file.
  ASSERT_EQ(no_installer.opened.size(), 2u);
  EXPECT_EQ(no_installer.opened[1], f.data.path() / "updates" / "1.5.16");
}

}  // namespace
}  // namespace sv
