// The file chooser that a page's file input opens: titled for what it is for, starting in the
// folder the user last chose from (at first the user's documents folder).
#pragma once

#include <QStringList>
#include <QWebEnginePage>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace shell {

// A title for the chooser of an input that accepts `type` (".docx", "video/*").
struct OpenDialogTitle {
  std::string type;
  std::string title;
};

// The title of the first row whose type the input accepts; else a plain one for the mode.
QString open_dialog_title(const std::vector<OpenDialogTitle>& titles, QWebEnginePage::FileSelectionMode mode,
                          const QStringList& accepted);

// The chooser's name filters for the accepted types (extensions and MIME types), then all files.
QString open_dialog_filter(const QStringList& accepted);

class OpenDialog {
 public:
  explicit OpenDialog(std::vector<OpenDialogTitle> titles) : titles_(std::move(titles)) {}
  // The chosen files (or folder); empty when the user cancelled.
  QStringList choose(QWidget* parent, QWebEnginePage::FileSelectionMode mode, const QStringList& accepted);

 private:
  QString start_folder() const;

  std::vector<OpenDialogTitle> titles_;
  QString last_folder_;
};

}  // namespace shell
