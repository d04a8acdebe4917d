/*
 * Finds, downloads, verifies and stages an update, and separately hands a staged one to the
 * system. run_update_check asks the feed, downloads into a temporary file, checks it against the
 * configured key and renames it with its signature into a folder named after the version.
 * hand_off_staged_update works from what lies in updates_dir: a leading dot marks unfinished work,
 * a version name a finished staging, and a marker inside that folder a package already handed
 * over. It verifies the package again before opening it, since the files have lain on disk in
 * between.
 */
#include "main/updates/update_check.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>

#include "framework/outside_json.h"
#include "main/http_client.h"
#include "main/updates/minisign.h"
#include "main/updates/semver.h"

namespace sv {
namespace fs = std::filesystem;
namespace {

using Json = shell::Json;

constexpr const char* kHandedMarker = ".handed";
// Serves as a code as well as a text: the callers of get compare the error with it and put their
// own message in its place.
constexpr const char* kTooLarge = "too large";

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- one GET with the updater's rules: every address (redirects too) https or this machine,
// limits on time and size

// The answer's status, its body kept in `body` or written to `body_fd`. A failure of the transfer
// itself is worded `failed` + the reason; a body over `cap` is kTooLarge.
shell::Result<long> get(const UpdateConfig& config, const std::string& url, const char* accept, uint64_t cap,
                        const std::string& failed, std::string* body, int body_fd = -1) {
  if (auto ok = check_update_url(url); !ok) return shell::Error{ok.error()};
  HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", accept}};
  request.user_agent = config.user_agent;
  request.connect_timeout = config.limits.connect;
  request.idle_timeout = config.limits.stall;
  // size_t may be narrower than the 64-bit cap; taking the smaller value keeps a large cap from
  // wrapping round to a small one.
  request.max_body = static_cast<size_t>(std::min<uint64_t>(cap, SIZE_MAX));
  request.follow_redirects = true;
  request.max_redirects = config.limits.max_redirects;
  request.allow_redirect = check_update_url;
  request.decode_content = false;  // the signature is over the bytes as served
  request.body_fd = body_fd;
  request.texts.too_large = kTooLarge;
  request.texts.failed = failed;
  request.texts.write_failed = "cannot write the update: ";
  auto answer = send_http(request);
  if (!answer) return shell::Error{answer.error()};
  if (body) *body = std::move(answer.value().body);
  // The status is passed on unjudged; ask_feed and download decide which numbers they accept.
  return answer.value().status;
}

// ---- the feed

struct Release {
  std::string version, url, signature;
};

// A missing member and one that is not a string both give empty text, so read_release has a single
// case to test.
std::string text_member(const Json& o, const char* name) {
  auto it = o.find(name);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

shell::Result<Release> read_release(const std::string& body, const std::string& platform) {
  auto parsed = shell::parse_outside_json(body);
  if (!parsed || !parsed.value().is_object()) return shell::Error{"the update feed's answer is not a release"};
  const Json& o = parsed.value();
  Release r{text_member(o, "version"), text_member(o, "url"), text_member(o, "signature")};
  // The platform's entry replaces the top-level address and signature one by one, and only with
  // text that is not empty. Without such an entry the top-level values stay.
  if (auto p = o.find("platforms"); p != o.end() && p->is_object()) {
    if (auto mine = p->find(platform); mine != p->end() && mine->is_object()) {
      if (std::string u = text_member(*mine, "url"); !u.empty()) r.url = u;
      if (std::string s = text_member(*mine, "signature"); !s.empty()) r.signature = s;
    }
  }
  // The version later names a folder and a file. One that parses holds only letters, digits, dots,
  // dashes and plus signs, so it cannot bring in a slash.
  if (!parse_semver(r.version)) return shell::Error{"the update feed's release has no valid version"};
  if (r.url.empty() || r.signature.empty())
    return shell::Error{"the release has no download address or signature for " + platform};
  return r;
}

shell::Result<std::optional<Release>> ask_feed(const UpdateConfig& config) {
  std::string body;
  auto status = get(config, config.endpoint, "application/json", config.limits.max_feed,
                    "could not reach the update feed: ", &body);
  if (!status) {
    if (status.error() == kTooLarge) return shell::Error{"the update feed's answer is too large"};
    return shell::Error{status.error()};
  }
  // 204 is a success without a release, told apart from an error by the empty optional.
  if (status.value() == 204) return std::optional<Release>();
  if (status.value() < 200 || status.value() > 299)
    return shell::Error{"the update feed answered with status " + std::to_string(status.value())};
  auto release = read_release(body, config.platform);
  if (!release) return shell::Error{release.error()};
  return std::optional<Release>(release.value());
}

// ---- files

struct TempFile {
  fs::path path;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

shell::Status sync_fd(int fd, const char* what) {
  if (::fsync(fd) != 0) return shell::Error{std::string("cannot write the ") + what + ": " + std::strerror(errno)};
  return shell::ok_status();
}

// Used on folders: syncing a folder makes the names created or renamed in it last through a power
// loss, which syncing the files alone does not promise.
shell::Status sync_path(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return shell::Error{std::string("cannot write the update: ") + std::strerror(errno)};
  auto st = sync_fd(fd, "update");
  ::close(fd);
  return st;
}

shell::Status write_all(int fd, const char* data, size_t n) {
  // write may take fewer bytes than it was given, so the loop goes on from where it stopped.
  while (n) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return shell::Error{std::string("cannot write the update: ") + std::strerror(errno)};
    data += w;
    n -= size_t(w);
  }
  return shell::ok_status();
}

// stage and hand_off_staged_update both build the name here, so a package can be found again from
// its version alone.
std::string package_name(const std::string& version) { return "scrollvane-" + version + ".deb"; }

shell::Status download(const UpdateConfig& config, const std::string& url, TempFile& file) {
  // Inside updates_dir, so that the later rename stays on one file system, and with a leading dot,
  // so that the hand-off takes it for unfinished work. mkostemp writes the real name over the X's,
  // which is why the string must be modifiable.
  std::string template_path = (config.updates_dir / ".download-XXXXXX").string();
  file.fd = ::mkostemp(template_path.data(), O_CLOEXEC);
  if (file.fd < 0) return shell::Error{std::string("cannot write the update: ") + std::strerror(errno)};
  // Set only once the file exists, so the destructor never unlinks the bare template name.
  file.path = template_path;
  auto status = get(config, url, "application/octet-stream", config.limits.max_package,
                    "the update's download failed: ", nullptr, file.fd);
  if (!status) {
    if (status.error() == kTooLarge)
      return shell::Error{"the update is larger than " + std::to_string(config.limits.max_package >> 20) + " MiB"};
    return shell::Error{status.error()};
  }
  // The body of an error answer may already be in the file; the caller's TempFile removes it.
  if (status.value() < 200 || status.value() > 299)
    return shell::Error{"Download request failed with status: " + std::to_string(status.value())};
  // The bytes are synced before stage gives the file its final name, so that after a crash a
  // version's folder does not hold half a package.
  return sync_fd(file.fd, "update");
}

shell::Status verify(const UpdateConfig& config, const fs::path& file, const std::string& signature_text,
                     const std::string& version) {
  auto key = parse_minisign_key(config.public_key);
  if (!key) return shell::Error{key.error()};
  auto sig = parse_minisign_signature(signature_text);
  if (!sig) return shell::Error{sig.error()};
  // A genuine signature may belong to another release or platform; this ties it to the version
  // asked for. The comment itself is still unproven here, and verify_minisign_file below settles
  // that.
  if (!trusted_comment_names(sig.value().trusted_comment, version, config.platform))
    return shell::Error{"the update's signature is not for version " + version + " on " + config.platform};
  return verify_minisign_file(file, sig.value(), key.value());
}

// Moves the verified download and its signature into "<version>/" in one rename. When another
// check staged the same version first, its copy stays and this one is dropped.
shell::Status stage(const UpdateConfig& config, TempFile& file, const std::string& signature_text,
                    const std::string& version) {
  // Package and signature are gathered in a hidden folder first, so the version's folder appears
  // with both or not at all.
  std::string dir_template = (config.updates_dir / ".staging-XXXXXX").string();
  if (!::mkdtemp(dir_template.data()))
    return shell::Error{std::string("cannot stage the update: ") + std::strerror(errno)};
  const fs::path staging = dir_template;
  std::error_code ec;
  auto drop = [&] { fs::remove_all(staging, ec); };
  const fs::path package = staging / package_name(version);
  if (::rename(file.path.c_str(), package.c_str()) != 0) {
    drop();
    return shell::Error{std::string("cannot stage the update: ") + std::strerror(errno)};
  }
  file.path.clear();  // moved
  const fs::path sig_path = staging / (package_name(version) + ".minisig");
  int sfd = ::open(sig_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  shell::Status written = sfd < 0 ? shell::Status(shell::Error{"cannot stage the update"})
                                  : write_all(sfd, signature_text.data(), signature_text.size());
  // Each step runs only if the one before succeeded, so written keeps the first error. Signature
  // and folder entries are synced before the rename that makes them count as staged.
  if (written) written = sync_fd(sfd, "update");
  if (sfd >= 0) ::close(sfd);
  if (written) written = sync_path(staging);
  if (!written) {
    drop();
    return written;
  }
  const fs::path target = config.updates_dir / version;
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    // Saved before drop(), whose file calls can overwrite errno, because the next test depends on
    // it.
    const int err = errno;
    drop();
    if (err == ENOTEMPTY || err == EEXIST) return shell::ok_status();  // staged by a check beside this one
    return shell::Error{std::string("cannot stage the update: ") + std::strerror(err)};
  }
  // The new name is an entry of the parent folder, so that folder is synced last.
  return sync_path(config.updates_dir);
}

// Where downloads are kept: made when missing. The check itself needs no folder.
shell::Status make_updates_dir(const UpdateConfig& config) {
  if (config.updates_dir.empty()) return shell::Error{"the system names no data folder for this program"};
  std::error_code ec;
  fs::create_directories(config.updates_dir, ec);
  if (ec) return shell::Error{"the folder " + config.updates_dir.string() + " cannot be made (" + ec.message() + ")"};
  return shell::ok_status();
}

// Reads at most cap bytes. A file that cannot be opened gives empty text, which the signature
// parser then rejects.
std::string read_text(const fs::path& p, size_t cap) {
  std::ifstream in(p, std::ios::binary);
  std::string s(cap, '\0');
  in.read(s.data(), std::streamsize(cap));
  s.resize(size_t(in.gcount()));
  return s;
}

bool old_enough(const fs::path& p, std::chrono::minutes age) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  // An entry whose time cannot be read counts as not old and is kept.
  return !ec && fs::file_time_type::clock::now() - t > age;
}

}  // namespace

shell::Status check_update_url(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u) return shell::Error{"cannot create a request"};
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return shell::Error{std::string("the update address is not valid: ") + curl_url_strerror(rc)};
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  // Copied before curl_free releases the strings, and lowered because schemes and host names
  // ignore case. A missing scheme becomes empty text and fails the test below.
  const std::string s = scheme ? lower(scheme) : "", hs = host ? lower(host) : "";
  curl_free(scheme);
  curl_free(host);
  if (s == "https" || (s == "http" && is_loopback_host(hs))) return shell::ok_status();
  return shell::Error{"the update address must begin with https://"};
}

shell::Result<std::optional<std::string>> run_update_check(const UpdateConfig& config) {
  if (config.endpoint.empty()) return shell::Error{"no update feed is configured"};
  // Parsed here only so that an unusable key ends the check before a request is sent; verify
  // parses it again.
  if (auto key = parse_minisign_key(config.public_key); !key) return shell::Error{key.error()};
  auto release = ask_feed(config);
  if (!release) return shell::Error{release.error()};
  // No release and one that is not newer give the same empty answer, with nothing downloaded.
  // While 1.5.15 runs, an offered 1.5.15 or 1.5.15-rc.1 stops here.
  if (!release.value() || !is_newer_version(release.value()->version, config.running_version))
    return std::optional<std::string>();
  const Release& r = *release.value();
  // The feed carries the signature file's text in Base64. The decoded text is what gets verified
  // and what is stored beside the package for the hand-off to read.
  auto signature_text = decode_base64(r.signature);
  if (!signature_text) return shell::Error{"the update signature is not Base64 text"};
  if (auto folder = make_updates_dir(config); !folder)
    return shell::Error{"Version " + r.version + " is available, but the download cannot be kept: " + folder.error()};
  TempFile file;
  if (auto st = download(config, r.url, file); !st) return shell::Error{st.error()};
  if (auto st = verify(config, file.path, *signature_text, r.version); !st) return shell::Error{st.error()};
  if (auto st = stage(config, file, *signature_text, r.version); !st) return shell::Error{st.error()};
  return std::optional<std::string>(r.version);
}

// One pass over the folder picks the newest version above the running one and gathers what must
// go; the one picked is then verified and opened at most once.
void hand_off_staged_update(const UpdateConfig& config, const std::function<bool(const fs::path&)>& open,
                            const std::function<void(const std::string&)>& print) {
  std::error_code ec;
  if (!fs::is_directory(config.updates_dir, ec)) return;
  std::optional<SemVer> newest;
  std::string newest_name;
  const auto running = parse_semver(config.running_version);
  // Gathered first and removed after the loop, so the folder does not change under the iterator.
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(config.updates_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind('.', 0) == 0) {
      // Leftovers of a check that was interrupted; a check running now is younger than this.
      if (old_enough(entry.path(), std::chrono::minutes(60))) stale.push_back(entry.path());
      continue;
    }
    auto v = parse_semver(name);
    // Names that are not versions, the running version and older ones all go. When the running
    // version cannot be parsed nothing can be compared, so every entry without a leading dot goes.
    if (!v || !running || compare_semver(*v, *running) <= 0) {
      stale.push_back(entry.path());
      continue;
    }
    // Equal precedence goes as well: with 1.6.0+a already picked, 1.6.0+b is dropped, since build
    // parts do not count.
    if (newest && compare_semver(*v, *newest) <= 0) {
      stale.push_back(entry.path());
      continue;
    }
    // The earlier pick is overtaken: with 1.5.16 picked, meeting 1.6.0 makes 1.5.16 stale.
    if (newest) stale.push_back(config.updates_dir / newest_name);
    newest = v;
    newest_name = name;
  }
  for (const fs::path& p : stale) fs::remove_all(p, ec);
  if (!newest) return;

  const fs::path dir = config.updates_dir / newest_name;
  if (fs::exists(dir / kHandedMarker, ec)) return;  // handed once already
  const fs::path package = dir / package_name(newest_name);
  // The folder's name is passed as the version, so a package lying under another version's name
  // fails the comment check.
  shell::Status ok =
      verify(config, package, read_text(fs::path(package.string() + ".minisig"), 64 * 1024), newest_name);
  if (!ok) {
    // If the folder stayed, stage would find the name taken and keep the bad copy; removing it
    // lets a later check stage this version afresh.
    fs::remove_all(dir, ec);
    print("[updater] staged " + newest_name + " removed: " + ok.error());
    return;
  }
  // Written before open is called, so a hand-over that fails or is cut short is not repeated at
  // the next call. Opening the folder below is then the only fallback.
  std::ofstream(dir / kHandedMarker).put('\n');
  if (open(package)) {
    print("[updater] " + newest_name + " handed to the system installer");
  } else {
    open(dir);
    print("[updater] " + newest_name + " could not be handed to the system installer; its folder was opened");
  }
}

}  // namespace sv
