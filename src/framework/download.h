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

class DownloadHandler : public QObject {
 public:
  // `label_of`: the window label of one of our pages, "" for any other page.
  using LabelOf = std::function<std::string(const QWebEnginePage*)>;
  // Called with the window label, the file's name and the reason when a download was not written.
  using Report = std::function<void(const std::string& label, const std::string& name, const std::string& reason)>;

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
