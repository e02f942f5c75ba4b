/*
 * Checks the desktop geometry rules without a display system, by handing FromDisplays and
 * CapturedArea made-up displays and application values. Two tests walk tables of named cases, and
 * SCOPED_TRACE puts the case's name into a failure. The log test swaps in its own message handler,
 * which gathers lines through a file-wide pointer, and puts the previous handler back before it
 * compares.
 */
#include "webrtc/modules/desktop_capture/desktop_configuration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logging/message_logger.h"
#include "common/text/string.h"
#include "common/tools/byte_array.h"

namespace webrtc {
namespace {

// The handler is a plain function with no argument for its own data, so the target list is reached
// through this pointer. It is null except while LogLines is collecting.
std::vector<std::string>* g_lines = nullptr;

void Collect(VKX::VkLoggingMessageType, const VKX::MessageLogContext&, const VKX::String& text) {
  if (g_lines == nullptr) return;
  const VKX::ByteArray utf8 = text.toUtf8();
  // The length is passed along, so the copy doesn't depend on a terminating zero.
  g_lines->push_back(std::string(utf8.constData(), static_cast<size_t>(utf8.size())));
}

// Builds a display whose pixel bounds are its point bounds with each edge multiplied by the scale:
// 1440 x 900 at scale 2 becomes 2880 x 1800. Position scales along with size, because edges are
// multiplied rather than width and height.
MacDisplayConfiguration Display(uint32_t id, DesktopRect bounds, float scale) {
  MacDisplayConfiguration d;
  d.id = id;
  d.bounds = bounds;
  d.pixel_bounds = DesktopRect::MakeLTRB(static_cast<int32_t>(bounds.left() * scale),
                                         static_cast<int32_t>(bounds.top() * scale),
                                         static_cast<int32_t>(bounds.right() * scale),
                                         static_cast<int32_t>(bounds.bottom() * scale));
  d.dip_to_pixel_scale = scale;
  return d;
}

// With `on` false, FromDisplays ignores the other three values, which is why those cases pass
// zeros.
AppScreenInfo App(bool on, float scale, int width, int height) {
  AppScreenInfo a;
  a.get_screen_info_from_app = on;
  a.screen_scale_factor = scale;
  a.screen_width = width;
  a.screen_height = height;
  return a;
}

// The union cases traced: 1920 and 1280 wide side by side at one scale give 3200 x 1080, the
// taller display setting the height. In the bottom-left case the second display moves from
// 1080..2160 to -1080..0, so the union runs from -1080 to 1080. With application values both
// displays become the same 1280 x 800 rectangle at the origin, and the union is that rectangle.
TEST(DesktopConfigurationTest, DisplaysAppValuesAndTheUnion) {
  struct Case {
    const char* name;
    std::vector<MacDisplayConfiguration> system;
    MacDesktopConfiguration::Origin origin;
    AppScreenInfo app;
    DesktopRect bounds, pixel_bounds;
    float scale;
  } cases[] = {
      {"one display", {Display(1, DesktopRect::MakeWH(1440, 900), 2.0f)}, MacDesktopConfiguration::TopLeftOrigin,
       App(false, 0, 0, 0), DesktopRect::MakeWH(1440, 900), DesktopRect::MakeWH(2880, 1800), 2.0f},
      {"second display of another scale is left out of the union",
       {Display(1, DesktopRect::MakeWH(1440, 900), 2.0f), Display(2, DesktopRect::MakeXYWH(1440, 0, 1920, 1080), 1.0f)},
       MacDesktopConfiguration::TopLeftOrigin, App(false, 0, 0, 0), DesktopRect::MakeWH(1440, 900),
       DesktopRect::MakeWH(2880, 1800), 2.0f},
      {"two displays of one scale",
       {Display(1, DesktopRect::MakeWH(1920, 1080), 1.0f), Display(2, DesktopRect::MakeXYWH(1920, 0, 1280, 720), 1.0f)},
       MacDesktopConfiguration::TopLeftOrigin, App(false, 0, 0, 0), DesktopRect::MakeWH(3200, 1080),
       DesktopRect::MakeWH(3200, 1080), 1.0f},
      {"bottom-left origin mirrors later displays",
       {Display(1, DesktopRect::MakeWH(1920, 1080), 1.0f), Display(2, DesktopRect::MakeXYWH(0, 1080, 1920, 1080), 1.0f)},
       MacDesktopConfiguration::BottomLeftOrigin, App(false, 0, 0, 0), DesktopRect::MakeLTRB(0, -1080, 1920, 1080),
       DesktopRect::MakeLTRB(0, -1080, 1920, 1080), 1.0f},
      {"application values replace every display's",
       {Display(1, DesktopRect::MakeWH(1920, 1080), 1.0f), Display(2, DesktopRect::MakeXYWH(1920, 0, 1280, 720), 1.0f)},
       MacDesktopConfiguration::TopLeftOrigin, App(true, 2.0f, 1280, 800), DesktopRect::MakeWH(1280, 800),
       DesktopRect::MakeWH(2560, 1600), 2.0f},
      {"no display", {}, MacDesktopConfiguration::TopLeftOrigin, App(false, 0, 0, 0), DesktopRect(), DesktopRect(),
       1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // FromDisplays takes the list by value and edits its own copy, so `c.system` is still intact
    // for the size check below.
    const MacDesktopConfiguration d = MacDesktopConfiguration::FromDisplays(c.system, c.origin, c.app);
    EXPECT_TRUE(d.bounds.equals(c.bounds)) << d.bounds.left() << "," << d.bounds.top() << "," << d.bounds.right()
                                           << "," << d.bounds.bottom();
    EXPECT_TRUE(d.pixel_bounds.equals(c.pixel_bounds));
    // Exact comparison works because the scale is copied through, not calculated.
    EXPECT_EQ(c.scale, d.dip_to_pixel_scale);
    // Displays left out of the union must still be listed.
    EXPECT_EQ(c.system.size(), d.displays.size());
  }
}

// Every computation logs the origin, each display's values (the
// application's after their own marker line) and the desktop's values.
TEST(DesktopConfigurationTest, LogLines) {
  std::vector<std::string> lines;
  // Set before the handler goes in, so that the first line isn't dropped by the null check in
  // Collect.
  g_lines = &lines;
  const VKX::VkLogMessageHandler previous = VKX::installMessageHandler(&Collect);
  (void)MacDesktopConfiguration::FromDisplays({Display(1, DesktopRect::MakeWH(1920, 1080), 1.0f)},
                                              MacDesktopConfiguration::TopLeftOrigin, App(true, 2.0f, 1280, 800));
  // The handler is put back and the pointer cleared while `lines` still exists; otherwise later
  // logging would write into a destroyed vector.
  VKX::installMessageHandler(previous);
  g_lines = nullptr;
  // There are 29 lines: the origin, nine for the display as given (its scale and two rectangles of
  // four edges), the marker, nine for the display with the application's values, and nine for the
  // desktop. TopLeftOrigin is the second enumerator and so prints as 1, and %g prints a whole
  // scale without decimals.
  const std::vector<std::string> expected = {
      "GetCurrent origin 1",
      "display_config.dip_to_pixel_scale 1",
      "display_config.bounds.left 0",
      "display_config.bounds.top 0",
      "display_config.bounds.right 1920",
      "display_config.bounds.bottom 1080",
      "display_config.pixel_bounds.left 0",
      "display_config.pixel_bounds.top 0",
      "display_config.pixel_bounds.right 1920",
      "display_config.pixel_bounds.bottom 1080",
      "after  get_screen_info_from_app 1",
      "display_config.dip_to_pixel_scale 2",
      "display_config.bounds.left 0",
      "display_config.bounds.top 0",
      "display_config.bounds.right 1280",
      "display_config.bounds.bottom 800",
      "display_config.pixel_bounds.left 0",
      "display_config.pixel_bounds.top 0",
      "display_config.pixel_bounds.right 2560",
      "display_config.pixel_bounds.bottom 1600",
      "desktop_config.dip_to_pixel_scale 2",
      "desktop_config.bounds.left 0",
      "desktop_config.bounds.top 0",
      "desktop_config.bounds.right 1280",
      "desktop_config.bounds.bottom 800",
      "desktop_config.pixel_bounds.left 0",
      "desktop_config.pixel_bounds.top 0",
      "desktop_config.pixel_bounds.right 2560",
      "desktop_config.pixel_bounds.bottom 1600",
  };
  // Comparing whole vectors pins the order and number of lines as well as their text.
  EXPECT_EQ(expected, lines);
}


// The captured area is the pixel bounds within the root window, or the whole
// root window when they miss it.
TEST(DesktopConfigurationCapturedAreaTest, PixelBoundsWithinTheRootWindow) {
  // The edge case traced: a monitor at 1600,900 of 640 x 360 ends at 2240,1260; clipped to
  // 1920,1080 it leaves 320 x 180. The monitor starting at 2000 lies past the right edge, so
  // nothing is left and the whole root is expected, as it is for empty pixel bounds.
  struct Case {
    const char* name;
    DesktopRect pixel_bounds;
    int root_width, root_height;
    DesktopRect area;
  } cases[] = {
      {"monitor as large as the root", DesktopRect::MakeWH(1920, 1080), 1920, 1080, DesktopRect::MakeWH(1920, 1080)},
      {"monitor smaller than the frame buffer", DesktopRect::MakeWH(1280, 720), 1920, 1080,
       DesktopRect::MakeWH(1280, 720)},
      {"monitor away from the origin", DesktopRect::MakeXYWH(200, 100, 640, 360), 1920, 1080,
       DesktopRect::MakeXYWH(200, 100, 640, 360)},
      {"monitors larger than the root", DesktopRect::MakeWH(2560, 1440), 1920, 1080, DesktopRect::MakeWH(1920, 1080)},
      {"monitor across the root's edge", DesktopRect::MakeXYWH(1600, 900, 640, 360), 1920, 1080,
       DesktopRect::MakeXYWH(1600, 900, 320, 180)},
      {"monitor outside the root", DesktopRect::MakeXYWH(2000, 0, 640, 360), 1920, 1080,
       DesktopRect::MakeWH(1920, 1080)},
      {"no monitor", DesktopRect(), 800, 600, DesktopRect::MakeWH(800, 600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the pixel bounds are filled in, since CapturedArea reads nothing else from the
    // configuration.
    MacDesktopConfiguration config;
    config.pixel_bounds = c.pixel_bounds;
    EXPECT_TRUE(config.CapturedArea(c.root_width, c.root_height).equals(c.area));
  }
}

}  // namespace
}  // namespace webrtc
