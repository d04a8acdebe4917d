// A credential store scripted by the test: what it holds, and which operation fails with which text.
#pragma once

#include <optional>
#include <string>

#include "main/account/credential_store.h"

namespace sv {

struct FakeCredentialStore final : CredentialStore {
  std::optional<std::string> secret;
  std::string read_error;  // e.g. a locked or unreachable store
  std::string write_error;
  std::string remove_error;
  int writes = 0;
  int removes = 0;

  shell::Result<std::optional<std::string>> read() override {
    if (!read_error.empty()) return shell::Error{read_error};
    return secret;
  }
  shell::Status write(const std::string& value) override {
    ++writes;
    if (!write_error.empty()) return shell::Error{write_error};
    secret = value;
    return shell::ok_status();
  }
  shell::Status remove() override {
    ++removes;
    if (!remove_error.empty()) return shell::Error{remove_error};
    secret.reset();
    return shell::ok_status();
  }
};

}  // namespace sv
