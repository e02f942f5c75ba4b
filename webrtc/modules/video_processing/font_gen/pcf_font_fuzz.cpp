// Fuzz target: the PCF reader must refuse or accept any bytes without
// reading outside them, and render whatever it accepted.
#include <cstddef>
#include <cstdint>

#include "webrtc/modules/video_processing/font_gen/pcf_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  font_gen::PcfFont font;
  if (!font.Parse(data, size)) return 0;
  uint8_t cell[24 * 3];
  for (uint32_t code : {0x41u, 0x2121u, 0xFFFFu, 0u}) font.Render(code, 24, 24, 3, cell);
  return 0;
}
