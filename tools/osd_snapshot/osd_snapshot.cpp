// Writes two PNG pictures of the on-screen text as the pre-processor stamps
// it: a 1920x1080 frame (dark picture with a bright window at the top
// right, so both ink colours show) and its top-right corner enlarged four
// times. The clock is fixed, so the pictures are the same on every run.
//
//   osd_snapshot <folder>   writes osd_frame_1080p.png and osd_corner_x4.png
#include <zlib.h>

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

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

void Chunk(std::vector<uint8_t>* png, const char* type, const std::vector<uint8_t>& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  const size_t start = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data.begin(), data.end());
  Put32(png, static_cast<uint32_t>(crc32(0, png->data() + start, static_cast<uInt>(png->size() - start))));
}

// RGB rows, each filtered with "Sub" (difference to the pixel on the left).
bool WritePng(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height) {
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * width));
  for (int y = 0; y < height; ++y) {
    raw.push_back(1);
    const uint8_t* row = &rgb[static_cast<size_t>(y) * 3 * width];
    for (int i = 0; i < 3 * width; ++i) raw.push_back(static_cast<uint8_t>(row[i] - (i >= 3 ? row[i - 3] : 0)));
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
  packed.resize(packed_size);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Put32(&header, static_cast<uint32_t>(width));
  Put32(&header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  Chunk(&png, "IHDR", header);
  Chunk(&png, "IDAT", packed);
  Chunk(&png, "IEND", {});
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  return std::fclose(f) == 0 && ok;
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
