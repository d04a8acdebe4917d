// Native message and file dialogs. Commands call these from worker threads; the desktop
// implementation runs each dialog on the main thread and blocks the caller until it is answered.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

struct FileFilter {
  std::string name;                     // "Text"
  std::vector<std::string> extensions;  // {"txt"}
};

struct SaveDialogRequest {
  std::string title;
  std::string suggested_name;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> start_folder;  // the Documents folder when not given
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A question with an accept and a cancel button; true when the user accepted.
  virtual bool ask(const std::string& title, const std::string& message, const std::string& accept,
                   const std::string& cancel) = 0;
  // The chosen file, or nothing when the user cancelled.
  virtual std::optional<std::filesystem::path> save_file(const SaveDialogRequest& request) = 0;
};

}  // namespace shell
