#include "service/limits.h"

namespace sv::service {

void RateLimit::prune(std::deque<std::int64_t>& times, std::int64_t now_ms) const {
  while (!times.empty() && times.front() <= now_ms - rule_.window_ms) times.pop_front();
}

// Drops keys whose events have all left the window, so that the table stays small.
void RateLimit::sweep(std::int64_t now_ms) {
  for (auto it = events_.begin(); it != events_.end();) {
    prune(it->second, now_ms);
    it = it->second.empty() ? events_.erase(it) : std::next(it);
  }
}

std::int64_t RateLimit::retry_after(const std::string& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto it = events_.find(key);
  if (it == events_.end()) return 0;
  prune(it->second, now_ms);
  if (static_cast<int>(it->second.size()) < rule_.attempts) return 0;
  // Allowed again once the oldest counted event leaves the window; whole seconds, rounded up.
  const std::int64_t wait_ms = it->second.front() + rule_.window_ms - now_ms;
  return wait_ms <= 0 ? 1 : (wait_ms + 999) / 1000;
}

void RateLimit::note(const std::string& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  if (++notes_since_sweep_ >= 1000) {
    notes_since_sweep_ = 0;
    sweep(now_ms);
  }
  auto& times = events_[key];
  prune(times, now_ms);
  times.push_back(now_ms);
  while (static_cast<int>(times.size()) > rule_.attempts) times.pop_front();
}

void RateLimit::clear(const std::string& key) {
  std::lock_guard lock(mutex_);
  events_.erase(key);
}

}  // namespace sv::service
