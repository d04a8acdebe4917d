/*
 * Runs the file or folder chooser for a page's file input and returns the chosen paths. choose
 * picks a title and a starting folder, then opens the dialog that fits the mode, with name filters
 * built from the accepted types unless a folder is wanted. A successful choice is remembered in
 * last_folder_, which start_folder prefers on the next call.
 */
#include "framework/open_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>

namespace shell {

QString open_dialog_title(const std::vector<OpenDialogTitle>& titles, QWebEnginePage::FileSelectionMode mode,
                          const QStringList& accepted) {
  // The order of the rows decides when several match; the mode matters only when none does.
  for (const OpenDialogTitle& row : titles)
    if (accepted.contains(QString::fromStdString(row.type), Qt::CaseInsensitive))
      return QString::fromStdString(row.title);
  switch (mode) {
    case QWebEnginePage::FileSelectUploadFolder:
      return QStringLiteral("Choose a folder to upload");
    case QWebEnginePage::FileSelectOpenMultiple:
      return QStringLiteral("Choose files");
    default:
      return QStringLiteral("Choose a file");
  }
}

QString open_dialog_filter(const QStringList& accepted) {
  QStringList globs;
  const QMimeDatabase mimes;
  for (const QString& type : accepted) {
    if (type.startsWith('.')) {
      // An extension such as ".PDF" becomes "*.pdf"; on its own it yields "Accepted files
      // (*.pdf);;All files (*)", where ";;" separates Qt's filters.
      globs << "*" + type.toLower();
    } else if (!type.endsWith("/*")) {
      const QMimeType mime = mimes.mimeTypeForName(type);
      if (mime.isValid()) globs << mime.globPatterns();
    }
  }
  // An extension and its MIME type can both supply the same pattern.
  globs.removeDuplicates();
  const QString all = QStringLiteral("All files (*)");
  return globs.isEmpty() ? all : "Accepted files (" + globs.join(' ') + ");;" + all;
}

// The user's documents folder (XDG_DOCUMENTS_DIR) when it exists, else the home folder.
QString OpenDialog::start_folder() const {
  // Checked on every call, because the remembered folder may have been removed since.
  if (!last_folder_.isEmpty() && QFileInfo(last_folder_).isDir()) return last_folder_;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
  return QDir::homePath();
}

QStringList OpenDialog::choose(QWidget* parent, QWebEnginePage::FileSelectionMode mode, const QStringList& accepted) {
  const QString title = open_dialog_title(titles_, mode, accepted);
  const QString start = start_folder();
  QStringList chosen;
  if (mode == QWebEnginePage::FileSelectUploadFolder) {
    const QString folder = QFileDialog::getExistingDirectory(parent, title, start);
    // A cancelled dialog returns an empty string, which must not enter the list: callers take an
    // empty list as cancelled.
    if (!folder.isEmpty()) chosen << folder;
  } else if (mode == QWebEnginePage::FileSelectOpenMultiple) {
    chosen = QFileDialog::getOpenFileNames(parent, title, start, open_dialog_filter(accepted));
  } else {
    const QString file = QFileDialog::getOpenFileName(parent, title, start, open_dialog_filter(accepted));
    if (!file.isEmpty()) chosen << file;
  }
  // Next time the chooser opens where this choice was made (beside a chosen folder).
  if (!chosen.isEmpty()) last_folder_ = QFileInfo(chosen.first()).absolutePath();
  return chosen;
}

}  // namespace shell
