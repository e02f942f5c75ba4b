// The Referer a request of the viewer page carries. The viewer page's
// address holds its view token: a request to another origin (scheme, host
// and port) carries only the page's origin, as browsers do by default, so the
// token never reaches another host; a request to the page's own origin keeps
// the whole address. QZWebPage (web_view.h) applies the same rule to the
// referrer a navigation hands its new document.
#ifndef APP_NO_STREAM_PROJECTION_DIALOG_PAGE_REFERER_H_
#define APP_NO_STREAM_PROJECTION_DIALOG_PAGE_REFERER_H_

#include <QByteArray>
#include <QUrl>

// The Referer to send for a request to `target` whose web engine gave it
// `referer` (encoded): `referer` itself for the same origin; for another
// origin the referer's origin and "/" ("http://host:port/", a default port
// left out) when it is an http or https address, else none. None (a null
// array) for none given or one that is no address.
QByteArray PageRefererFor(const QByteArray& referer, const QUrl& target);

#endif  // APP_NO_STREAM_PROJECTION_DIALOG_PAGE_REFERER_H_
