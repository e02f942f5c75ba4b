// Fuzz target: the PCF reader must refuse or accept any bytes without
// reading outside them, and render whatever it accepted. Inputs without the
// file magic get it put in front, so the table reader is reached.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "webrtc/modules/video_processing/font_gen/pcf_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kMagic[4] = {0x01, 'f', 'c', 'p'};
  std::vector<uint8_t> bytes;
  if (size < 4 || std::memcmp(data, kMagic, 4) != 0) bytes.assign(kMagic, kMagic + 4);
  bytes.insert(bytes.end(), data, data + size);
  font_gen::PcfFont font;
  if (!font.Parse(bytes.data(), bytes.size())) return 0;
  uint8_t cell[24 * 3];
  for (uint32_t code : {0x41u, 0x2121u, 0xFFFFu, 0u}) font.Render(code, 24, 24, 3, cell);
  return 0;
}
