// The native state that several commands share; lives from start-up to the end of the process.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "main/files/output_file.h"
#include "main/http_client.h"
#include "main/keep_awake/keep_awake.h"
#include "main/slot.h"

namespace sv {

// An open streaming save: the file the user chose and its handle. Dropping it closes the file and
// keeps what was written (also when the program ends with a save open).
struct StreamSave {
  std::filesystem::path path;
  std::unique_ptr<OutputFile> file;
};

struct AppState {
  explicit AppState(std::shared_ptr<HttpClient> client) : http_client(std::move(client)) {}

  std::shared_ptr<HttpClient> http_client;
  Slot<std::optional<KeepAwakeGuard>> keep_awake;  // held while a reading session runs
  Slot<std::unique_ptr<StreamSave>> stream_save;
  Slot<std::optional<std::string>> device_key;
};

}  // namespace sv
