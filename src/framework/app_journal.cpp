// The storage journal of the application: opened with the windows, written by the pages' local-storage
// writes over the bridge's waiting call, replayed into the first document of the window that writes,
// and emptied once the profile is gone (local storage is then on disk).
//
// The waiting call: local storage answers a page's write at once and the page reports "saved" on that
// answer, so the write must be on disk before the page goes on. The one synchronous way from a page
// to the shell is a JavaScript dialog: the bridge calls the engine's prompt with
//   message {"token": <the window's token>, "op": "set"|"remove"|"patch", "key", "base"?, "head"?,
//   "tail"?}, default text: the value (a patch: the new middle), answer "ok" or the error text.
// The token is in the window's boot record only; a prompt without it is the engine's own dialog.
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <cstdio>
#include <memory>

#include "framework/app.h"
#include "framework/args.h"
#include "framework/outside_json.h"
#include "framework/random.h"

namespace shell {
namespace {
const QString kReplayScript = QStringLiteral("shell-storage-replay");
}  // namespace

void Application::open_journal() {
  if (!hooks_.storage_dir || !hooks_.storage_journal) return;
  auto journal = StorageJournal::open(*hooks_.storage_dir, hooks_.journal_options);
  if (journal) {
    journal_ = std::move(journal.value());
    for (const auto& r : journal_->oversized())
      std::fprintf(
          stderr,
          "Storage journal: a record of %llu bytes for the key %s is larger than page storage holds; left out.\n",
          static_cast<unsigned long long>(r.bytes), json_text(Json(r.key)).c_str());
  } else {
    // The pages' writes are refused with this text: nothing is reported saved that is not durable.
    journal_error_ = "Storage is not saved: " + journal.error() + ".";
    std::fprintf(stderr, "%s\n", journal_error_.c_str());
  }
}

Json Application::journal_boot(const std::string& label) {
  auto grant = context_.grants.find(label);
  if (!hooks_.storage_dir || !hooks_.storage_journal || grant == context_.grants.end() ||
      !grant->second.count(fwcmd::kStoreWrite))
    return nullptr;
  auto [it, added] = journal_tokens_.try_emplace(label);
  if (added) it->second = random_hex(32);
  return Json{{"token", it->second}};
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

bool Application::journal_prompt(const std::string& label, const QUrl& origin, const QString& message,
                                 const QString& value, QString& answer) {
  if (!message.startsWith(QLatin1String("{\"token\":"))) return false;
  // From here on it is a journal call: whatever is wrong with it is answered as a refused write,
  // never shown as a dialog (that would block the page and show the call's token).
  answer = QStringLiteral("the storage journal refused the call");
  auto own = journal_tokens_.find(label);
  if (own == journal_tokens_.end()) return true;
  if (origin.scheme() != QString::fromStdString(context_.asset_scheme) || origin.host() != QLatin1String("localhost"))
    return true;
  auto head = parse_outside_json(message.toStdString());
  if (!head || !head.value().is_object()) return true;
  const Json& token = head.value()["token"];
  if (!token.is_string() || token.get<std::string>() != own->second) return true;
  const Json& length = head.value()["length"];
  if (!length.is_number_unsigned() || length.get<std::uint64_t>() != static_cast<std::uint64_t>(value.size())) {
    answer = QStringLiteral("the value did not arrive whole");
    return true;
  }
  Call call;
  call.name = fwcmd::kStoreWrite;
  call.window = label;
  call.args = head.value();
  call.args.erase("token");
  call.args.erase("length");
  const QByteArray bytes = value.toUtf8();
  RawBody raw;
  raw.bytes.assign(bytes.begin(), bytes.end());
  call.raw = std::move(raw);
  CallResult out = Error{"no answer"};
  handle_call(std::move(call), [&out](CallResult result) { out = std::move(result); });
  answer = out ? QStringLiteral("ok") : QString::fromStdString(out.error());
  return true;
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
