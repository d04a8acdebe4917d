// The web service without its HTTP server: one request in, one answer out. Owns the store, the
// settings and the attempt limits; `handle` may be called from any number of threads at once.
#pragma once

#include <filesystem>
#include <memory>

#include "service/context.h"

namespace sv::service {

class Service {
 public:
  static Result<std::unique_ptr<Service>> open(const std::filesystem::path& data_folder, Config config = {});

  Answer handle(const Request& req);

 private:
  Service(std::unique_ptr<Store> store, Config config);
  Answer route(Context& ctx, const Request& req);

  std::unique_ptr<Store> store_;
  Config config_;
  RateLimit email_failures_;
  RateLimit client_attempts_;
};

// What the answer for an unknown path or a refused method says, for requests that never reached
// `handle` (the server's own refusals: a body over the limit, a malformed request).
Answer refusal_answer(int status, const std::string& path);

}  // namespace sv::service
