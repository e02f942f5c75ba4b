// Writes two PNG pictures of the on-screen text as the pre-processor stamps
// it: a 1920x1080 frame (dark picture with a bright window at the top
// right, so both ink colours show) and its top-right corner enlarged four
// times. The clock is fixed, so the pictures are the same on every run.
//
//   osd_snapshot <folder>   writes osd_frame_1080p.png and osd_corner_x4.png
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "libyuv/convert_argb.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/video_processing/video_processing.h"
#include "webrtc/system_wrappers/clock.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int64_t kSundayUs = 1797165296000LL * 1000;  // 2026-12-13 12:34:56 UTC

// 8-bit RGB rows, top row first.
bool WritePng(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  const int written = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 3 * width, nullptr);
  png_image_free(&image);
  return written != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: osd_snapshot <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  webrtc::I420VideoFrame frame;
  if (frame.CreateEmptyFrame(kWidth, kHeight, kWidth, kWidth / 2, kWidth / 2) != 0) return 1;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool window = x >= 1830 && y < 64;
      frame.buffer(webrtc::kYPlane)[y * kWidth + x] = static_cast<uint8_t>(window ? 235 : 40 + (x + y) / 40);
    }
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      const bool window = x >= 915 && y < 32;
      frame.buffer(webrtc::kUPlane)[y * (kWidth / 2) + x] = window ? 128 : 150;
      frame.buffer(webrtc::kVPlane)[y * (kWidth / 2) + x] = window ? 128 : 112;
    }
  }

  webrtc::SimulatedClock clock(kSundayUs);
  webrtc::VideoProcessingModule* vpm = webrtc::VideoProcessingModule::Create(0, &clock);
  vpm->SetTargetResolution(kWidth, kHeight, 30);
  vpm->EnableOsd(true);
  vpm->setOsdChlTxt("CH-01 \xC6\xB5\xB5\xC0");  // "channel" in GB2312
  webrtc::IRawVideoFrame* out = nullptr;
  const int32_t ret = vpm->PreprocessFrame(frame, &out);
  webrtc::VideoProcessingModule::Destroy(vpm);
  if (ret != 0) return 1;

  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  // RAW is R, G, B in memory order.
  libyuv::I420ToRAW(frame.buffer(webrtc::kYPlane), frame.stride(webrtc::kYPlane), frame.buffer(webrtc::kUPlane),
                    frame.stride(webrtc::kUPlane), frame.buffer(webrtc::kVPlane), frame.stride(webrtc::kVPlane),
                    rgb.data(), 3 * kWidth, kWidth, kHeight);
  const int x0 = 1700, y0 = 0, w = 220, h = 40, scale = 4;
  std::vector<uint8_t> corner(static_cast<size_t>(w) * scale * h * scale * 3);
  for (int y = 0; y < h * scale; ++y) {
    for (int x = 0; x < w * scale; ++x) {
      for (int c = 0; c < 3; ++c) {
        corner[(static_cast<size_t>(y) * w * scale + x) * 3 + c] =
            rgb[(static_cast<size_t>(y0 + y / scale) * kWidth + x0 + x / scale) * 3 + c];
      }
    }
  }
  if (!WritePng(folder + "/osd_frame_1080p.png", rgb, kWidth, kHeight) ||
      !WritePng(folder + "/osd_corner_x4.png", corner, w * scale, h * scale)) {
    std::fprintf(stderr, "osd_snapshot: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
