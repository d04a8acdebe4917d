// Saving recordings where the user chooses: a finished take in one piece (save_recording), or a take
// streamed to its file chunk by chunk as it is recorded (save_stream_begin, _chunk, _end, _abort).
#pragma once

#include <string>
#include <string_view>

#include "main/commands/command.h"

namespace sv {

inline constexpr const char* kDefaultRecordingName = "scrollvane-recording.webm";

// The name the save dialog proposes: the base name of what the page suggested (no folders), with
// control characters dropped; the default name when nothing usable is left.
std::string offered_recording_name(std::string_view suggested);
// The one extension of the dialog's "Video" filter: the text after the name's last "." (the whole
// name when it has none), when it is letters and digits only; else "webm".
std::string offered_extension(std::string_view name);

CommandResult cmd_save_recording(CommandEnv& env, const Call& call);
CommandResult cmd_save_stream_begin(CommandEnv& env, const Call& call);
CommandResult cmd_save_stream_chunk(CommandEnv& env, const Call& call);
CommandResult cmd_save_stream_end(CommandEnv& env, const Call& call);
CommandResult cmd_save_stream_abort(CommandEnv& env, const Call& call);

}  // namespace sv
