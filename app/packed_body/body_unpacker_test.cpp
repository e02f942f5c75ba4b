// The unpacker fed whole, cut and damaged bodies of each packing in pieces of
// several sizes, unpacking in steps of several sizes.
#include "app/packed_body/body_unpacker.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "testing/packing/pack.h"

namespace {

using testing_packing::Pack;

// Text that packs to a few KiB, and noise that does not pack (so a cut at
// its half lands in its deflate data, far from any block's end).
QByteArray Text() { return QByteArray("the quick brown fox jumps over the lazy dog ").repeated(3000); }
QByteArray Noise(int size) {
  QByteArray noise(size, Qt::Uninitialized);
  quint32 x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return noise;
}

struct Outcome {
  bool failed = false;  // step() refused the body
  bool whole = false;
  QByteArray body;
};

// Feeds `packed` in pieces of `piece` bytes, unpacking in steps of `step`.
Outcome Unpack(const QByteArray& packed, int piece, int step) {
  BodyUnpacker unpacker;
  Outcome outcome;
  int at = 0;
  for (;;) {
    if (unpacker.wantsInput()) {
      if (at >= packed.size()) break;
      unpacker.give(packed.mid(at, piece));
      at += piece;
    }
    QByteArray out;
    if (!unpacker.step(step, &out)) {
      outcome.failed = true;
      return outcome;
    }
    EXPECT_LE(out.size(), step);
    outcome.body += out;
  }
  outcome.whole = unpacker.whole();
  return outcome;
}

TEST(BodyUnpackerTest, WholeStreamsComeWholeAndStreamsCutBeforeTheirEndMarkerAreNot) {
  const QByteArray text = Text();
  const QByteArray noise = Noise(100000);
  const QByteArray gzip = Pack(noise, 31);
  const QByteArray zlib = Pack(noise, 15);
  const QByteArray raw = Pack(noise, -15);
  const QByteArray text_gzip = Pack(text, 31);
  struct Case {
    const char* name;
    QByteArray packed;
    QByteArray body;  // what unpacks (empty: not checked)
    bool whole;
  } cases[] = {
      {"gzip", gzip, noise, true},
      {"zlib", zlib, noise, true},
      {"raw deflate", raw, noise, true},
      {"gzip of text", text_gzip, text, true},
      {"two gzip members", text_gzip + Pack("second", 31), text + "second", true},
      {"gzip and bytes after it", text_gzip + "junk", text, true},
      {"zlib and bytes after it", Pack(text, 15) + "junk", text, true},
      {"raw deflate and bytes after it", Pack(text, -15) + "junk", text, true},
      {"nothing", QByteArray(), QByteArray(), true},
      // The trailer is a check only: the body is all there.
      {"gzip without its trailer", gzip.chopped(8), noise, true},
      {"gzip with half its trailer", gzip.chopped(4), noise, true},
      {"gzip of text without its trailer", text_gzip.chopped(8), text, true},
      {"gzip cut at half", gzip.left(gzip.size() / 2), QByteArray(), false},
      {"zlib cut at half", zlib.left(zlib.size() / 2), QByteArray(), false},
      {"raw deflate cut at half", raw.left(raw.size() / 2), QByteArray(), false},
      {"gzip cut in its last block", gzip.chopped(9), QByteArray(), false},
      {"zlib without its check", zlib.chopped(4), noise, false},
      {"raw deflate cut one byte short", raw.chopped(1), QByteArray(), false},
      {"second gzip member cut at half", text_gzip + gzip.left(gzip.size() / 2), QByteArray(), false},
      {"gzip header only", gzip.left(10), QByteArray(), false},
  };
  for (const Case& c : cases) {
    for (int piece : {1, 4093, 64 << 10}) {
      for (int step : {1000, 64 << 10}) {
        SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) + ", steps of " +
                     std::to_string(step));
        const Outcome outcome = Unpack(c.packed, piece, step);
        EXPECT_FALSE(outcome.failed);
        EXPECT_EQ(c.whole, outcome.whole);
        if (!c.body.isEmpty() || c.whole) {
          EXPECT_EQ(c.body.size(), outcome.body.size());
          EXPECT_TRUE(outcome.body == c.body);
        }
      }
    }
  }
}

TEST(BodyUnpackerTest, BodiesThatCannotBeUnpackedFail) {
  QByteArray bad_check = Pack(Text(), 31);
  bad_check[bad_check.size() - 6] = static_cast<char>(bad_check[bad_check.size() - 6] ^ 1);
  QByteArray bad_length = Pack(Text(), 31);
  bad_length[bad_length.size() - 2] = static_cast<char>(bad_length[bad_length.size() - 2] ^ 1);
  const struct {
    const char* name;
    QByteArray packed;
  } cases[] = {
      {"plain text", "plain body, not packed at all"},
      {"gzip with a wrong check", bad_check},
      {"gzip with a wrong length", bad_length},
      {"gzip magic and noise", QByteArray("\x1f\x8b\x08\x00", 4) + Noise(1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Unpack(c.packed, 1 << 20, 64 << 10);
    EXPECT_TRUE(outcome.failed);
    // A failed body stays failed and is never whole.
    BodyUnpacker unpacker;
    unpacker.give(c.packed);
    QByteArray out;
    while (unpacker.step(64 << 10, &out) && !unpacker.wantsInput()) {
    }
    EXPECT_FALSE(unpacker.step(64 << 10, &out));
    EXPECT_FALSE(unpacker.whole());
  }
}

// Each step makes at most what it is asked for, so a body that unpacks a
// thousandfold is counted as it unpacks: a reader with a bound stops there.
TEST(BodyUnpackerTest, StepsMakeNoMoreThanAskedFor) {
  const QByteArray zeros(8 << 20, '\0');
  for (int bits : {31, 15, -15}) {
    SCOPED_TRACE(bits);
    const QByteArray packed = Pack(zeros, bits);
    ASSERT_LT(packed.size(), 64 << 10);
    BodyUnpacker unpacker;
    unpacker.give(packed);
    qint64 made = 0;
    int steps = 0;
    QByteArray out;
    while (!unpacker.wantsInput()) {
      ASSERT_TRUE(unpacker.step(4096, &out));
      ASSERT_LE(out.size(), 4096);
      made += out.size();
      ++steps;
    }
    EXPECT_EQ(zeros.size(), made);
    EXPECT_GE(steps, zeros.size() / 4096);
    EXPECT_TRUE(unpacker.whole());
  }
}

}  // namespace
