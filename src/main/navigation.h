// Which addresses a window may show: the app's own pages and about:blank / about:srcdoc.
#pragma once

#include <QUrl>

namespace sv {

bool is_allowed_navigation(const QUrl& url);

}  // namespace sv
