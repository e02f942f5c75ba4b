/*
 * Checks through ACMPcm that a stereo payload is regrouped by whole samples, one byte wide for
 * mu-law and two for linear 16-bit, and that the length is updated.
 */
#include "webrtc/modules/audio_coding/main/source/acm_pcm.h"

#include <gtest/gtest.h>

#include <vector>

#include "webrtc/modules/audio_coding/main/source/acm_codec_database.h"

namespace webrtc {
namespace {

TEST(ACMPcmTest, SplitStereoPacketPutsTheLeftSamplesBeforeTheRightOnes) {
  // In the 16-bit case bytes 1 2 and 5 6 are the left samples, so byte pairs must stay together.
  struct Case {
    int row;
    PcmLaw law;
    std::vector<uint8_t> payload, split;
  } cases[] = {
      {ACMCodecDB::kPCMU_2ch, PcmLaw::kMuLaw, {1, 2, 3, 4, 5, 6}, {1, 3, 5, 2, 4, 6}},
      {ACMCodecDB::kPCM16B_2ch, PcmLaw::kLinear16, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 5, 6, 3, 4, 7, 8}},
      // A trailing partial frame is dropped.
      {ACMCodecDB::kPCM16B_2ch, PcmLaw::kLinear16, {1, 2, 3, 4, 5}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    ACMPcm pcm(static_cast<int16_t>(c.row), c.law);
    std::vector<uint8_t> buffer(c.payload);
    buffer.resize(2 * c.payload.size(), 0xEE);  // the caller's buffer holds twice the payload
    int32_t length = static_cast<int32_t>(c.payload.size());
    pcm.SplitStereoPacket(buffer.data(), &length);
    // Stops the test on a wrong length, since the next line uses it as a range into buffer.
    ASSERT_EQ(static_cast<int32_t>(c.split.size()), length);
    EXPECT_EQ(c.split, std::vector<uint8_t>(buffer.begin(), buffer.begin() + length));
  }
}

}  // namespace
}  // namespace webrtc
