/*
 * Takes a web engine profile's download requests through refusal, save dialog and transfer. A
 * request must come from a page with a label and pass the URL test. Its suggested name is cleaned
 * before the dialog offers it, and the chosen place is set before the download is accepted. From
 * then on the request's state changes lead to the report.
 */
#include "framework/download.h"

#include <QFileInfo>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

namespace shell {

std::string safe_download_name(const std::string& suggested) {
  const auto cut = suggested.find_last_of("/\\");
  std::string base = cut == std::string::npos ? suggested : suggested.substr(cut + 1);
  std::string out;
  // The unsigned type matters: as negative chars, the bytes of non-ASCII UTF-8 letters would fail
  // the 0x20 test and be dropped.
  for (unsigned char c : base)
    if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  const auto first = out.find_first_not_of(' ');
  const auto last = out.find_last_not_of(' ');
  out = first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
  // Tested after cutting and trimming, so "dir/" and " .. " also end as "download".
  if (out.empty() || out == "." || out == "..") return "download";
  return out;
}

bool own_download_url(const QUrl& url, const QString& origin) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("data")) return true;
  if (scheme != QLatin1String("blob")) return false;
  // blob:<origin>/<id>: the origin of the page that made the file.
  const QUrl inner(url.path());
  const QUrl own(origin);
  return inner.scheme().compare(own.scheme(), Qt::CaseInsensitive) == 0 &&
         inner.host().compare(own.host(), Qt::CaseInsensitive) == 0 && inner.port() == own.port() &&
         inner.userInfo().isEmpty();
}

DownloadHandler::DownloadHandler(QWebEngineProfile* profile, Dialogs* dialogs, QString origin, LabelOf label_of,
                                 Report report, QObject* parent)
    : QObject(parent),
      dialogs_(dialogs),
      origin_(std::move(origin)),
      label_of_(std::move(label_of)),
      report_(std::move(report)) {
  connect(profile, &QWebEngineProfile::downloadRequested, this,
          [this](QWebEngineDownloadRequest* request) { on_request(request); });
}

void DownloadHandler::on_request(QWebEngineDownloadRequest* request) {
  const std::string label = label_of_(request->page());
  if (label.empty() || !dialogs_ || !own_download_url(request->url(), origin_)) {
    request->cancel();
    return;
  }
  QString suggested = request->suggestedFileName();
  if (suggested.isEmpty()) suggested = request->downloadFileName();
  SaveDialogRequest ask;
  ask.title = "Save a copy";
  ask.suggested_name = safe_download_name(suggested.toStdString());
  auto chosen = dialogs_->save_file(ask);
  if (!chosen) {
    request->cancel();
    return;
  }
  const QFileInfo target(QString::fromStdString(chosen->string()));
  DownloadOutcome outcome{.name = target.fileName().toStdString(), .suggested = ask.suggested_name};
  // Connected before accept() so that no state change is missed. The label and outcome are copies
  // because this function returns before the transfer ends. A cancelled download matches neither
  // state and is not reported.
  connect(request, &QWebEngineDownloadRequest::stateChanged, this,
          [this, request, label, outcome](QWebEngineDownloadRequest::DownloadState state) mutable {
            if (state == QWebEngineDownloadRequest::DownloadCompleted) {
              outcome.saved = true;
              report_(label, outcome);
            } else if (state == QWebEngineDownloadRequest::DownloadInterrupted) {
              outcome.reason = request->interruptReasonString().toStdString();
              report_(label, outcome);
            }
          });
  // Setting the directory can make Qt generate a new file name, so the user's name is set after
  // it.
  request->setDownloadDirectory(target.absolutePath());
  request->setDownloadFileName(target.fileName());
  request->accept();
}

}  // namespace shell
