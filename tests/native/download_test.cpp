/*
 * Checks two decisions about downloads: which file name is offered for a suggested one, and
 * whether an address belongs to a file made by the program's own pages.
 */
#include "framework/download.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(Download, SuggestedNamesKeepTheirBaseNameOnly) {
  struct Case {
    std::string suggested;
    std::string offered;
  };
  // Both kinds of slash separate folders, and only the last part is kept. Control characters are
  // dropped, not replaced, and outer spaces are trimmed. If nothing usable is left, as with "dir/"
  // or "..", the name is "download".
  const Case cases[] = {
      {"Talk.html", "Talk.html"},
      {"../../etc/passwd", "passwd"},
      {"a\\b\\c.html", "c.html"},
      {"/abs/path/x.zip", "x.zip"},
      {"tab\there\x7f.txt", "tabhere.txt"},
      {"new\nline\r.html", "newline.html"},
      {"  spaced  ", "spaced"},
      {"", "download"},
      {"dir/", "download"},
      {"..", "download"},
      {"\x01\x02", "download"},
      {"Grüße.html", "Grüße.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.offered) << c.suggested;
}

TEST(Download, OnlyFilesOurPagesMake) {
  const QString origin = "scrollvane://localhost";
  struct Case {
    const char* url;
    bool ours;
  };
  // A blob must carry exactly our scheme and host, in any letter case; a port or user name makes
  // it foreign. Data addresses pass, but a plain page address of our own origin does not.
  const Case cases[] = {
      {"blob:scrollvane://localhost/0b7f3c1e-1111-4c5e-9a51-3a1f0c1d2e3f", true},
      {"BLOB:SCROLLVANE://LOCALHOST/0b7f3c1e", true},
      {"data:text/html;charset=utf-8,%3Cp%3Ex", true},
      {"blob:https://evil.example/0b7f3c1e", false},
      {"blob:scrollvane://evil/0b7f3c1e", false},
      {"blob:scrollvane://localhost:8080/0b7f3c1e", false},
      {"blob:scrollvane://user@localhost/0b7f3c1e", false},
      {"blob:null/0b7f3c1e", false},
      {"https://example.com/file.zip", false},
      {"scrollvane://localhost/index.html", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(own_download_url(QUrl(c.url), origin), c.ours) << c.url;
}

}  // namespace
}  // namespace shell
