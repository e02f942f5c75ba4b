#include "app/ui_font/ui_font.h"

#include <QString>
#include <QStringList>

QFont UiFont(int pixel_size) {
  const QString family = QString::fromUtf8("微软雅黑");
  QFont font(family);
  // Where that family is missing the system's default font stands in, and
  // the usual one (DejaVu Sans) is wider: "Document" no longer fits its
  // 80-pixel label. The installed Chinese font is narrower and draws both
  // scripts.
  font.setFamilies({family, QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(pixel_size);
  return font;
}
