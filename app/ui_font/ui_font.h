// The font the windows draw their texts with: the family "微软雅黑" at a pixel
// size, falling back to the Chinese font the client installs
// (fonts-wqy-microhei) where that family is missing, so that Latin and
// Chinese texts come from one font that fits the windows' fixed sizes.
// UI thread.
#ifndef APP_UI_FONT_UI_FONT_H_
#define APP_UI_FONT_UI_FONT_H_

#include <QFont>

QFont UiFont(int pixel_size);

#endif  // APP_UI_FONT_UI_FONT_H_
