// SSE2 form of the spatial measures: sixteen pixels per step, every sum
// widened to 32-bit lanes before it is added, so the totals (modulo 2^32)
// equal the plain form's whatever the width.
#include "webrtc/modules/video_processing/content_analysis.h"
#include "webrtc/modules/video_processing/video_processing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace webrtc {

#if defined(__SSE2__)
namespace {

// |x| of eight 16-bit lanes (values within +-1020), summed in pairs into
// four 32-bit lanes.
inline __m128i AbsPairSums(__m128i x, __m128i ones) {
  // The larger of x and -x is the absolute value; SSE2 has no 16-bit instruction for it. The range
  // above keeps the negation from overflowing.
  const __m128i negated = _mm_sub_epi16(_mm_setzero_si128(), x);
  // Multiplying by one and adding neighbours widens to 32 bits in one step; a lane gets at most
  // 2040.
  return _mm_madd_epi16(_mm_max_epi16(x, negated), ones);
}

inline uint32_t HorizontalSum(__m128i v) {
  // Swaps the 64-bit halves, then the lanes within each half. Lanes 1, 2, 3, 4 become 4, 6, 4, 6
  // and then 10 throughout, so the lowest lane holds the full sum.
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

}  // namespace

int32_t VPMContentAnalysisExt::ComputeSpatialMetrics_SSE2() {
  // A multiple of 16 leaves no tail for a scalar loop, and the border keeps the loads at p - 1 and
  // p + 1 inside the row.
  const int columns = (width_ - 2 * border_) & ~15;
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  __m128i total = zero, horizontal = zero, vertical = zero, pixels = zero;
  for (int row = border_; row < height_ - border_; row += row_step_) {
    const uint8_t* line = current_luma_ + static_cast<size_t>(row) * current_stride_;
    for (int col = border_; col < border_ + columns; col += 16) {
      const uint8_t* p = line + col;
      // Unaligned loads are needed: columns start at 8, and the left and right loads are shifted
      // by one byte.
      const __m128i c8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i u8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - current_stride_));
      const __m128i d8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + current_stride_));
      const __m128i l8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
      const __m128i r8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      // The SAD against zero is simply the sum of the sixteen bytes, at most 2040 per half.
      pixels = _mm_add_epi32(pixels, _mm_sad_epu8(c8, zero));
      // Pass 0 widens pixels 0 to 7 to 16 bits, pass 1 pixels 8 to 15, as 8-bit lanes could not
      // hold the doubled values.
      for (int half = 0; half < 2; ++half) {
        const __m128i c = half ? _mm_unpackhi_epi8(c8, zero) : _mm_unpacklo_epi8(c8, zero);
        const __m128i u = half ? _mm_unpackhi_epi8(u8, zero) : _mm_unpacklo_epi8(u8, zero);
        const __m128i d = half ? _mm_unpackhi_epi8(d8, zero) : _mm_unpacklo_epi8(d8, zero);
        const __m128i l = half ? _mm_unpackhi_epi8(l8, zero) : _mm_unpacklo_epi8(l8, zero);
        const __m128i r = half ? _mm_unpackhi_epi8(r8, zero) : _mm_unpacklo_epi8(r8, zero);
        const __m128i c2 = _mm_add_epi16(c, c);
        const __m128i ud = _mm_add_epi16(u, d);
        const __m128i lr = _mm_add_epi16(l, r);
        vertical = _mm_add_epi32(vertical, AbsPairSums(_mm_sub_epi16(c2, ud), ones));
        horizontal = _mm_add_epi32(horizontal, AbsPairSums(_mm_sub_epi16(c2, lr), ones));
        // Four times 255 is 1020, so this and the difference below fit signed 16-bit lanes.
        const __m128i c4 = _mm_add_epi16(c2, c2);
        total = _mm_add_epi32(total, AbsPairSums(_mm_sub_epi16(c4, _mm_add_epi16(ud, lr)), ones));
      }
    }
  }
  // _mm_sad_epu8 leaves its two sums in lanes 0 and 2; lanes 1 and 3 stay 0.
  SetSpatialMeasures(HorizontalSum(total), HorizontalSum(horizontal), HorizontalSum(vertical),
                     HorizontalSum(pixels));
  return VPM_OK;
}

#else

// The constructor takes this member's address whatever the build, so it needs a definition here
// too; choosing it then runs the plain loops.
int32_t VPMContentAnalysisExt::ComputeSpatialMetrics_SSE2() { return ComputeSpatialMetrics_C(); }

#endif

}  // namespace webrtc
