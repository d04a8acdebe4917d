// Attempt limits: at most `attempts` noted events per key within a sliding window. Sign-in failures
// are counted per address and per client, sign-ups per client. Kept in memory: a restart forgets
// them, which only gives a guesser a fresh window that the service alone can open.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sv::service {

struct LimitRule {
  int attempts;
  std::int64_t window_ms;
};

class RateLimit {
 public:
  explicit RateLimit(LimitRule rule) : rule_(rule) {}

  // Seconds until another attempt is allowed; 0 when it is allowed now.
  std::int64_t retry_after(const std::string& key, std::int64_t now_ms);
  void note(const std::string& key, std::int64_t now_ms);
  void clear(const std::string& key);

 private:
  void prune(std::deque<std::int64_t>& times, std::int64_t now_ms) const;
  void sweep(std::int64_t now_ms);

  LimitRule rule_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<std::int64_t>> events_;
  int notes_since_sweep_ = 0;
};

}  // namespace sv::service
