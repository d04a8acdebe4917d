/*
 * Writes recordings to a path picked in the save dialog, either whole from one raw body or as a
 * stream of chunks. A stream save lives in the single slot state->stream_save: begin fills it,
 * chunk writes to it, and end or abort empties it. A cancelled dialog answers null rather than an
 * error, so the page must look for null before it sends chunks.
 */
#include "main/commands/save_commands.h"

#include <algorithm>
#include <optional>

#include "framework/dialogs.h"
#include "framework/folders.h"
#include "main/app_state.h"
#include "main/files/output_file.h"

namespace sv {
namespace {

using Target = std::optional<std::filesystem::path>;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An environment without its own file service gets the system's.
OutputFiles& files_of(CommandEnv& env) { return env.files ? *env.files : system_output_files(); }

// The name suggested by the request header "x-filename": printable ASCII only.
std::string header_name(const Call& call) {
  // Needs a raw call: call.raw is dereferenced unchecked, so the command must test it first.
  auto it = call.raw->headers.find("x-filename");
  if (it == call.raw->headers.end()) return kDefaultRecordingName;
  const std::string& value = it->second;
  bool printable =
      std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  // One unprintable byte rejects the whole value; it is not cleaned up.
  return printable ? value : kDefaultRecordingName;
}

// Asks where to save; nothing when the user cancelled.
shell::Result<Target> ask_target(CommandEnv& env, std::string_view suggested) {
  if (!env.dialogs) return shell::Error{"receiving on a closed channel"};
  shell::SaveDialogRequest request;
  request.suggested_name = offered_recording_name(suggested);
  // The filter follows the cleaned name, so the dialog's extension matches the name it offers.
  request.filters = {shell::FileFilter{"Video", {offered_extension(request.suggested_name)}}};
  request.start_folder = shell::videos_dir();
  Target chosen = env.dialogs->save_file(request);
  // An empty target inside a successful result means cancelled, which callers must test separately
  // from failure.
  if (!chosen) return Target{};
  if (chosen->empty() || !chosen->is_absolute()) return shell::Error{"URL is not a valid path"};
  return chosen;
}

// A view into the call's own bytes, not a copy; like header_name it needs call.raw to be set.
std::span<const std::uint8_t> body_of(const Call& call) { return call.raw->bytes; }

// Closes a stream save that is being replaced: the file keeps what was written.
void close_quietly(StreamSave& save) {
  // The result of finish() is dropped, so a failure in the old save does not stop the new one.
  if (save.file) (void)save.file->finish();
}

}  // namespace

std::string offered_recording_name(std::string_view suggested) {
  auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (unsigned char c : suggested)
    if (!is_control(c)) name.push_back(static_cast<char>(c));
  // Trimming comes after the control characters are gone, so spaces that stood behind one are cut
  // as well; a name of spaces alone becomes empty and takes the default.
  auto first = name.find_first_not_of(' ');
  name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
  if (name.empty() || name == "." || name == "..") return kDefaultRecordingName;
  return name;
}

// "take.MP4" gives "MP4" and a bare "take" gives "take", while "take." and "take.a-b" give "webm".
std::string offered_extension(std::string_view name) {
  auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (ext.empty() || !std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return is_ascii_alnum(c); }))
    return "webm";
  return std::string(ext);
}

CommandResult cmd_save_recording(CommandEnv& env, const Call& call) {
  if (!call.raw) return shell::Error{"expected a raw body"};
  auto target = ask_target(env, header_name(call));
  if (!target) return shell::Error{target.error()};
  if (!target.value()) return Reply::null();
  const std::filesystem::path path = *target.value();
  if (auto written = write_file_replacing(files_of(env), path, body_of(call)); !written)
    return shell::Error{written.error()};
  return Reply::of(path.string());
}

CommandResult cmd_save_stream_begin(CommandEnv& env, const Call& call) {
  auto filename = Args(call).text("filename");
  if (!filename) return shell::Error{filename.error()};
  auto target = ask_target(env, filename.value());
  if (!target) return shell::Error{target.error()};
  if (!target.value()) return Reply::null();
  const std::filesystem::path path = *target.value();
  // The dialog and the creation come before the slot is touched, so a cancel or a failed creation
  // leaves a stream save already in progress in its slot.
  auto file = files_of(env).create(path);
  if (!file) return shell::Error{file.error()};
  return env.state->stream_save.with([&](std::unique_ptr<StreamSave>& slot) -> CommandResult {
    if (slot) close_quietly(*slot);
    slot = std::make_unique<StreamSave>(StreamSave{path, std::move(file.value())});
    return Reply::of(path.string());
  });
}

CommandResult cmd_save_stream_chunk(CommandEnv& env, const Call& call) {
  if (!call.raw) return shell::Error{"expected a raw body"};
  return env.state->stream_save.with([&](std::unique_ptr<StreamSave>& slot) -> CommandResult {
    if (!slot) return shell::Error{"no streaming save in progress"};
    // A failed write leaves the save in its slot, so the page still has to end or abort it.
    return shell::reply_of(slot->file->write(body_of(call)));
  });
}

CommandResult cmd_save_stream_end(CommandEnv& env, const Call&) {
  return env.state->stream_save.with([&](std::unique_ptr<StreamSave>& slot) -> CommandResult {
    // Taken out of the slot before finishing, so the slot is free even when finish() fails, and a
    // second end answers null.
    std::unique_ptr<StreamSave> save = std::move(slot);
    if (!save) return Reply::null();
    if (auto finished = save->file->finish(); !finished) return shell::Error{finished.error()};
    return Reply::of(save->path.string());
  });
}

CommandResult cmd_save_stream_abort(CommandEnv& env, const Call&) {
  return env.state->stream_save.with([&](std::unique_ptr<StreamSave>& slot) -> CommandResult {
    std::unique_ptr<StreamSave> save = std::move(slot);
    if (!save) return Reply::null();
    // The file object must go before the path is removed, since some systems refuse to delete a
    // file that is still open.
    save->file.reset();
    files_of(env).remove(save->path);
    return Reply::null();
  });
}

}  // namespace sv
