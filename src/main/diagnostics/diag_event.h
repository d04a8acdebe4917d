// The structured diagnostics log: allow-listed events, one compact JSON object per line.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"
#include "main/diagnostics/log_files.h"

namespace sv {

inline constexpr std::size_t kMaxDiagFields = 12;
inline constexpr std::size_t kMaxTokenBytes = 64;

bool is_diag_event_name(std::string_view name);
bool is_diag_field_key(std::string_view key);

// The line for one event at Unix second `t`, members in ascending key order, or the reason it is refused.
// `fields` must be a JSON object.
shell::Result<std::string> diag_event_line(std::int64_t t, std::string_view event, const nlohmann::json& fields);

// Validates the event and appends it to diagnostics.jsonl in the configured folder.
shell::Status write_diag_event(const DiagConfig& config, std::string_view event, const nlohmann::json& fields);

// The start-up "launch" event with the program version and whether this is a probe launch.
shell::Status write_launch_event(const DiagConfig& config, const std::vector<std::string>& launch_args);

}  // namespace sv
