/*
 * Checks the ring's limit, order and wrap-around on one thread, comparing frame addresses only.
 */
#include "webrtc/video_engine/raw_video_frame_list.h"

#include <gtest/gtest.h>

#include "webrtc/common_video/i420_video_frame.h"

namespace webrtc {
namespace {

TEST(RawVideoFrameListTest, HoldsAtMostSevenInOrderAcrossWrapAround) {
  I420VideoFrame frames[8];
  RawVideoFrameList list;
  EXPECT_EQ(nullptr, list.Pop());
  // Eight successful appends and eight pops bring both indices back to slot 0 each round.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(list.Append(&frames[i]));
    EXPECT_EQ(7, list.Pending());
    EXPECT_FALSE(list.Append(&frames[7])) << "full: the newest is refused";
    EXPECT_EQ(7, list.Pending());
    for (int i = 0; i < 5; ++i) ASSERT_EQ(&frames[i], list.Pop());
    // Fills slot 7 and wraps the write index to 0, leaving (0 + 8 - 5) & 7 = 3 pending.
    ASSERT_TRUE(list.Append(&frames[7]));
    EXPECT_EQ(&frames[5], list.Pop());
    EXPECT_EQ(&frames[6], list.Pop());
    EXPECT_EQ(&frames[7], list.Pop());
    EXPECT_EQ(0, list.Pending());
  }
  // Without this pending entry the checks below would pass even if Reset did nothing.
  list.Append(&frames[0]);
  list.Reset();
  EXPECT_EQ(0, list.Pending());
  EXPECT_EQ(nullptr, list.Pop());
}

}  // namespace
}  // namespace webrtc
