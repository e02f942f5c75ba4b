// The document services' JSON answers, read for the one value each request
// needs: the file-storage token ({"data": {"token": "..."}}), the stored
// file's id ({"data": {"id": "..."}}) and the view tokens
// ({"value": {"viewTokens": ["...", ...]}}).
//
// The bodies come from the network: any bytes are accepted, and anything but
// the expected shape gives an empty result. `bad_json` (may be null) tells a
// body that is not JSON at all. Qt Core only; stateless, any thread.
#ifndef APP_DOC_ANSWERS_DOC_ANSWERS_H_
#define APP_DOC_ANSWERS_DOC_ANSWERS_H_

#include <QByteArray>
#include <QStringList>

QByteArray CofferTokenFromAnswer(const QByteArray& body, bool* bad_json = nullptr);
QByteArray CofferFileIdFromAnswer(const QByteArray& body, bool* bad_json = nullptr);
// The non-empty string tokens in the service's order; empty strings and
// other array elements are skipped. With `max_tokens` of 0 or more, only the
// first that many are taken.
QStringList ViewTokensFromAnswer(const QByteArray& body, bool* bad_json = nullptr, int max_tokens = -1);

#endif  // APP_DOC_ANSWERS_DOC_ANSWERS_H_
