/*
 * Tests the font tables, the mixer on bare luma buffers, and the stamping of date and channel text
 * through the whole module. The mixer tests compare samples with the table bits or look at which
 * columns changed. The module tests set the target to the frame's own size, so no geometry runs
 * and the text lands in the input frame, where it can be compared with a copy or a flat
 * background. A simulated clock fixes the date.
 */
#include "webrtc/modules/video_processing/osd_mixer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/video_processing/osd_font_tables.h"
#include "webrtc/modules/video_processing/test_frames.h"
#include "webrtc/modules/video_processing/video_processing.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

constexpr int64_t kSunday = 1797165296000;  // 2026-12-13 12:34:56 UTC, a Sunday

TEST(OsdFontTest, TablesHoldTheQuotedGlyphsAndReadableFonts) {
  const uint8_t letter_a[12] = {0x00, 0x00, 0x30, 0x30, 0x38, 0x78, 0x78, 0x7C, 0x6C, 0xEC, 0x00, 0x00};
  const uint8_t digit_1[12] = {0x00, 0x00, 0x30, 0x70, 0x30, 0x30, 0x30, 0x30, 0x30, 0x78, 0x00, 0x00};
  // Single-byte tables are indexed by the byte value, so the glyph of 0x41 begins at byte 0x41 *
  // 12 = 780.
  EXPECT_EQ(0, std::memcmp(letter_a, szASC12 + 0x41 * 12, 12));
  EXPECT_EQ(0, std::memcmp(digit_1, szASC12 + 0x31 * 12, 12));
  // used_bits is the glyph width. Rows follow from glyph_bytes / row_bytes, as in 24 / 2 = 12, and
  // the double-byte probe is index 47 * 94 + 38 = 4456.
  struct Table {
    const char* name;
    const uint8_t* data;
    int glyph_bytes, glyphs, row_bytes, used_bits;
    int probe;  // a glyph that must have ink
  } tables[] = {
      {"szASC12", szASC12, 12, 256, 1, 6, 'B'},
      {"szASC16", szASC16, 16, 256, 1, 8, 'B'},
      {"szASC24", szASC24, 48, 256, 2, 12, 'B'},
      {"szHZK12", szHZK12, 24, kOsdDoubleByteGlyphs, 2, 12, (0xD0 - 0xA1) * 94 + (0xC7 - 0xA1)},
      {"szHZK16", szHZK16, 32, kOsdDoubleByteGlyphs, 2, 16, (0xD0 - 0xA1) * 94 + (0xC7 - 0xA1)},
      {"szHZK24", szHZK24, 72, kOsdDoubleByteGlyphs, 3, 24, (0xD0 - 0xA1) * 94 + (0xC7 - 0xA1)},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    int ink = 0;
    // Counts bytes with ink, not single bits, so the check below asks for at least three such
    // bytes.
    for (int i = 0; i < t.glyph_bytes; ++i) ink += t.data[t.probe * t.glyph_bytes + i] != 0;
    EXPECT_GT(ink, 2);
    // Bits right of the glyph width are never set.
    const int spare = t.row_bytes * 8 - t.used_bits;
    if (spare == 0) continue;
    // A 6-wide glyph in one byte leaves 2 spare bits and the mask 3; a 12-wide one in two bytes
    // leaves 4 and the mask 15. The mixer draws every set bit of a row, so a spare bit would ink
    // the neighbouring cell.
    const uint8_t mask = static_cast<uint8_t>((1 << spare) - 1);
    for (int g = 0; g < t.glyphs; ++g) {
      for (int row = 0; row < t.glyph_bytes / t.row_bytes; ++row) {
        ASSERT_EQ(0, t.data[g * t.glyph_bytes + row * t.row_bytes + t.row_bytes - 1] & mask) << g;
      }
    }
  }
}

TEST(OsdMixerTest, FontSizes) {
  OsdMixer mixer;
  // One mixer runs through all cases in order. The value 7 follows the large font and must leave
  // 12 x 24 in place, and the last case shows that a valid size still works afterwards.
  struct Case {
    int size;
    uint32_t width, height;
  } cases[] = {{0, 6, 12}, {1, 8, 16}, {2, 12, 24}, {7, 12, 24}, {0, 6, 12}};
  for (const Case& c : cases) {
    mixer.SetFontSize(static_cast<FONT_SIZE>(c.size));
    uint32_t w = 0, h = 0;
    mixer.GetFontWH(w, h);
    EXPECT_EQ(c.width, w) << c.size;
    EXPECT_EQ(c.height, h) << c.size;
  }
}

TEST(OsdMixerTest, GlyphRowsAndAdaptiveInk) {
  // Backgrounds 199 and 200 sit on either side of the limit at which the ink turns from white to
  // black.
  struct Case {
    uint8_t background;
    uint8_t ink;
  } cases[] = {{199, 255}, {200, 0}, {0, 255}, {255, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.background));
    std::vector<uint8_t> luma(32 * 20, c.background);
    OsdMixer mixer;
    mixer.TextPrint("A", luma.data(), 32, 20, 3, 2, true);
    const uint8_t* rows = szASC12 + 0x41 * 12;
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 32; ++x) {
        // The glyph fills columns 3 to 8 and rows 2 to 13. The range checks come first, so the
        // table is read and the bit shifted only inside that cell.
        const bool inked = y >= 2 && y < 14 && x >= 3 && x < 9 && (rows[y - 2] & (0x80 >> (x - 3)));
        ASSERT_EQ(inked ? c.ink : c.background, luma[y * 32 + x]) << x << "," << y;
      }
    }
  }
  // The ink box is 8 x 12 from the glyph's corner: a bright column just
  // right of the 6-wide glyph still counts.
  std::vector<uint8_t> luma(32 * 12, 190);
  for (int y = 0; y < 12; ++y) luma[y * 32 + 7] = 255;  // mean 190 + 65 / 8 = 198
  for (int y = 0; y < 12; ++y) luma[y * 32 + 6] = 255;  // mean 206: black ink
  OsdMixer mixer;
  mixer.TextPrint("1", luma.data(), 32, 12, 0, 0, true);
  EXPECT_EQ(0, luma[2 * 32 + 2]) << "row 2 of '1' is 30: columns 2 and 3";
  // Drawn over the black glyph of the call before, so a 255 here can only come from the fixed
  // colour.
  mixer.TextPrint("1", luma.data(), 32, 12, 0, 0, false);
  EXPECT_EQ(255, luma[2 * 32 + 2]) << "the mixer's colour without adaptive ink";
}

TEST(OsdMixerTest, EdgesEndTheTextAndBadBytesAreSafe) {
  // The expected columns are whole cells. At width 20 three characters end at 18 and a fourth
  // would need 24; at width 17 a two-byte character after the B would need 18. In the last case
  // three undrawn pairs take 36 columns and the B ends at 42. Its literal is split because a hex
  // escape would otherwise take in the B as another digit.
  struct Case {
    const char* name;
    std::string text;
    uint32_t width, height, x, y;
    int drawn_columns;  // columns of the plane that may change, from x
  } cases[] = {
      {"a character crossing the right edge ends the text", "BBBB", 20, 12, 0, 0, 18},
      {"a character crossing the bottom edge is not drawn", "B", 20, 12, 0, 1, 0},
      {"a lead byte before the end of text", std::string("B\xD0", 2), 40, 12, 0, 0, 6},
      {"a double-byte character crossing the edge", "B\xD0\xC7", 17, 12, 0, 0, 6},
      {"codes outside GB2312 keep their place", "\x81\x40\xF8\xA1\xA1\x20" "B", 60, 12, 0, 0, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A plane of exactly width x height bytes: the sanitizer sees any read past it.
    std::unique_ptr<uint8_t[]> luma(new uint8_t[c.width * c.height]);
    // A background of 10 gives white ink, so each inked sample differs from it.
    std::memset(luma.get(), 10, c.width * c.height);
    OsdMixer mixer;
    mixer.TextPrint(c.text.c_str(), luma.get(), c.width, c.height, c.x, c.y, true);
    int last_changed = -1;
    for (uint32_t i = 0; i < c.width * c.height; ++i) {
      // The remainder by the width is the column, so this finds the rightmost change in any row.
      if (luma[i] != 10) last_changed = std::max(last_changed, static_cast<int>(i % c.width));
    }
    EXPECT_LT(last_changed, static_cast<int>(c.x) + c.drawn_columns);
    if (c.drawn_columns > 0) {
      // The last character must leave ink somewhere in its own 6-wide cell; without this lower
      // bound an empty plane would pass.
      EXPECT_GE(last_changed, static_cast<int>(c.x) + c.drawn_columns - 6);
    }
  }
  // Random bytes at every position of a small plane, adaptive boxes at the edge.
  std::mt19937 rng(11);
  // The fixed seed repeats the same 200 rounds on each run. Nothing is compared: the buffers are
  // exactly w * h bytes, so a sanitizer can report an access outside them.
  for (int round = 0; round < 200; ++round) {
    char text[16];
    // Values run from 1 to 255, so the only NUL is the one placed next, which also guarantees that
    // the text ends inside the array.
    for (char& ch : text) ch = static_cast<char>(rng() % 255 + 1);
    text[rng() % 16] = 0;
    const uint32_t w = 6 + rng() % 40, h = 12 + rng() % 4;
    std::unique_ptr<uint8_t[]> luma(new uint8_t[w * h]());
    OsdMixer mixer;
    mixer.SetFontSize(static_cast<FONT_SIZE>(rng() % 3));
    mixer.TextPrint(text, luma.get(), w, h, rng() % w, rng() % 3, true);
  }
}

// Modules come from Create and must go back through Destroy.
struct ModuleDeleter {
  void operator()(VideoProcessingModule* m) const { VideoProcessingModule::Destroy(m); }
};

// The clock counts in microseconds, hence the factor 1000 on the millisecond constant. It is
// declared before the module, which holds a pointer to it, and is therefore destroyed after it.
class OsdStampTest : public testing::Test {
 protected:
  // The simulated clock counts from the Unix epoch.
  OsdStampTest() : clock_(kSunday * 1000), vpm_(VideoProcessingModule::Create(3, &clock_)) {}

  // Columns and rows of luma that differ from `before`.
  static void ChangedBox(const I420VideoFrame& a, const I420VideoFrame& b, int y0, int y1, int* x_min, int* x_max) {
    *x_min = 1 << 30;
    *x_max = -1;
    // Rows run from y0 up to but not including y1. Without any difference the results stay at 1 <<
    // 30 and -1.
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < a.width(); ++x) {
        if (test::At(a, kYPlane, x, y) != test::At(b, kYPlane, x, y)) {
          *x_min = std::min(*x_min, x);
          *x_max = std::max(*x_max, x);
        }
      }
    }
  }

  SimulatedClock clock_;
  std::unique_ptr<VideoProcessingModule, ModuleDeleter> vpm_;
};

TEST_F(OsdStampTest, DateAndChannelLinesAt1080p) {
  // The target equals the frame size, so the output pointer stays null and the text is written
  // into the frame passed in.
  ASSERT_EQ(0, vpm_->SetTargetResolution(1920, 1080, 30));
  vpm_->EnableOsd(true);
  vpm_->setOsdChlTxt("CH 1");
  I420VideoFrame frame, before;
  test::MakeI420(frame, 1920, 1080);
  // Taken before the call, because stamping changes the frame itself.
  ASSERT_EQ(0, before.CopyFrame(frame));
  IRawVideoFrame* out = nullptr;
  ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
  EXPECT_EQ(nullptr, out);

  // The date: 26 bytes ending two characters from the right edge, rows 5 to 16.
  int x_min, x_max;
  // (26 + 2) * 6 = 168 columns from the right edge gives x 1752. The first digit has ink somewhere
  // in its six columns, and the two free cells keep the last 12 columns unchanged.
  ChangedBox(frame, before, 5, 17, &x_min, &x_max);
  EXPECT_GE(x_min, 1752);
  EXPECT_LE(x_min, 1752 + 6);
  EXPECT_LT(x_max, 1920 - 12);
  // The channel text below it, rows 19 to 30, from x 1920 - 6 x 6 = 1884.
  ChangedBox(frame, before, 19, 31, &x_min, &x_max);
  EXPECT_GE(x_min, 1884);
  EXPECT_LT(x_max, 1920 - 12);
  // Nothing else in luma, no chroma.
  for (int y = 0; y < 1080; ++y) {
    // Jumps over the two text lines. Rows 17 and 31, where the jumps land, are compared again, and
    // so is row 18 in the gap.
    if (y >= 5 && y < 17) y = 17;
    if (y >= 19 && y < 31) y = 31;
    ASSERT_EQ(0, std::memcmp(frame.buffer(kYPlane) + y * 1920, before.buffer(kYPlane) + y * 1920, 1920)) << y;
  }
  EXPECT_EQ(0, std::memcmp(frame.buffer(kUPlane), before.buffer(kUPlane), 960 * 540));
  EXPECT_EQ(0, std::memcmp(frame.buffer(kVPlane), before.buffer(kVPlane), 960 * 540));

  // The first digit of the year, '2', drawn at the date's corner.
  I420VideoFrame flat;
  ASSERT_EQ(0, flat.CreateEmptyFrame(1920, 1080, 1920, 960, 960));
  // Zero luma makes the adaptive ink 255, so each sample of the cell follows directly from a table
  // bit.
  std::memset(flat.buffer(kYPlane), 0, 1920 * 1080);
  ASSERT_EQ(0, vpm_->PreprocessFrame(flat, &out));
  const uint8_t* two = szASC12 + '2' * 12;
  for (int row = 0; row < 12; ++row) {
    for (int col = 0; col < 6; ++col) {
      const bool inked = two[row] & (0x80 >> col);
      ASSERT_EQ(inked ? 255 : 0, test::At(flat, kYPlane, 1752 + col, 5 + row)) << col << "," << row;
    }
  }
}

TEST_F(OsdStampTest, LongChannelTextIsCutToTheFrameWidth) {
  ASSERT_EQ(0, vpm_->SetTargetResolution(1280, 720, 30));
  vpm_->EnableOsd(true);
  const std::string text(300, 'A');
  vpm_->setOsdChlTxt(text.c_str());  // kept as 255 bytes
  I420VideoFrame frame, before;
  ASSERT_EQ(0, frame.CreateEmptyFrame(1280, 720, 1280, 640, 640));
  std::memset(frame.buffer(kYPlane), 0, 1280 * 720);
  ASSERT_EQ(0, before.CopyFrame(frame));
  IRawVideoFrame* out = nullptr;
  // The error level has to pass the filter for the message to reach the captured stderr; the
  // filter is set to 0 again afterwards.
  Trace::set_level_filter(kTraceError);
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
  const std::string log = testing::internal::GetCapturedStderr();
  Trace::set_level_filter(0);
  // 255 bytes plus two free cells make 257 * 6 = 1542 columns.
  EXPECT_NE(std::string::npos,
            log.find("chlTxt_w=1542 is longer than img_width=1280, we will cut the chanel txt!"))
      << log;
  // 1280 / 6 = 213 characters from x 0: the last one at 1272 to 1277.
  int x_min, x_max;
  ChangedBox(frame, before, 19, 31, &x_min, &x_max);
  EXPECT_EQ(0, x_min);
  EXPECT_GE(x_max, 1272);
  EXPECT_LE(x_max, 1277);
}

TEST_F(OsdStampTest, NarrowFramesCutTheDateAndSmallFramesAreSafe) {
  // The widths leave room for 16, 1 and 0 characters. At 7 the channel text is cut to a single
  // lead byte, which the mixer must not draw, and at 1 both texts become empty.
  for (int width : {100, 7, 1}) {
    SCOPED_TRACE(width);
    // Text positions are fixed by the first stamped frame, so each width needs a new module.
    std::unique_ptr<VideoProcessingModule, ModuleDeleter> vpm(VideoProcessingModule::Create(3, &clock_));
    ASSERT_EQ(0, vpm->SetTargetResolution(static_cast<uint32_t>(width), 40, 30));
    vpm->EnableOsd(true);
    vpm->setOsdChlTxt("\xD0\xC7\xD0\xC7\xD0\xC7\xD0\xC7\xD0\xC7\xD0\xC7\xD0\xC7\xD0\xC7\xD0\xC7");
    I420VideoFrame frame;
    ASSERT_EQ(0, frame.CreateEmptyFrame(width, 40, width, (width + 1) / 2, (width + 1) / 2));
    std::memset(frame.buffer(kYPlane), 0, static_cast<size_t>(frame.allocated_size(kYPlane)));
    IRawVideoFrame* out = nullptr;
    // The first pass places and cuts the texts. The second starts from the stored positions with a
    // full date again, so there the mixer has to stop at the edge.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(0, vpm->PreprocessFrame(frame, &out));
  }
}

// The date comes from the wall clock in 64-bit milliseconds: past the wrap
// of the 32-bit NTP seconds (2036-02-07 06:28:16 UTC) the year stays right.
TEST_F(OsdStampTest, DateYearPastTheNtpWrap) {
  ASSERT_EQ(0, vpm_->SetTargetResolution(1920, 1080, 30));
  vpm_->EnableOsd(true);
  // NTP seconds start in 1900, 2208988800 s before the Unix epoch: 2085978495 plus that is
  // 4294967295, the largest 32-bit value. The cases must ascend, as the clock is moved forward
  // from one to the next.
  const struct {
    int64_t unix_seconds;
    const char* year;
  } cases[] = {
      {2085978495, "2036"},          // the last second before the wrap
      {2085978496 + 86400, "2036"},  // a day after it
      {4102444800, "2100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    clock_.AdvanceTimeMilliseconds(c.unix_seconds * 1000 - clock_.TimeInMilliseconds());
    // A new black frame for each case, so no digits of an earlier year remain under the new ones.
    I420VideoFrame flat;
    ASSERT_EQ(0, flat.CreateEmptyFrame(1920, 1080, 1920, 960, 960));
    std::memset(flat.buffer(kYPlane), 0, 1920 * 1080);
    IRawVideoFrame* out = nullptr;
    ASSERT_EQ(0, vpm_->PreprocessFrame(flat, &out));
    // The date begins with the year, so its four digits stand in the cells at x 1752, 1758, 1764
    // and 1770.
    for (int digit = 0; digit < 4; ++digit) {
      const uint8_t* glyph = szASC12 + c.year[digit] * 12;
      for (int row = 0; row < 12; ++row) {
        for (int col = 0; col < 6; ++col) {
          const bool inked = glyph[row] & (0x80 >> col);
          ASSERT_EQ(inked ? 255 : 0, test::At(flat, kYPlane, 1752 + 6 * digit + col, 5 + row))
              << "digit " << digit << " " << col << "," << row;
        }
      }
    }
  }
}

}  // namespace
}  // namespace webrtc
