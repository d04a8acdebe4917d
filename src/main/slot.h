// A value behind its own mutex. A holder that fails (throws) while holding the lock poisons it:
// every later user gets "poisoned lock: another task failed inside" and the value is not touched.
#pragma once

#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include "framework/result.h"

namespace sv {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Slot {
 public:
  Slot() = default;
  explicit Slot(T initial) : value_(std::move(initial)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Runs fn(T&) under the lock. fn returns a Result<R>; its error passes through unchanged.
  template <class F>
  auto with(F&& fn) -> std::invoke_result_t<F, T&> {
    std::lock_guard<std::mutex> lock(mutex_);
    if (poisoned_) return shell::Error{kPoisonedLock};
    try {
      return fn(value_);
    } catch (const std::exception& e) {
      poisoned_ = true;
      return shell::Error{e.what()};
    } catch (...) {
      poisoned_ = true;
      return shell::Error{"task failed"};
    }
  }

  bool poisoned() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace sv
