// What every route works with: the store, the settings, the attempt limits and the clock; and the
// account a request acts for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>

#include "service/exchange.h"
#include "service/limits.h"
#include "service/secrets.h"
#include "service/store.h"

namespace sv::service {

inline std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct Config {
  PasswordCost password_cost = interactive_cost();
  std::function<std::int64_t()> now_ms = system_now_ms;
  LimitRule failures_per_email{5, 15 * 60 * 1000};
  LimitRule attempts_per_client{20, 15 * 60 * 1000};
};

struct Account {
  std::string key;  // the account key the pages see
  std::string email;
  std::string name;
};

struct Context {
  Store& store;
  const Config& config;
  RateLimit& email_failures;
  RateLimit& client_attempts;

  std::int64_t now() const { return config.now_ms(); }
};

// A storage failure: written to the service's error output (never a key: the message is SQLite's),
// answered with 500.
inline Answer storage_failure(const std::string& what) {
  std::cerr << "scrollvane-service: storage: " << what << std::endl;
  return error_answer(500, "The service could not read or store this. Try again.");
}

// A millisecond time as the service writes it: 2026-01-02T03:04:05.678Z.
std::string iso_time(std::int64_t ms);

}  // namespace sv::service
