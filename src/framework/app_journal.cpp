// The storage journal of the application: opened with the windows, written by the pages' local-storage
// writes over the bridge's synchronous path, replayed into the first document of the window that
// writes, and emptied once the profile is gone (local storage is then on disk).
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <cstdio>
#include <memory>

#include "framework/app.h"
#include "framework/args.h"
#include "framework/journal_endpoint.h"

namespace shell {
namespace {
const QString kReplayScript = QStringLiteral("shell-storage-replay");
}  // namespace

void Application::open_journal() {
  if (!hooks_.storage_dir || !hooks_.storage_journal) return;
  auto journal = StorageJournal::open(*hooks_.storage_dir, hooks_.journal_options);
  if (journal) {
    journal_ = std::move(journal.value());
  } else {
    // The pages' writes are refused with this text: nothing is reported saved that is not durable.
    journal_error_ = "Storage is not saved: " + journal.error() + ".";
    std::fprintf(stderr, "%s\n", journal_error_.c_str());
  }
  journal_endpoint_ = new JournalEndpoint(
      origin(), fwcmd::kStoreWrite,
      [this](Call call) {
        CallResult out = Error{"no answer"};
        handle_call(std::move(call), [&out](CallResult result) { out = std::move(result); });
        return out;
      },
      this);
  if (!journal_endpoint_->listen()) {
    std::fprintf(stderr, "the storage journal's endpoint could not listen\n");
    delete journal_endpoint_;
    journal_endpoint_ = nullptr;
  }
}

Json Application::journal_boot(const std::string& label) {
  auto grant = context_.grants.find(label);
  if (!journal_endpoint_ || grant == context_.grants.end() || !grant->second.count(fwcmd::kStoreWrite)) return nullptr;
  return Json{{"url", journal_endpoint_->url()}, {"token", journal_endpoint_->token_for(label)}};
}

CallResult Application::journal_command(const Call& call) {
  if (!journal_) return Error{journal_error_.empty() ? "Storage is not saved: no journal." : journal_error_};
  const Args args(call);
  auto op = args.text("op");
  if (!op) return Error{op.error()};
  auto key = args.text("key");
  if (!key) return Error{key.error()};
  if (op.value() == "remove") return reply_of(journal_->remove(key.value()));
  std::string value;
  if (call.raw) value.assign(call.raw->bytes.begin(), call.raw->bytes.end());
  if (op.value() == "set") return reply_of(journal_->set(key.value(), value));
  if (op.value() != "patch") return Error{"unknown storage operation"};
  // {base, head, tail}: UTF-16 lengths of the old value, of its kept start and of its kept end.
  std::uint64_t cut[3];
  const char* names[3] = {"base", "head", "tail"};
  for (int i = 0; i < 3; ++i) {
    auto n = args.number(names[i]);
    if (!n) return Error{n.error()};
    if (!(n.value() >= 0 && n.value() <= 1e12) ||
        n.value() != static_cast<double>(static_cast<std::uint64_t>(n.value())))
      return args.invalid(names[i], "a whole number of characters");
    cut[i] = static_cast<std::uint64_t>(n.value());
  }
  return reply_of(journal_->patch(key.value(), cut[0], cut[1], cut[2], value));
}

void Application::add_replay_script(ShellWindow& window) {
  if (replay_added_ || !journal_ || journal_boot(window.label()).is_null()) return;
  replay_added_ = true;
  if (journal_->replay().empty()) return;
  Json records = Json::array();
  for (const auto& r : journal_->replay()) records.push_back(Json::array({r.key, r.removed ? Json() : Json(r.value)}));
  // Only what local storage lacks is written, and only into the app's own origin; a value local
  // storage refuses stays as it is.
  const QString source = QStringLiteral("(function(){'use strict';if(location.origin!==") +
                         QString::fromStdString(json_text(origin())) +
                         QStringLiteral(
                             ")return;let s;try{s=window.localStorage;}catch(e){return;}"
                             "const records=") +
                         QString::fromStdString(json_text(records)) +
                         QStringLiteral(
                             ";for(let i=0;i<records.length;i++){const k=records[i][0],v=records[i][1];"
                             "try{if(v===null)s.removeItem(k);else if(s.getItem(k)!==v)s.setItem(k,v);}catch(e){}}"
                             "})();");
  QWebEngineScript script;
  script.setName(kReplayScript);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(source);
  window.page()->scripts().insert(script);
  // Once: a later load of the page must not put back values that this run has since changed.
  auto done = std::make_shared<QMetaObject::Connection>();
  *done = connect(window.page(), &QWebEnginePage::loadFinished, this, [this, page = window.page(), done] {
    const QUrl url = page->url();
    if (url.scheme() != QString::fromStdString(context_.asset_scheme) || url.host() != QLatin1String("localhost"))
      return;
    for (const auto& s : page->scripts().find(kReplayScript)) page->scripts().remove(s);
    disconnect(*done);
  });
}

void Application::close_journal() {
  if (!journal_) return;
  if (auto cleared = journal_->clear(); !cleared) std::fprintf(stderr, "%s\n", cleared.error().c_str());
  journal_.reset();
}

}  // namespace shell
