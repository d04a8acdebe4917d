// Load for bench/service.bench.mjs: `clients` threads, each with its own kept-alive connection to the
// web service on 127.0.0.1, share `requests` requests of one kind and time each one; prints one JSON
// line {"rps", "p50", "p99", "seconds"}. (A client in C++: Node's own HTTP client costs more time per
// 190 KB page than the service does, so it would measure itself.)
// Each client first connects and asks who it is, untimed, and the timed requests start once every
// client has: a connection's setup (and the service's first reader for it) is not a request of the
// kept-alive load being measured.
//
//   service-load PORT KEY OP CLIENTS REQUESTS SIZE [LAST_CURSOR]
//   OP: fill (scripts 0..REQUESTS-1 made), save (each client edits its own scripts, on the revision
//   it holds), pull (a 100-row page from a random cursor below LAST_CURSOR - 100).
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWords = 340;

// The same script text as the benchmark's: 340 words in paragraphs of 40, as rich text.
std::string body_of(long i) {
  static const std::vector<std::string> vocab = {
      "the", "a",    "and", "of", "to", "in",   "we", "our",  "you",   "it",    "is",     "that",   "this",  "for",
      "on",  "with", "as",  "at", "by", "from", "be", "have", "today", "story", "people", "camera", "moment"};
  std::string rich;
  for (int k = 0; k < kWords; ++k) {
    if (k % 40 == 0)
      rich += k ? "</p><p>" : "<p>";
    else
      rich += ' ';
    rich += vocab[(i * 7 + k * 13) % vocab.size()];
  }
  rich += "</p>";
  return nlohmann::json{{"rich", rich}, {"text", nullptr}}.dump();
}

std::string id_of(long i) {
  char id[32];
  std::snprintf(id, sizeof id, "bench-%07ld", i);
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: service-load PORT KEY OP CLIENTS REQUESTS SIZE [LAST_CURSOR]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string key = argv[2];
  const std::string op = argv[3];
  const int clients = std::atoi(argv[4]);
  const long requests = std::atol(argv[5]);
  const long size = std::atol(argv[6]);
  const long last_cursor = argc > 7 ? std::atol(argv[7]) : size;
  const httplib::Headers auth = {{"Authorization", "Bearer " + key}};

  std::atomic<long> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::vector<double> times;
  std::latch connected(clients + 1);
  Clock::time_point t0;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);  // as libcurl and browsers: no wait between head and body
      std::mt19937 random(static_cast<unsigned>(c) * 7919u + 1);
      std::unordered_map<long, long> revisions;  // the scripts this client edits: i % clients == c
      long mine = 0;
      std::vector<double> own;
      if (httplib::Result hello = client.Get("/api/auth/me", auth); !hello || hello->status != 200) {
        std::fprintf(stderr, "%s: the first request failed\n", op.c_str());
        failed = true;
      }
      connected.arrive_and_wait();
      for (long n = next++; n < requests && !failed; n = next++) {
        // The request first; only sending it and reading the answer is timed.
        std::string body;
        std::string route = "/api/scripts";
        long saved_script = -1;
        if (op == "fill") {
          body = nlohmann::json{
              {"id", id_of(n)},
              {"name", "Talk " + std::to_string(n)},
              {"body", body_of(n)},
              {"words", kWords},
              {"folder", n % 3 ? "Folder " + std::to_string(n % 20) : ""},
              {"pinned", false},
              {"base_revision",
               0}}.dump();
        } else if (op == "save") {
          const long count = (size - 1 - c) / clients + 1;
          saved_script = c + clients * (mine++ % count);
          const long revision = revisions.try_emplace(saved_script, 1).first->second;
          body = nlohmann::json{{"id", id_of(saved_script)},
                                {"name", "Talk " + std::to_string(saved_script)},
                                {"body", body_of(saved_script + n + 1)},
                                {"words", kWords},
                                {"folder", ""},
                                {"pinned", false},
                                {"base_revision", revision}}
                     .dump();
        } else {
          const long since = static_cast<long>(random() % static_cast<unsigned long>(std::max(1L, last_cursor - 100)));
          route += "?full=1&limit=100&since=" + std::to_string(since);
        }
        const auto start = Clock::now();
        httplib::Result r =
            body.empty() ? client.Get(route.c_str(), auth) : client.Post(route.c_str(), auth, body, "application/json");
        if (saved_script >= 0 && r && r->status == 200) ++revisions[saved_script];
        own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!r || r->status != 200) {
          std::fprintf(stderr, "%s: %s\n", op.c_str(),
                       r ? (std::to_string(r->status) + " " + r->body).c_str() : httplib::to_string(r.error()).c_str());
          failed = true;
        }
      }
      std::lock_guard lock(mutex);
      times.insert(times.end(), own.begin(), own.end());
    });
  }
  connected.arrive_and_wait();
  t0 = Clock::now();
  for (auto& t : threads) t.join();
  if (failed) return 1;
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::sort(times.begin(), times.end());
  const auto pct = [&](double p) {
    return times[std::min(times.size() - 1, static_cast<std::size_t>(times.size() * p / 100))];
  };
  std::printf("%s\n",
              nlohmann::json{{"rps", times.size() / seconds}, {"p50", pct(50)}, {"p99", pct(99)}, {"seconds", seconds}}
                  .dump()
                  .c_str());
  return 0;
}
