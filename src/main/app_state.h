// The native state that several commands share; lives from start-up to the end of the process.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "main/http_client.h"
#include "main/keep_awake/keep_awake.h"
#include "main/slot.h"

namespace sv {

// An open streaming save: the file being written and its handle (filled in by the save commands).
class StreamSave {
 public:
  virtual ~StreamSave() = default;
};

struct AppState {
  explicit AppState(std::shared_ptr<HttpClient> client) : http_client(std::move(client)) {}

  std::shared_ptr<HttpClient> http_client;
  Slot<std::optional<KeepAwakeGuard>> keep_awake;  // held while a reading session runs
  Slot<std::unique_ptr<StreamSave>> stream_save;
  Slot<std::optional<std::string>> device_key;
};

}  // namespace sv
