// Reads arbitrary bytes as each of the document services' answers and checks
// that what comes out is what a well-formed answer could carry.
#include <cstdint>
#include <cstdlib>

#include "app/doc_answers/doc_answers.h"

// Qt 5's JSON parser leaks a node for every repeated key of an object, inside
// QJsonDocument::fromJson: Qt's leak, not ours. Full unwinding lets the
// suppression see through Qt's frames.
extern "C" const char* __lsan_default_suppressions() { return "leak:QJsonDocument::fromJson\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
  bool bad_token = false;
  bool bad_tokens = false;
  const QByteArray token = CofferTokenFromAnswer(body, &bad_token);
  const QByteArray id = CofferFileIdFromAnswer(body);
  const QStringList tokens = ViewTokensFromAnswer(body, &bad_tokens);
  if (bad_token != bad_tokens) abort();  // one parse decides for every answer
  if (bad_token && (!token.isEmpty() || !id.isEmpty() || !tokens.isEmpty())) abort();
  for (const QString& t : tokens) {
    if (t.isEmpty()) abort();  // an empty view token names no view
  }
  // Taking the first n gives the first n of all.
  const int n = size > 0 ? data[0] % 4 : 0;
  if (ViewTokensFromAnswer(body, nullptr, n) != tokens.mid(0, n)) abort();
  return 0;
}
