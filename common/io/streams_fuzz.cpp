// Readers over arbitrary bytes: typed readers, lines, strings and the
// buffered stream's seeks must stay inside the data they were given.
#include <cstddef>
#include <cstdint>

#include "common/io/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VKX::MemoryInputStream plain(data, size, false);
  while (!plain.isExhausted()) {
    plain.readCompressedInt();
    plain.readNextLine();
    plain.readString();
    plain.readDoubleBigEndian();
  }
  VKX::MemoryInputStream source(data, size, true);
  VKX::BufferedInputStream buffered(source, size > 0 ? data[0] : 0);
  char scratch[300];
  for (size_t i = 0; i + 1 < size && !buffered.isExhausted(); i += 2) {
    buffered.setPosition(static_cast<long long>(data[i]) * 7);
    buffered.read(scratch, data[i + 1]);
    buffered.readString();
  }
  return 0;
}
