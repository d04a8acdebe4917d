// Downloads that pages start. Only files our own pages make (blob: URLs of the app's origin and data:
// URLs) are saved, each where the user chooses in the save dialog; everything else is refused. A
// download that cannot be written is reported back to the window that started it.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <string>

#include "framework/dialogs.h"

class QWebEngineDownloadRequest;
class QWebEnginePage;
class QWebEngineProfile;

namespace shell {

// The name a download suggests, fit to offer in a save dialog: its base name only, control
// characters dropped; "download" when nothing usable is left.
std::string safe_download_name(const std::string& suggested);

// Whether a download URL holds a file made by a page of `origin` ("scheme://host").
bool own_download_url(const QUrl& url, const QString& origin);

// What became of a download the user chose a file for.
struct DownloadOutcome {
  bool saved = false;
  std::string name;       // the chosen file's name
  std::string suggested;  // the name the page suggested
  std::string reason;     // why it was not written
};

class DownloadHandler : public QObject {
 public:
  // `label_of`: the window label of one of our pages, "" for any other page.
  using LabelOf = std::function<std::string(const QWebEnginePage*)>;
  // Called with the window label when a download was written whole, or could not be written.
  using Report = std::function<void(const std::string& label, const DownloadOutcome& outcome)>;

  DownloadHandler(QWebEngineProfile* profile, Dialogs* dialogs, QString origin, LabelOf label_of, Report report,
                  QObject* parent);

 private:
  void on_request(QWebEngineDownloadRequest* request);

  Dialogs* dialogs_;
  QString origin_;
  LabelOf label_of_;
  Report report_;
};

}  // namespace shell
