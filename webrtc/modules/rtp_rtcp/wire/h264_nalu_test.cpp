/*
 * Runs the H.264 start code and NALU lookups over small hand-made buffers. One table feeds the
 * same bytes to three functions, so each row shows how their answers differ. The second test
 * follows ExtractNaluPayload through two units in one buffer and into its fallbacks.
 */
#include "webrtc/modules/rtp_rtcp/wire/h264_nalu.h"

#include <gtest/gtest.h>

#include <vector>

namespace webrtc {
namespace ModuleRTPUtility {
namespace {

TEST(H264NaluTest, FirstNaluSkipsDelimitersAndSei) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t nalu, frame_nalu;
    bool has_start_code;
  } cases[] = {
      {"sps after 4-byte code", {0, 0, 0, 1, 0x67, 1, 2}, 0x67, 0x67, true},
      {"aud then idr", {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 1}, 0x65, 0x65, true},
      {"sei then slice", {0, 0, 1, 0x06, 5, 0, 0, 1, 0x41, 9}, 0x06, 0x41, true},
      {"only delimiters", {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x09}, 0, 0, true},
      {"no start code", {1, 2, 3, 4, 5, 6}, 0, 0, false},
      {"too short", {0, 0, 1, 0x65}, 0, 0, false},
      {"start code at the end", {9, 9, 0, 0, 1}, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two lookups part only in the SEI row: the first reports the SEI's 0x06, the second goes
    // on to the slice's 0x41.
    EXPECT_EQ(c.nalu, GetH264NaluPayload(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(c.frame_nalu, GetH264FrameNaluPayload(c.bytes.data(), c.bytes.size()));
    // Four bytes are too few even when they begin with a start code, while a code in the last
    // three of five bytes still counts.
    EXPECT_EQ(c.has_start_code, LeadingStartCodePrefix(c.bytes.data(), c.bytes.size()));
  }
  EXPECT_EQ(0, GetH264NaluPayload(nullptr, 10));
  EXPECT_FALSE(LeadingStartCodePrefix(nullptr, 10));
}

TEST(H264NaluTest, ExtractNaluPayload) {
  const std::vector<uint8_t> two = {0, 0, 0, 1, 0x67, 0xAA, 0xBB, 0, 0, 0, 1, 0x68, 0xCC};
  size_t len = 99;
  const uint8_t* p = ExtractNaluPayload(two.data(), two.size(), &len);
  EXPECT_EQ(two.data() + 4, p);
  EXPECT_EQ(3u, len);  // 67 AA BB, without the next code's leading zero
  // Offset 7 is the second start code's first zero, so the unit begins at 7 + 4 = 11 and runs to
  // the buffer's end.
  p = ExtractNaluPayload(two.data() + 7, two.size() - 7, &len);
  EXPECT_EQ(two.data() + 11, p);
  EXPECT_EQ(2u, len);

  const std::vector<uint8_t> none = {1, 2, 3, 4, 5};
  EXPECT_EQ(none.data(), ExtractNaluPayload(none.data(), none.size(), &len));
  EXPECT_EQ(5u, len);
  EXPECT_EQ(nullptr, ExtractNaluPayload(none.data(), 4, &len));
  EXPECT_EQ(0u, len);
  EXPECT_EQ(nullptr, ExtractNaluPayload(nullptr, 10, &len));
}

}  // namespace
}  // namespace ModuleRTPUtility
}  // namespace webrtc
