// Unpacks arbitrary bytes as a packed body in pieces and steps whose sizes
// the input's first bytes choose, and checks the steps' bounds and that a
// failed body is never whole.
#include <cstdint>
#include <cstdlib>

#include "app/packed_body/body_unpacker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int piece = 1 + data[0] * 37;
  const int step = 1 + data[1] * 129;
  const QByteArray packed(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));
  BodyUnpacker unpacker;
  int at = 0;
  qint64 made = 0;
  for (;;) {
    if (unpacker.wantsInput()) {
      if (at >= packed.size()) break;
      unpacker.give(packed.mid(at, piece));
      at += piece;
    }
    QByteArray out;
    if (!unpacker.step(step, &out)) {
      if (unpacker.whole()) abort();
      return 0;
    }
    if (out.size() > step) abort();
    made += out.size();
    // Bounded: deflate unpacks at most 1032 to 1, so no step loops for ever.
    if (made > 1100 * static_cast<qint64>(size) + 1000000) abort();
  }
  (void)unpacker.whole();
  return 0;
}
