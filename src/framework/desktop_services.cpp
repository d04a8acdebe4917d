/*
 * Shows the desktop's dialogs and hands addresses to the system's browser. The two go opposite
 * ways between threads. Dialog code is brought to the main thread, where Qt widgets must run, and
 * the caller blocks until the user has answered. Launches go to a pool thread instead, and only
 * callers outside the main thread wait for their result.
 */
#include "framework/desktop_services.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <future>

namespace shell {
namespace {

// Runs fn directly when already on the main thread, where a blocking queued call would deadlock.
// From another thread the main event loop runs it while this frame waits, which keeps the captured
// references alive. The result type must be default-constructible and assignable, so fn cannot
// return void.
template <class F>
auto on_main_thread(F fn) -> decltype(fn()) {
  if (QThread::currentThread() == qApp->thread()) return fn();
  decltype(fn()) result{};
  QMetaObject::invokeMethod(
      qApp, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
  return result;
}

// A filter "Text" with the extensions txt and md becomes "Text (*.txt *.md)"; several filters are
// joined by ";;", the separator Qt's file dialogs expect.
QString filter_text(const std::vector<FileFilter>& filters) {
  QStringList parts;
  for (const auto& f : filters) {
    QStringList globs;
    for (const auto& ext : f.extensions) globs << "*." + QString::fromStdString(ext);
    parts << QString::fromStdString(f.name) + " (" + globs.join(' ') + ")";
  }
  return parts.join(";;");
}

}  // namespace

bool DesktopDialogs::ask(const std::string& title, const std::string& message, const std::string& accept,
                         const std::string& cancel) {
  return on_main_thread([&] {
    QMessageBox box(QMessageBox::Question, QString::fromStdString(title), QString::fromStdString(message),
                    QMessageBox::NoButton, QApplication::activeWindow());
    QPushButton* yes = box.addButton(QString::fromStdString(accept), QMessageBox::AcceptRole);
    box.addButton(QString::fromStdString(cancel), QMessageBox::RejectRole);
    box.exec();
    // Only the accept button counts as yes; closing the box without a choice gives false.
    return box.clickedButton() == yes;
  });
}

std::optional<std::filesystem::path> DesktopDialogs::save_file(const SaveDialogRequest& request) {
  return on_main_thread([&]() -> std::optional<std::filesystem::path> {
    QString dir = request.start_folder ? QString::fromStdString(request.start_folder->string())
                                       : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString start = dir.isEmpty() ? QString::fromStdString(request.suggested_name)
                                  : dir + "/" + QString::fromStdString(request.suggested_name);
    QString chosen = QFileDialog::getSaveFileName(QApplication::activeWindow(), QString::fromStdString(request.title),
                                                  start, filter_text(request.filters));
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
  });
}

DesktopOpener::DesktopOpener(Launch launch)
    : launch_(launch ? std::move(launch) : Launch([](const QUrl& url) { return QDesktopServices::openUrl(url); })) {
  launches_.setMaxThreadCount(1);
}

// A launch still queued at exit goes first.
DesktopOpener::~DesktopOpener() { launches_.waitForDone(); }

Status DesktopOpener::open_url(const std::string& url) {
  QUrl target(QString::fromStdString(url), QUrl::StrictMode);
  if (!target.isValid()) return Error{"invalid URL: " + url};
  if (QThread::currentThread() == qApp->thread()) {
    // The job may run after this call has returned, so it owns copies of the launcher and the
    // address, and a failure can only be logged.
    launches_.start([launch = launch_, target] {
      if (!launch(target)) qWarning() << "Failed to open" << target.toString() << "in the browser";
    });
    return ok_status();
  }
  std::promise<bool> opened;
  std::future<bool> answer = opened.get_future();
  launches_.start([launch = launch_, target, &opened] { opened.set_value(launch(target)); });
  if (!answer.get()) return Error{"Failed to open " + url + " in the browser"};
  return ok_status();
}

}  // namespace shell
