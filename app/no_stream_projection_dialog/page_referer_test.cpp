// The Referer of the viewer page's requests: the whole address to the page's
// own origin, only the origin to any other, none from an address without one.
#include "app/no_stream_projection_dialog/page_referer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct RefererCase {
  const char* name;
  const char* referer;
  const char* target;
  const char* sent;  // nullptr: no Referer
};

const char kPage[] = "http://127.0.0.1:8080/viewDoc?viewToken=vt123&pptStatusBar=hide";

TEST(PageRefererTest, OtherOriginsGetTheOriginOnly) {
  const RefererCase cases[] = {
      {"same origin", kPage, "http://127.0.0.1:8080/viewDoc/asset/a.png", kPage},
      {"same origin, host in capitals", "http://Viewer.Example:8080/viewDoc?viewToken=vt1",
       "http://viewer.example:8080/x.js", "http://Viewer.Example:8080/viewDoc?viewToken=vt1"},
      {"same origin, default port written out", "http://viewer.example/viewDoc?viewToken=vt1",
       "http://viewer.example:80/x.js", "http://viewer.example/viewDoc?viewToken=vt1"},
      {"other host", kPage, "http://localhost:8080/viewDoc/asset/a.png", "http://127.0.0.1:8080/"},
      {"other port", kPage, "http://127.0.0.1:8081/a.png", "http://127.0.0.1:8080/"},
      {"other scheme", kPage, "https://127.0.0.1:8080/a.png", "http://127.0.0.1:8080/"},
      {"https page, default port", "https://viewer.example/viewDoc?viewToken=vt1", "https://cdn.example/a.png",
       "https://viewer.example/"},
      {"default port written out", "http://viewer.example:80/viewDoc?viewToken=vt1", "http://cdn.example/a.png",
       "http://viewer.example/"},
      {"user and password", "http://user:secret@viewer.example:8080/viewDoc?viewToken=vt1",
       "http://cdn.example/a.png", "http://viewer.example:8080/"},
      {"file page", "file:///home/user/viewDoc.html?viewToken=vt1", "http://cdn.example/a.png", nullptr},
      {"not an address", "::::", "http://cdn.example/a.png", nullptr},
      {"none", "", "http://cdn.example/a.png", nullptr},
  };
  for (const RefererCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray sent = PageRefererFor(c.referer, QUrl::fromEncoded(c.target));
    if (c.sent == nullptr) {
      EXPECT_TRUE(sent.isNull()) << sent.constData();
    } else {
      EXPECT_EQ(std::string(c.sent), sent.toStdString());
    }
  }
}

}  // namespace
