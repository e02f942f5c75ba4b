// The document window's network access. Every reply of the viewer page (the
// page and everything it loads) reaches the page through a reply of this
// manager's own, which takes the network's reply as it arrives and unpacks a
// body labelled "gzip", "x-gzip" or "deflate" itself, by its bytes (gzip or
// zlib, else raw deflate), as the network would have (BodyUnpacker). All the
// unpacker can give is handed on before it takes more packed bytes and before
// the reply ends. A body that came shorter than the length its answer
// announced fails, as the network does not always tell; so does a packed body
// whose stream had not reached its end marker when the transport ended, with
// or without a length (a synchronous request's as a network error, below).
//
// Bounds: the reply holds at most kReadAheadBytes of body the page has not
// read (and the network thread reads at most that far ahead of it), and it
// fails once the body handed to the page passes kMaxReplyBytes in unpacked
// bytes, or a packed body's received bytes pass it. So a reply that never
// ends, packed or not, is cut with an error the page sees ("page reply too
// large: " and the URL's path, never its query, which carries the view
// token). A picture, a script, a frame or a script's request is cut so
// whatever the answer's type or status (audio, video, a 206 to a range
// request).
//
// Not cut by their size: the requests of the page's media player, which
// streams what it plays and holds little of it; they are told by what they
// ask and a page cannot ("Connection: close", which the web engine takes from
// no script, beside "Icy-Metadata: 1"), never by the answer. And the plain body
// of a synchronous request: the network reads a synchronous answer whole,
// packed or not, before the reply is made, so one without end holds the
// page's thread, its memory growing, until the server stops sending. A packed
// one is then unpacked here within kMaxReplyBytes, and past it the request
// fails with no HTTP status and no body, which the page sees as a network
// error. So does a synchronous request whose answer the network failed itself
// (closed before the body's end, timed out); one failed by its HTTP status (a
// 404) keeps that status and its body. A failed load still counts as
// finished.
//
// A reply the network has already finished (file:, qrc:, some errors) tells
// its end from the event loop, after the page has connected to it; only a
// synchronous request's reply is read at once.
//
// UI thread only (the page's thread). The manager owns its replies as
// QNetworkAccessManager does; each of its replies deletes the network's reply
// it reads from (deferred) when it goes. A request's body device that the
// caller made a child of the reply it got (as the web engine does) goes with
// the network's reply, which may read it until then (to send the body again
// for a 307 or 308).
#ifndef APP_NO_STREAM_PROJECTION_DIALOG_BOUNDED_NETWORK_ACCESS_H_
#define APP_NO_STREAM_PROJECTION_DIALOG_BOUNDED_NETWORK_ACCESS_H_

#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <deque>

class BoundedNetworkAccessManager : public QNetworkAccessManager {
 public:
  // Twice the largest document the client takes (15,728,640 bytes): a
  // slide picture can be as large as the whole deck, and one the service
  // renders from it larger still; viewer pages and scripts are far smaller.
  // The web engine holds a few copies of what it takes (the raw bytes, the
  // decoded text or picture), so an endless reply costs the window a few
  // hundred MiB at most.
  static constexpr qint64 kMaxReplyBytes = 32 << 20;
  // How far the network thread may read ahead of the page (packed bytes),
  // and how much unpacked body a reply holds unread (it stops taking more
  // there, give or take one step of 64 KiB).
  static constexpr qint64 kReadAheadBytes = 1 << 20;

  explicit BoundedNetworkAccessManager(QObject* parent = nullptr) : QNetworkAccessManager(parent) {}
  // Its replies go first, while what it notes of them is still there.
  ~BoundedNetworkAccessManager() override;

  // Redirections noted for the web engine to follow: far more than a page
  // has under way at once (each lives only until the engine has decided on
  // it), few enough that a page posting without end holds little.
  static constexpr size_t kMaxRedirectedPosts = 16;

  // Whether a 301, 302 or 303 answer to a POST of the page sends it on to
  // `url`, which the web engine follows with a GET; so does any redirection
  // of that GET, and of the GETs after it (a chain that began with a POST).
  // The engine's navigation request for such a GET still carries the POST's
  // headers (its Content-Type), so only this tells it from a form's POST.
  // Told once, and only to the frame whose load it is (`frame`, a request's
  // originating object, compared, never used; null for any). Addresses are
  // compared as the engine writes them: scheme, host, port (a default one
  // included), path ("/" for none) and query, never the fragment.
  //
  // A redirection is noted only while the engine can still follow it: it is
  // forgotten once told, once the engine's own request for its target is
  // made (a script's, or a navigation's, which notes where that GET's answer
  // sends the page in turn), once the reply that answered it is aborted or
  // goes (the engine will not follow it), and at its frame's next navigation
  // (forgetRedirectedPosts). So it never turns a later POST into a GET.
  bool takeRedirectedPost(const QUrl& url, const QObject* frame);
  // Whether a redirection noted for `frame` sends it on to `url`, leaving it
  // noted.
  bool redirectsTo(const QUrl& url, const QObject* frame) const;
  // Forgets the redirections noted for `frame`, whose navigation elsewhere
  // replaces the load they belong to.
  void forgetRedirectedPosts(const QObject* frame);

  // Reads `network`, a reply of the test's own standing in for the
  // network's, as this manager reads the network's replies (it takes
  // `network` over); the reply the page would get.
  QNetworkReply* wrapForTesting(QNetworkReply* network);

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoing_data) override;

 private:
  struct Redirection {
    QString to;                 // the target, in the form compared
    const QObject* frame;       // the frame whose load it is, or null
    const QNetworkReply* from;  // the page's reply that answered it
  };
  // Notes where `reply`, the page's reply to a POST or to a GET that follows
  // one (`post`), sends the page on.
  void noteRedirection(QNetworkReply* reply, bool post);
  void forgetRedirectionsOf(const QNetworkReply* reply);

  std::deque<Redirection> redirected_posts_;  // oldest first
};

#endif  // APP_NO_STREAM_PROJECTION_DIALOG_BOUNDED_NETWORK_ACCESS_H_
