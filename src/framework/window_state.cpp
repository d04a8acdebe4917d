/*
 * Converts between the map of window labels and a JSON object with one member per window. Loading
 * drops an unusable record on its own and keeps its neighbours. Saving writes the whole map anew,
 * so a label absent from the map disappears from the file.
 */
#include "framework/window_state.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "framework/outside_json.h"

namespace shell {

WindowStates load_window_states(const std::filesystem::path& file) {
  WindowStates out;
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = parse_outside_json(text);
  if (!parsed || !parsed.value().is_object()) return out;
  const Json& doc = parsed.value();
  for (auto& [label, v] : doc.items()) {
    if (!v.is_object()) continue;
    // Geometry must be JSON integers: a width of 800.5 drops the record, whereas a wrong-typed
    // flag falls back to its default.
    auto num = [&](const char* k) { return v.contains(k) && v[k].is_number_integer(); };
    auto flag = [&](const char* k, bool dflt) { return v.contains(k) && v[k].is_boolean() ? v[k].get<bool>() : dflt; };
    if (!num("x") || !num("y") || !num("width") || !num("height")) continue;
    WindowState s;
    s.x = v["x"].get<int>();
    s.y = v["y"].get<int>();
    s.width = v["width"].get<int>();
    s.height = v["height"].get<int>();
    if (s.width <= 0 || s.height <= 0) continue;
    s.maximized = flag("maximized", false);
    s.visible = flag("visible", true);
    s.decorated = flag("decorated", true);
    s.fullscreen = flag("fullscreen", false);
    out[label] = s;
  }
  return out;
}

bool save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [label, s] : states) {
    doc[label] = {{"x", s.x},
                  {"y", s.y},
                  {"width", s.width},
                  {"height", s.height},
                  {"maximized", s.maximized},
                  {"visible", s.visible},
                  {"decorated", s.decorated},
                  {"fullscreen", s.fullscreen}};
  }
  // This error is not examined: a folder that could not be made shows up when the temporary file
  // fails to open, and the rename below sets `ec` afresh.
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto tmp = file;
  tmp += ".tmp";
  {
    // The inner scope closes the stream before the rename, since Windows may refuse to move an
    // open file.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << doc.dump();
    if (!out.flush()) return false;
  }
  std::filesystem::rename(tmp, file, ec);
  return !ec;
}

}  // namespace shell
