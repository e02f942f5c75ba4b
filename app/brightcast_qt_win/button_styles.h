// The start button's two looks, shared by the window's layout and its
// projection flow: idle (start) and projecting (Disconnect).
#ifndef APP_BRIGHTCAST_QT_WIN_BUTTON_STYLES_H_
#define APP_BRIGHTCAST_QT_WIN_BUTTON_STYLES_H_

inline constexpr char kButtonIdleStyle[] =
    "QPushButton {margin-top:5;border-image: url(:/app_images/link_normal.png) ;color: white} "
    "\tQPushButton:pressed{border-image: url(:/app_images/link_pressed.png) ; color: white};";
inline constexpr char kButtonProjectingStyle[] =
    "QPushButton {border-image: url(:/app_images/tearing_normal.png) ;color: white} "
    "\tQPushButton:pressed{border-image: url(:/app_images/tearing_pressed.png) ;color: white};";

#endif  // APP_BRIGHTCAST_QT_WIN_BUTTON_STYLES_H_
