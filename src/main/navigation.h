// Which addresses a window may show: only the app's own pages; a frame inside a page may also be
// about:blank or about:srcdoc.
#pragma once

#include <QUrl>

namespace sv {

bool is_allowed_navigation(const QUrl& url, bool main_frame);

}  // namespace sv
