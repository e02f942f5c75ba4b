// Rectangle union and the updated-region bookkeeping: rectangles kept as given, bounds, and the
// collapse into the bounds past the limit.
#include "webrtc/modules/desktop_capture/desktop_geometry.h"

#include <gtest/gtest.h>

namespace webrtc {
namespace {

TEST(DesktopRectTest, UnionWithSkipsEmptySides) {
  DesktopRect r = DesktopRect::MakeXYWH(7, 7, 0, 5);  // empty, away from the origin
  // An empty receiver takes the other rectangle whole; were its corner at (7, 7) counted, right
  // and bottom would come out as 7 and 12.
  r.UnionWith(DesktopRect::MakeXYWH(1, 2, 3, 4));
  EXPECT_TRUE(r.equals(DesktopRect::MakeXYWH(1, 2, 3, 4)));
  r.UnionWith(DesktopRect::MakeXYWH(50, 50, 4, 0));  // empty: adds nothing
  EXPECT_TRUE(r.equals(DesktopRect::MakeXYWH(1, 2, 3, 4)));
  // Each edge moves outwards on its own: (1, 2, 4, 6) joined with (-1, 3, 2, 10) keeps top 2 and
  // right 4.
  r.UnionWith(DesktopRect::MakeLTRB(-1, 3, 2, 10));
  EXPECT_TRUE(r.equals(DesktopRect::MakeLTRB(-1, 2, 4, 10)));
}

TEST(DesktopRegionTest, KeepsRectanglesAndCollapsesPastTheLimit) {
  DesktopRegion region;
  EXPECT_TRUE(region.is_empty());
  region.AddRect(DesktopRect::MakeXYWH(5, 5, 0, 3));  // empty: ignored
  EXPECT_TRUE(region.is_empty());
  region.AddRect(DesktopRect::MakeXYWH(1, 2, 3, 4));
  region.AddRect(DesktopRect::MakeXYWH(10, 20, 1, 1));
  // Fatal on a mismatch, since the next line indexes the second rectangle.
  ASSERT_EQ(2u, region.rects().size());
  EXPECT_TRUE(region.rects()[1].equals(DesktopRect::MakeXYWH(10, 20, 1, 1)));
  EXPECT_TRUE(region.bounds().equals(DesktopRect::MakeLTRB(1, 2, 11, 21)));

  // Starts from the two already held and fills exactly to the limit, which must not collapse yet.
  for (size_t i = region.rects().size(); i < DesktopRegion::kMaxRects; ++i) {
    region.AddRect(DesktopRect::MakeXYWH(static_cast<int>(i), 0, 1, 1));
  }
  EXPECT_EQ(DesktopRegion::kMaxRects, region.rects().size());
  // One past the limit: left 1 comes from the first rectangle, top 0 from the filled row, right
  // and bottom 102 from 100 + 2.
  region.AddRect(DesktopRect::MakeXYWH(100, 100, 2, 2));
  ASSERT_EQ(1u, region.rects().size());
  EXPECT_TRUE(region.rects()[0].equals(DesktopRect::MakeLTRB(1, 0, 102, 102)));
  EXPECT_TRUE(region.bounds().equals(region.rects()[0]));

  DesktopRegion other(DesktopRect::MakeWH(4, 4));
  other.Swap(&region);
  EXPECT_TRUE(region.bounds().equals(DesktopRect::MakeWH(4, 4)));
  EXPECT_EQ(1u, other.rects().size());
  // Setting an empty rectangle clears the list instead of storing an empty entry.
  region.SetRect(DesktopRect());
  EXPECT_TRUE(region.is_empty());
  EXPECT_TRUE(region.rects().empty());
}

}  // namespace
}  // namespace webrtc
