// Fuzz target: any text bytes drawn at any place of a small plane, in every
// font size, stay inside the plane (which is exactly width x height bytes).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "webrtc/modules/video_processing/osd_mixer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t width = 1 + data[0] % 64;
  const uint32_t height = 1 + data[1] % 32;
  const uint32_t x = data[2] % (width + 8);
  const uint32_t y = data[3] % (height + 4);
  const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);  // NUL-terminated copy
  std::unique_ptr<uint8_t[]> luma(new uint8_t[width * height]());
  webrtc::OsdMixer mixer;
  mixer.SetFontSize(static_cast<webrtc::FONT_SIZE>(data[0] % 3));
  mixer.TextPrint(text.c_str(), luma.get(), width, height, x, y, (data[1] & 0x80) != 0);
  return 0;
}
