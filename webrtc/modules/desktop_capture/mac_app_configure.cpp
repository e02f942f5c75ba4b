/*
 * Gives the static atomics their one definition, constant-initialised, so they hold false and
 * zeros before any dynamic initialiser runs.
 */
#include "webrtc/modules/desktop_capture/mac_app_configure.h"

std::atomic<bool> MacAppConfigure::get_screen_info_from_app{false};
std::atomic<int> MacAppConfigure::screen_scale_factor{0};
std::atomic<int> MacAppConfigure::screen_width{0};
std::atomic<int> MacAppConfigure::screen_height{0};
