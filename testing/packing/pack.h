// Test-only: bytes packed by zlib as a server would send them, for the tests
// of packed bodies. Header only; no threads.
#ifndef TESTING_PACKING_PACK_H_
#define TESTING_PACKING_PACK_H_

#include <gtest/gtest.h>
#include <zlib.h>

#include <QByteArray>

namespace testing_packing {

// `data` packed whole: `window_bits` 31 gzip, 15 zlib, -15 raw deflate.
inline QByteArray Pack(const QByteArray& data, int window_bits) {
  z_stream z{};
  EXPECT_EQ(Z_OK, deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY));
  QByteArray out(static_cast<int>(deflateBound(&z, static_cast<uLong>(data.size()))), Qt::Uninitialized);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  out.resize(static_cast<int>(z.total_out));
  deflateEnd(&z);
  return out;
}

}  // namespace testing_packing

#endif  // TESTING_PACKING_PACK_H_
