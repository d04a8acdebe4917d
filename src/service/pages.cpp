/*
 * Serves the browser pages from arrays compiled into the program, so no page is read from disk at
 * run time. A request path is looked up in a fixed route table, which gives the embedded file's
 * name and its content type, and the bytes are then copied into the answer. Pages with variable
 * text are built here instead, and that text is escaped on its way in.
 */
#include "service/pages.h"

#include <cstddef>
#include <string_view>

namespace sv::service {
namespace {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};

// kEmbeddedFiles: the files of src/service/pages/, made into arrays by the build.
#include "service_pages.inc"

// One public path, the embedded file behind it and the content type to send. A file that is
// embedded but has no route cannot be reached.
struct Route {
  const char* path;
  const char* file;
  const char* type;
};

constexpr Route kRoutes[] = {
    {"/", "home.html", "text/html; charset=utf-8"},
    {"/help", "help.html", "text/html; charset=utf-8"},
    {"/remote", "remote.html", "text/html; charset=utf-8"},
    {"/assets/style.css", "style.css", "text/css; charset=utf-8"},
    {"/assets/home.js", "home.js", "text/javascript; charset=utf-8"},
    {"/assets/remote.js", "remote.js", "text/javascript; charset=utf-8"},
};

// The view points into the embedded array and copies nothing; page_at makes the copy that the
// answer owns.
std::optional<std::string_view> file_named(std::string_view name) {
  for (const auto& f : kEmbeddedFiles) {
    if (name == f.name) return std::string_view(reinterpret_cast<const char*>(f.data), f.size);
  }
  return std::nullopt;
}

// Works one character at a time, so the "&" of an entity it has just written is not escaped again:
// "a<b" becomes "a&lt;b".
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// The match is exact: "/help" is found, "/help/" is not. A route whose file is not embedded also
// gives nothing, just like an unknown path.
std::optional<Answer> page_at(const std::string& path) {
  for (const auto& r : kRoutes) {
    if (path != r.path) continue;
    auto body = file_named(r.file);
    if (!body) return std::nullopt;
    return Answer{200, r.type, std::string(*body), {}};
  }
  return std::nullopt;
}

Answer message_page(int status, const std::string& title, const std::string& text) {
  std::string html =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"referrer\" content=\"no-referrer\">"
      "<title>" +
      escaped(title) +
      " \xE2\x80\x94 Scrollvane</title>"
      "<link rel=\"stylesheet\" href=\"/assets/style.css\"></head><body><main>"
      "<h1>" +
      escaped(title) + "</h1><p>" + escaped(text) +
      "</p>"
      "<p><a href=\"/\">Scrollvane service</a> \xC2\xB7 <a href=\"/help\">Help</a></p></main></body></html>\n";
  return Answer{status, "text/html; charset=utf-8", std::move(html), {}};
}

}  // namespace sv::service
