/*
 * Checks through the RTP module's largest payload that a channel keeps one frame property element
 * at a time: room is taken when it is turned on, stays the same when its id changes or is set
 * again, and comes back when it is turned off.
 */
#include "webrtc/video_engine/api/vie_channel.h"

#include <gtest/gtest.h>

#include "webrtc/modules/utility/process_thread.h"
#include "webrtc/system_wrappers/clock.h"

namespace webrtc {
namespace {

TEST(ViEChannelTest, FramePropertyWithANewIdReplacesTheOldElement) {
  SimulatedClock clock(1000000);
  ProcessThread thread;
  ViEChannel channel(0, 0, 1, thread, &clock);
  ASSERT_TRUE(channel.Init());
  ModuleRtpRtcpImpl& rtp = channel.Encoder().SendRtpRtcpModule();
  const uint16_t without = rtp.MaxDataPayloadLength();
  ASSERT_EQ(0, channel.SetSendVideoFramePropertyStatus(true, 4));
  const uint16_t with = rtp.MaxDataPayloadLength();
  EXPECT_EQ(without - 8, with);  // the 0xBEDE word and one four-byte element
  ASSERT_EQ(0, channel.SetSendVideoFramePropertyStatus(true, 5));
  EXPECT_EQ(with, rtp.MaxDataPayloadLength());
  ASSERT_EQ(0, channel.SetSendVideoFramePropertyStatus(true, 5));
  EXPECT_EQ(with, rtp.MaxDataPayloadLength());
  ASSERT_EQ(0, channel.SetSendVideoFramePropertyStatus(false, 0));
  EXPECT_EQ(without, rtp.MaxDataPayloadLength());
  // One-byte header extensions use the ids 1 to 14, so 15 is refused.
  EXPECT_EQ(-1, channel.SetSendVideoFramePropertyStatus(true, 15));
}

}  // namespace
}  // namespace webrtc
