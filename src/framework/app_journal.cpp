// The storage journal of the application and the page store beside it: opened with the windows,
// written by the pages' storage writes over the bridge's waiting call, the journal replayed into the
// first document of the window that writes and emptied once the profile is gone (local storage is
// then on disk). The page store keeps what a page chooses to keep outside local storage (no quota):
// its values live in its file from run to run and are read back over the same waiting call.
//
// The waiting call: the one synchronous way from a page to the shell is a JavaScript dialog: the
// bridge calls the engine's prompt with the message {"token": <the window's token>, "op", "length",
// ...} and the values as the default text.
//   "batch": "records" [{"area": "journal"|"store", "op": "set"|"remove"|"patch", "key", "length",
//            "base"?, "head"?, "tail"?}], their values one after another: answer "ok" or the error;
//   "get": "key", from the store: answer "=" and the value, "0" for none, else the error;
//   "keys": the store's keys: answer "=" and their JSON array, else the error.
// The token is in the window's boot record only; a prompt without it is the engine's own dialog.
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <cstdio>
#include <limits>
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
  JournalOptions store_options = hooks_.journal_options;
  store_options.file_name = kPageStoreFile;
  store_options.compact_at_open = false;
  store_options.unit_limit = std::numeric_limits<std::uint64_t>::max();
  auto store = journal ? StorageJournal::open(*hooks_.storage_dir, store_options)
                       : Result<std::unique_ptr<StorageJournal>>(Error{journal.error()});
  if (journal && !store) journal = Error{store.error()};
  if (journal) {
    journal_ = std::move(journal.value());
    store_ = std::move(store.value());
    store_->forget_replay();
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

namespace {

// One write of a batch from its description and its value.
Result<JournalWrite> batch_write(const Json& record, std::string value) {
  if (!record.is_object() || !record["key"].is_string() || !record["op"].is_string())
    return Error{"a storage write without its key"};
  JournalWrite w;
  w.key = record["key"].get<std::string>();
  const std::string op = record["op"].get<std::string>();
  if (op == "remove") {
    w.op = JournalWrite::Op::kRemove;
    return w;
  }
  w.value = std::move(value);
  if (op == "set") return w;
  if (op != "patch") return Error{"unknown storage operation"};
  w.op = JournalWrite::Op::kPatch;
  // {base, head, tail}: UTF-16 lengths of the old value, of its kept start and of its kept end.
  std::uint64_t* cut[3] = {&w.base_units, &w.head, &w.tail};
  const char* names[3] = {"base", "head", "tail"};
  for (int i = 0; i < 3; ++i) {
    const Json& n = record[names[i]];
    if (!n.is_number_unsigned() || n.get<std::uint64_t>() > std::uint64_t{1} << 40)
      return Error{std::string("a storage patch needs \"") + names[i] + "\" as a whole number of characters"};
    *cut[i] = n.get<std::uint64_t>();
  }
  return w;
}

}  // namespace

// {op: "batch", records: [{area, op, key, bytes, ...}]} with the values' UTF-8 one after another as
// the raw body; {op: "get", key}; {op: "keys"}.
bool Application::journals(const std::string& label) { return journal_ && !journal_boot(label).is_null(); }

CallResult Application::journal_command(const Call& call) {
  if (!journal_ || !store_) return Error{journal_error_.empty() ? "Storage is not saved: no journal." : journal_error_};
  const Args args(call);
  auto op = args.text("op");
  if (!op) return Error{op.error()};
  if (op.value() == "keys") return Reply::of(Json{{"keys", store_->keys()}});
  if (op.value() == "get") {
    auto key = args.text("key");
    if (!key) return Error{key.error()};
    auto value = store_->value(key.value());
    return Reply::of(Json{{"value", value ? Json(std::move(*value)) : Json()}});
  }
  if (op.value() != "batch") return Error{"unknown storage operation"};
  const Json& records = call.args["records"];
  if (!records.is_array()) return args.invalid("records", "a list of writes");
  std::vector<JournalWrite> to_journal, to_store;
  std::size_t at = 0;
  const std::size_t raw_size = call.raw ? call.raw->bytes.size() : 0;
  for (const Json& record : records) {
    const Json& bytes = record.is_object() ? record["bytes"] : Json();
    if (!bytes.is_number_unsigned() || bytes.get<std::uint64_t>() > raw_size - at)
      return Error{"the values did not arrive whole"};
    const auto n = static_cast<std::size_t>(bytes.get<std::uint64_t>());
    std::string value(call.raw->bytes.begin() + at, call.raw->bytes.begin() + at + n);
    at += n;
    auto w = batch_write(record, std::move(value));
    if (!w) return Error{w.error()};
    const bool in_store = record["area"] == "store";
    (in_store ? to_store : to_journal).push_back(std::move(w.value()));
  }
  if (at != raw_size) return Error{"the values did not arrive whole"};
  auto stored = store_->write(to_store);
  auto journaled = stored ? journal_->write(to_journal) : Status(Error{stored.error()});
  for (StorageJournal* j : {store_.get(), journal_.get()})
    if (auto failed = j->take_compaction_failure())
      std::fprintf(stderr, "Storage journal: a compaction failed: %s.\n", failed->c_str());
  return reply_of(std::move(journaled));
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
  // Each record's value is its "length" UTF-16 units of the text, in order; it crosses as UTF-8.
  RawBody raw;
  if (call.args["records"].is_array()) {
    qsizetype at = 0;
    for (Json& record : call.args["records"]) {
      const Json& units = record.is_object() ? record["length"] : Json();
      if (!units.is_number_unsigned() || units.get<std::uint64_t>() > static_cast<std::uint64_t>(value.size() - at)) {
        answer = QStringLiteral("the value did not arrive whole");
        return true;
      }
      const auto n = static_cast<qsizetype>(units.get<std::uint64_t>());
      const QByteArray bytes = QStringView(value).mid(at, n).toUtf8();
      at += n;
      raw.bytes.insert(raw.bytes.end(), bytes.begin(), bytes.end());
      record["bytes"] = static_cast<std::uint64_t>(bytes.size());
    }
  }
  call.raw = std::move(raw);
  const std::string op = call.args["op"].is_string() ? call.args["op"].get<std::string>() : std::string();
  CallResult out = Error{"no answer"};
  handle_call(std::move(call), [&out](CallResult result) { out = std::move(result); });
  if (!out) {
    answer = QString::fromStdString(out.error());
    return true;
  }
  const Json& reply = out.value().json;
  if (op == "get")
    answer = reply["value"].is_string() ? QLatin1Char('=') + QString::fromStdString(reply["value"].get<std::string>())
                                        : QStringLiteral("0");
  else if (op == "keys")
    answer = QLatin1Char('=') + QString::fromStdString(json_text(reply["keys"]));
  else
    answer = QStringLiteral("ok");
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
  store_.reset();
  if (!journal_) return;
  if (auto cleared = journal_->clear(); !cleared) std::fprintf(stderr, "%s\n", cleared.error().c_str());
  journal_.reset();
}

}  // namespace shell
