// What the service's tests share: a temporary folder, the service in this process on a free port
// of 127.0.0.1 with a clock the test moves and the cheapest password hashes, and a client.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "service/server.h"
#include "service/service.h"

namespace sv::service::test {

using Json = nlohmann::json;

// Owns a new folder for one test and removes it with its contents at the end. Declare it before
// the LiveService or store that uses it: destruction runs in reverse order, so the user of the
// folder is gone before the folder is.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sv-service-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer and
    // not a literal.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error_code, remove_all reports failure without throwing; an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An answer: status and body parsed as JSON (discarded when it is not JSON).
struct Got {
  // Stays 0 when no answer came, which matches no HTTP status, so a check of the status fails.
  int status = 0;
  std::string text;
  Json json;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

inline Got got_of(const httplib::Result& r) {
  Got g;
  if (!r) return g;
  g.status = r->status;
  g.text = r->body;
  // The last argument turns exceptions off, so an HTML page gives a value for which is_object() is
  // false.
  g.json = Json::parse(r->body, nullptr, false);
  g.headers = r->headers;
  return g;
}

// The service on 127.0.0.1 in this process. `now` is its clock.
class LiveService {
 public:
  explicit LiveService(const std::filesystem::path& data, Config config = test_config()) {
    // The service reads the test's clock through this object. now is declared before service_, so
    // it exists before the service opens and outlives it.
    config.now_ms = [this] { return now.load(); };
    auto opened = Service::open(data, std::move(config));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    service_ = std::move(opened.value());
    // Port 0 lets the system pick a free port, so test programs can run side by side; port() tells
    // which it was.
    auto bound = HttpServer::bind(*service_, {"127.0.0.1", 0}, std::nullopt);
    EXPECT_TRUE(bound) << (bound ? "" : bound.error());
    server_ = std::move(bound.value());
    thread_ = std::thread([this] { server_->run(); });
  }
  ~LiveService() {
    // stop() has to come first, since join() waits for run() to return. The members then go in
    // reverse order, the server before the service it was bound to.
    server_->stop();
    thread_.join();
  }

  static Config test_config() {
    Config c;
    c.password_cost = minimum_cost();
    return c;
  }

  int port() const { return server_->port(); }
  // Every request gets its own client and connection, so several threads can call the helpers at
  // once, as the concurrent saves do.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port());
    c.set_keep_alive(false);
    return c;
  }

  Got get(const std::string& path, const httplib::Headers& headers = {}) const {
    auto c = client();
    return got_of(c.Get(path, headers));
  }
  Got post(const std::string& path, const std::string& body, const httplib::Headers& headers = {}) const {
    auto c = client();
    return got_of(c.Post(path, headers, body, "application/json"));
  }
  Got del(const std::string& path, const httplib::Headers& headers = {}) const {
    auto c = client();
    return got_of(c.Delete(path, headers));
  }

  // A new account and a device key of it.
  std::string sign_up(const std::string& email, const std::string& password = "long enough password") const {
    Got made = post("/api/auth/signup", Json{{"email", email}, {"password", password}, {"consent", true}}.dump());
    EXPECT_EQ(made.status, 201) << made.text;
    return sign_in(email, password);
  }
  std::string sign_in(const std::string& email, const std::string& password = "long enough password") const {
    Got in =
        post("/api/auth/device-login", Json{{"email", email}, {"password", password}, {"label", "Desktop"}}.dump());
    EXPECT_EQ(in.status, 200) << in.text;
    return in.json.value("key", "");
  }
  std::string account_of(const std::string& key) const {
    return get("/api/auth/me", bearer(key)).json["user"].value("accountKey", "");
  }

  static httplib::Headers bearer(const std::string& key) { return {{"Authorization", "Bearer " + key}}; }

  // Atomic because the test moves it while the service may read it from the server's thread. It
  // counts milliseconds.
  std::atomic<std::int64_t> now{1'767'225'600'000};  // 2026-01-01

 private:
  std::unique_ptr<Service> service_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

}  // namespace sv::service::test
