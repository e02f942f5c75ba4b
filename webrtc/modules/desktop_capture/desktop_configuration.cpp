/*
 * Turns a list of displays into one desktop geometry and logs the values on the way. FromDisplays
 * handles the displays in list order: it mirrors where the origin asks for it, logs the result,
 * puts the application's values in place if they are switched on, and stores the display. Only
 * then does it build the union, so the union sees the final values. CapturedArea later clips the
 * resulting pixel bounds to a root window.
 */
#include "webrtc/modules/desktop_capture/desktop_configuration.h"

#include "common/logging/message_logger.h"
#include "webrtc/modules/desktop_capture/mac_app_configure.h"

namespace webrtc {
namespace {

// Writes one line per edge. The LogLines test compares the text word for word, so a changed format
// or order breaks it.
void LogRect(const char* name, const DesktopRect& r) {
  VKX_LOGGER("kzpc_rte").info("%s.left %d", name, r.left());
  VKX_LOGGER("kzpc_rte").info("%s.top %d", name, r.top());
  VKX_LOGGER("kzpc_rte").info("%s.right %d", name, r.right());
  VKX_LOGGER("kzpc_rte").info("%s.bottom %d", name, r.bottom());
}

void LogDisplay(const MacDisplayConfiguration& d) {
  VKX_LOGGER("kzpc_rte").info("display_config.dip_to_pixel_scale %g", static_cast<double>(d.dip_to_pixel_scale));
  LogRect("display_config.bounds", d.bounds);
  LogRect("display_config.pixel_bounds", d.pixel_bounds);
}

}  // namespace

// Takes the values once, so a FromDisplays call given this copy applies the same ones to each
// display even if MacAppConfigure changes meanwhile.
AppScreenInfo AppScreenInfo::Current() {
  AppScreenInfo info;
  info.get_screen_info_from_app = MacAppConfigure::get_screen_info_from_app.load();
  info.screen_scale_factor = static_cast<float>(MacAppConfigure::screen_scale_factor.load());
  info.screen_width = MacAppConfigure::screen_width.load();
  info.screen_height = MacAppConfigure::screen_height.load();
  return info;
}

MacDesktopConfiguration MacDesktopConfiguration::FromDisplays(std::vector<MacDisplayConfiguration> system,
                                                              Origin origin, const AppScreenInfo& app) {
  VKX_LOGGER("kzpc_rte").info("GetCurrent origin %d", static_cast<int>(origin));
  MacDesktopConfiguration desktop;
  for (size_t i = 0; i < system.size(); ++i) {
    MacDisplayConfiguration& d = system[i];
    if (i > 0 && origin == BottomLeftOrigin) {
      // Mirror against the first display: Y grows downwards from its top.
      const int32_t height = system[0].bounds.height();
      // Top and bottom trade places so that top stays above bottom. With a first display 1080
      // high, a display from 1080 to 2160 becomes -1080 to 0.
      d.bounds = DesktopRect::MakeLTRB(d.bounds.left(), height - d.bounds.bottom(), d.bounds.right(),
                                       height - d.bounds.top());
      const int32_t pixel_height = system[0].pixel_bounds.height();
      d.pixel_bounds = DesktopRect::MakeLTRB(d.pixel_bounds.left(), pixel_height - d.pixel_bounds.bottom(),
                                             d.pixel_bounds.right(), pixel_height - d.pixel_bounds.top());
    }
    LogDisplay(d);
    if (app.get_screen_info_from_app) {
      const float scale = app.screen_scale_factor;
      d.dip_to_pixel_scale = scale;
      d.bounds = DesktopRect::MakeWH(app.screen_width, app.screen_height);
      // The cast drops any fraction of a pixel; 1280 x 800 at scale 2 gives 2560 x 1600.
      d.pixel_bounds = DesktopRect::MakeWH(static_cast<int32_t>(static_cast<float>(app.screen_width) * scale),
                                           static_cast<int32_t>(static_cast<float>(app.screen_height) * scale));
      VKX_LOGGER("kzpc_rte").info("after  get_screen_info_from_app %d", 1);
      LogDisplay(d);
    }
    desktop.displays.push_back(d);
  }
  // Without displays the bounds stay empty and the scale stays 1.
  if (!desktop.displays.empty()) {
    desktop.dip_to_pixel_scale = desktop.displays[0].dip_to_pixel_scale;
    for (const MacDisplayConfiguration& d : desktop.displays) {
      // A display of another scale stays in the list but adds nothing to the bounds, since one
      // scale has to relate the desktop's points to its pixels.
      if (d.dip_to_pixel_scale != desktop.dip_to_pixel_scale) continue;
      desktop.bounds.UnionWith(d.bounds);
      desktop.pixel_bounds.UnionWith(d.pixel_bounds);
    }
  }
  VKX_LOGGER("kzpc_rte").info("desktop_config.dip_to_pixel_scale %g", static_cast<double>(desktop.dip_to_pixel_scale));
  LogRect("desktop_config.bounds", desktop.bounds);
  LogRect("desktop_config.pixel_bounds", desktop.pixel_bounds);
  return desktop;
}

DesktopRect MacDesktopConfiguration::CapturedArea(int root_width, int root_height) const {
  const DesktopRect root = DesktopRect::MakeWH(root_width, root_height);
  DesktopRect area = pixel_bounds;
  area.IntersectWith(root);
  // IntersectWith leaves an empty rectangle when the two don't meet, and empty pixel bounds end
  // here too.
  return area.is_empty() ? root : area;
}

}  // namespace webrtc
