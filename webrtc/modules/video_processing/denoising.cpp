/*
 * Smooths a raw frame in place, luma first and then chroma where the format has a layout handled
 * here. ProcessFrame checks that each plane is large enough before passing it to a plane loop. The
 * loops cover the inner area in groups of eight samples per component and finish the rest of each
 * row with the 3x3 Gauss filter. Samples too close to the plane's edge for a full neighbourhood
 * keep their values. Because the output replaces the input, the order of rows and groups affects
 * the result.
 */
#include "webrtc/modules/video_processing/denoising.h"

#include <cstdlib>

#include "webrtc/modules/video_processing/video_processing.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

// Bilateral weight of a neighbour by its difference d = v - c (index d + 255):
// (32 - |d|)^2 >> 5 within 32, else 0.
struct NeighbourWeights {
  int by_difference[511];
  NeighbourWeights() {
    // Difference 0 gives 1024 >> 5 = 32, 8 gives 18 and 16 gives 8. The shift already yields 0
    // from 27 on, since 5 * 5 = 25 is below 32.
    for (int d = -255; d <= 255; ++d) {
      const int a = std::abs(d);
      by_difference[d + 255] = a <= 32 ? ((32 - a) * (32 - a)) >> 5 : 0;
    }
  }
};

// The weighted 5x5 sum of one chroma sample whose horizontal neighbours are
// `step` bytes apart, shifted right by 6. Weights, rows -2 to +2 (sum 64):
// 1 1 2 1 1 / 1 2 4 2 1 / 2 4 20 4 2 / 1 2 4 2 1 / 1 1 2 1 1.
inline uint8_t ChromaSample(const uint8_t* p, int pitch, int step) {
  const int s1 = step, s2 = 2 * step;
  const uint8_t* a = p - 2 * pitch;
  const uint8_t* b = p - pitch;
  const uint8_t* d = p + pitch;
  const uint8_t* e = p + 2 * pitch;
  const int outer = a[-s2] + a[-s1] + a[s1] + a[s2] + e[-s2] + e[-s1] + e[s1] + e[s2] + b[-s2] + b[s2] + d[-s2] +
                    d[s2];
  const int twice = a[0] + e[0] + b[-s1] + b[s1] + d[-s1] + d[s1] + p[-s2] + p[s2];
  const int four = b[0] + d[0] + p[-s1] + p[s1];
  // The weights add up to 64, so the shift restores the scale and the result cannot exceed 255. A
  // lone 64 among zeros becomes 20.
  return static_cast<uint8_t>((outer + 2 * twice + 4 * four + 20 * p[0]) >> 6);
}

}  // namespace

int32_t VPMDenoising::ProcessFrame(IRawVideoFrame* frame) {
  if (frame == nullptr || frame->IsZeroSize()) {
    WEBRTC_TRACE(kTraceError, kTraceVideoPreocessing, id_, "zero size frame");
    return VPM_GENERAL_ERROR;
  }
  const RawVideoType type = frame->raw_video_type();
  if (type == kVideoYUY2) return VPM_OK;  // packed: no luma or chroma plane of its own
  const int width = frame->width();
  const int height = frame->height();
  if (height < 1) return VPM_OK;  // no rows: nothing to smooth
  if (!frame->PlaneHoldsRows(kYPlane, width, height)) return VPM_GENERAL_ERROR;
  BilateralDenoiseLuma(frame->buffer(kYPlane), width, height, frame->stride(kYPlane));
  const int half_width = width / 2;
  const int half_height = height / 2;
  // Halves round down, so a frame one pixel wide or high ends here with only its luma treated.
  if (half_width < 1 || half_height < 1) return VPM_OK;
  if (type == kVideoI420) {
    for (PlaneType plane : {kUPlane, kVPlane}) {
      if (!frame->PlaneHoldsRows(plane, half_width, half_height)) return VPM_GENERAL_ERROR;
      WaverageDenoiseChroma(frame->buffer(plane), half_width, half_height, frame->stride(plane));
    }
  } else if (type == kVideoNV12 || type == kVideoNV21) {
    // Both components share this plane, two bytes per pair. Their order does not matter, because
    // each byte is averaged only with bytes of its own component.
    if (!frame->PlaneHoldsRows(kUPlane, 2 * half_width, half_height)) return VPM_GENERAL_ERROR;
    WaverageDenoiseChroma_UV(frame->buffer(kUPlane), half_width, half_height, frame->stride(kUPlane));
  }
  return VPM_OK;
}

void VPMDenoising::BilateralLumaFilter8_c(uint8_t* pixels, int pitch) {
  // Built once, on the first call, and shared by later ones.
  static const NeighbourWeights weights;
  uint8_t out[8];
  for (int i = 0; i < 8; ++i) {
    const uint8_t* p = pixels + i;
    const int c = *p;
    // v - c runs from -255 to 255, so w[v] stays within the 511 entries.
    const int* w = weights.by_difference + 255 - c;  // w[v]: weight of a neighbour of value v
    const uint8_t* up = p - pitch;
    const uint8_t* down = p + pitch;
    const int w0 = w[up[-1]], w1 = w[up[0]], w2 = w[up[1]], w3 = w[p[-1]];
    const int w4 = w[p[1]], w5 = w[down[-1]], w6 = w[down[0]], w7 = w[down[1]];
    const int weight_sum = w0 + w1 + w2 + w3 + w4 + w5 + w6 + w7;
    const int weighted = w0 * up[-1] + w1 * up[0] + w2 * up[1] + w3 * p[-1] + w4 * p[1] + w5 * down[-1] +
                         w6 * down[0] + w7 * down[1];
    // Eight weights of at most 32 sum to at most 256, so the centre's share is never negative.
    // With c 100 and neighbours of 108, each weighs 18: (112 * 100 + 144 * 108) >> 8 = 104.
    // Neighbours of 200 weigh 0 and leave 100 unchanged, which keeps edges sharp.
    out[i] = static_cast<uint8_t>(((256 - weight_sum) * c + weighted) >> 8);
  }
  for (int i = 0; i < 8; ++i) pixels[i] = out[i];
}

// Weights 4, 2 and 1 add up to 16. The result is written at once, so a following call on the next
// sample sees this one already smoothed.
void VPMDenoising::Gauss3x3Filter(uint8_t* pixel, int pitch, int step) {
  const uint8_t* p = pixel;
  const int sides = p[-pitch] + p[pitch] + p[-step] + p[step];
  const int corners = p[-pitch - step] + p[-pitch + step] + p[pitch - step] + p[pitch + step];
  *pixel = static_cast<uint8_t>((4 * p[0] + 2 * sides + corners) >> 4);
}

void VPMDenoising::BilateralDenoiseLuma(uint8_t* plane, int width, int height, int pitch) {
  if (height < 3 || width < 3) return;
  for (int row = 1; row <= height - 2; ++row) {
    // Widened before multiplying so that large planes do not overflow int.
    uint8_t* line = plane + static_cast<int64_t>(row) * pitch;
    int col = 1;
    // A group reads one column past its end, col + 8, which must be at most width - 1. At width 20
    // groups start at 1 and 9, leaving columns 17 and 18 to the Gauss filter.
    for (; col < width - 8; col += 8) BilateralLumaFilter8_c(line + col, pitch);
    for (; col <= width - 2; ++col) Gauss3x3Filter(line + col, pitch);
  }
}

void VPMDenoising::WaverageChromaFilter8_c(uint8_t* pixels, int pitch) {
  uint8_t out[8];
  for (int i = 0; i < 8; ++i) out[i] = ChromaSample(pixels + i, pitch, 1);
  for (int i = 0; i < 8; ++i) pixels[i] = out[i];
}

void VPMDenoising::WaverageDenoiseChroma(uint8_t* plane, int width, int height, int pitch) {
  if (height < 5 || width < 5) return;
  for (int row = 2; row <= height - 3; ++row) {
    uint8_t* line = plane + static_cast<int64_t>(row) * pitch;
    int col = 2;
    // The 5x5 window reaches two columns further, so col + 9 must lie within the row: at width 24
    // groups start at 2 and 10, and the tail covers 18 to 21.
    for (; col < width - 9; col += 8) WaverageChromaFilter8_c(line + col, pitch);
    for (; col <= width - 3; ++col) Gauss3x3Filter(line + col, pitch);
  }
}

void VPMDenoising::WaverageChromaFilter8_c_UV(uint8_t* pixels, int pitch) {
  uint8_t out[16];
  // Sixteen bytes are eight pairs; a step of 2 keeps the components apart.
  for (int i = 0; i < 16; ++i) out[i] = ChromaSample(pixels + i, pitch, 2);
  for (int i = 0; i < 16; ++i) pixels[i] = out[i];
}

void VPMDenoising::WaverageDenoiseChroma_UV(uint8_t* plane, int pairs, int height, int pitch) {
  if (height < 5 || pairs < 5) return;
  const int row_bytes = 2 * pairs;
  for (int row = 2; row <= height - 3; ++row) {
    uint8_t* line = plane + static_cast<int64_t>(row) * pitch;
    int byte = 4;
    // A group reads up to byte + 19. Both byte and row_bytes are even, so the last possible start
    // is row_bytes - 20 and its reads end on the row's last byte.
    for (; byte < row_bytes - 18; byte += 16) WaverageChromaFilter8_c_UV(line + byte, pitch);
    // Goes byte by byte, treating both components in turn, and stops before the last two pairs.
    for (; byte <= row_bytes - 5; ++byte) Gauss3x3Filter_UV(line + byte, pitch);
  }
}

}  // namespace webrtc
