/*
 * Turns the luma plane of a frame into figures for detail and motion. ComputeContentMetrics drives
 * the work: it calls Initialize when the frame size changes, runs the spatial form picked in the
 * constructor, compares blocks with the stored luma and then stores the current luma for the next
 * comparison. Both spatial forms hand their sums to SetSpatialMeasures, and results wait in
 * members until ContentMetrics copies them into the record. Release zeroes the stored size, so the
 * next frame with content sets everything up again.
 */
#include "webrtc/modules/video_processing/content_analysis.h"

#include <cstdlib>
#include <cstring>

#include "webrtc/modules/video_processing/video_processing.h"
#include "webrtc/system_wrappers/aligned_malloc.h"

namespace webrtc {
namespace {

constexpr int kMinSide = 32;             // a side of 32 or less is not analysed
constexpr uint32_t kBlockSadLimit = 320;  // a block counts above this SAD

bool HasSse2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

}  // namespace

// Each pointer advances by its own pitch, so a padded frame can be compared with the packed
// previous luma. The result is at most 64 * 255 = 16,320.
uint32_t sad_pixel_8x8_c(const uint8_t* a, int a_pitch, const uint8_t* b, int b_pitch) {
  uint32_t sad = 0;
  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < 8; ++col) sad += static_cast<uint32_t>(std::abs(a[col] - b[col]));
    a += a_pitch;
    b += b_pitch;
  }
  return sad;
}

void VPMContentAnalysisExt::AlignedFreeDeleter::operator()(uint8_t* p) const { AlignedFree(p); }

VPMContentAnalysisExt::VPMContentAnalysisExt(bool runtime_cpu_detection) {
  // The plain form is the member's default and stays in place when detection is off or finds no
  // SSE2.
  if (runtime_cpu_detection && HasSse2()) spatial_function_ = &VPMContentAnalysisExt::ComputeSpatialMetrics_SSE2;
  Release();
}

VPMContentAnalysisExt::~VPMContentAnalysisExt() { Release(); }

int32_t VPMContentAnalysisExt::Release() {
  metrics_.reset();
  previous_luma_.reset();
  width_ = 0;
  height_ = 0;
  first_frame_ = true;
  return VPM_OK;
}

int32_t VPMContentAnalysisExt::Initialize(int width, int height) {
  width_ = width;
  height_ = height;
  first_frame_ = true;
  row_step_ = 1;
  // The larger size is tested last so that it overrides the 2: 1280x720 gives 2, 1920x1080 gives
  // 4, and 1920x800 stays at 2 because both sides must reach the limit.
  if (height >= 576 && width >= 704) row_step_ = 2;
  if (height >= 1080 && width >= 1920) row_step_ = 4;
  metrics_.reset();
  previous_luma_.reset();
  if (width <= kMinSide || height <= kMinSide) {
    set_up_ = false;
    return VPM_PARAMETER_ERROR;
  }
  metrics_.reset(new VideoContentMetrics());
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
  previous_luma_.reset(AlignedMalloc<uint8_t>(bytes, 32));
  if (!previous_luma_) return VPM_MEMORY;
  std::memset(previous_luma_.get(), 0, bytes);
  return VPM_OK;
}

VideoContentMetrics* VPMContentAnalysisExt::ComputeContentMetrics(const IRawVideoFrame& frame) {
  if ((!temporal_on_ && !spatial_on_) || frame.IsZeroSize()) return nullptr;
  if (frame.width() != width_ || frame.height() != height_) {
    if (Initialize(frame.width(), frame.height()) != VPM_OK) return nullptr;
  }
  // A failed set-up keeps its size: later frames of that size find no buffers.
  if (!previous_luma_ || !metrics_) return nullptr;
  if (!frame.PlaneHoldsRows(kYPlane, width_, height_)) return nullptr;
  current_luma_ = frame.buffer(kYPlane);
  current_stride_ = frame.stride(kYPlane);
  if (spatial_on_) (this->*spatial_function_)();
  if (temporal_on_) {
    // Must run before the copy below, which overwrites the luma it compares with.
    if (!first_frame_) ComputeMotionMetrics();
    for (int row = 0; row < height_; ++row) {
      // Copied row by row because source rows lie current_stride_ bytes apart while the buffer is
      // packed at width_.
      std::memcpy(previous_luma_.get() + static_cast<size_t>(row) * width_,
                  current_luma_ + static_cast<size_t>(row) * current_stride_, static_cast<size_t>(width_));
    }
  }
  first_frame_ = false;
  set_up_ = true;
  return ContentMetrics();
}

VideoContentMetrics* VPMContentAnalysisExt::ContentMetrics() {
  if (!set_up_ || !metrics_) return nullptr;
  metrics_->motion_magnitude = motion_;
  metrics_->spatial_pred_err = spatial_error_;
  metrics_->spatial_pred_err_h = horizontal_error_;
  metrics_->spatial_pred_err_v = vertical_error_;
  return metrics_.get();
}

void VPMContentAnalysisExt::ComputeMotionMetrics() {
  // Whole blocks only: a height of 1081 gives 135 block rows, and the last pixel row is not
  // compared.
  const int blocks_x = width_ / 8;
  const int blocks_y = height_ / 8;
  uint32_t count = 0;
  for (int by = 0; by < blocks_y; ++by) {
    for (int bx = 0; bx < blocks_x; ++bx) {
      const uint8_t* current = current_luma_ + static_cast<size_t>(by) * 8 * current_stride_ + bx * 8;
      const uint8_t* previous = previous_luma_.get() + static_cast<size_t>(by) * 8 * width_ + bx * 8;
      if (sad_pixel_8x8_c(current, current_stride_, previous, width_) > kBlockSadLimit) ++count;
    }
  }
  const float blocks = static_cast<float>(blocks_x * blocks_y);
  // Adding 0.5 before the cast rounds to the nearest count. The smallest analysed frame, 33x33,
  // has 16 blocks, giving high 6 and low 1, so a frame without changed blocks stays below low.
  const uint32_t high = static_cast<uint32_t>(0.375f * blocks + 0.5f + 0.000001f);
  const uint32_t low = static_cast<uint32_t>(0.075f * blocks + 0.5f + 0.000001f);
  if (count >= high) {
    motion_ = 0.076f;
  } else if (count >= low) {
    motion_ = 0.029f;
  } else {
    motion_ = 0.0f;
  }
}

void VPMContentAnalysisExt::SetSpatialMeasures(uint32_t total, uint32_t horizontal, uint32_t vertical,
                                               uint32_t pixels) {
  if (pixels == 0) {
    spatial_error_ = horizontal_error_ = vertical_error_ = 0.0f;
    return;
  }
  const float sum = static_cast<float>(pixels);
  // The shifts divide by the number of neighbours in each difference, four or two, dropping the
  // remainder. Dividing by the pixel sum then makes the error relative to brightness.
  spatial_error_ = static_cast<float>(total >> 2) / sum;
  horizontal_error_ = static_cast<float>(horizontal >> 1) / sum;
  vertical_error_ = static_cast<float>(vertical >> 1) / sum;
}

int32_t VPMContentAnalysisExt::ComputeSpatialMetrics_C() {
  // Rounded down to a multiple of 16 so that the plain form covers the same columns as the SSE2
  // form: width 33 leaves 17, hence 16 columns, 8 to 23.
  const int columns = (width_ - 2 * border_) & ~15;
  uint32_t total = 0, horizontal = 0, vertical = 0, pixels = 0;
  for (int row = border_; row < height_ - border_; row += row_step_) {
    const uint8_t* line = current_luma_ + static_cast<size_t>(row) * current_stride_;
    for (int col = border_; col < border_ + columns; ++col) {
      const int c = line[col];
      const int u = line[col - current_stride_];
      const int d = line[col + current_stride_];
      const int l = line[col - 1];
      const int r = line[col + 1];
      // With c 100, u 90, d 100, l 100 and r 120 this adds 10, the vertical sum gets 10 and the
      // horizontal 20: opposite slopes partly cancel in the total. A pixel adds at most 1020, so
      // 4,210,752 analysed pixels fit in 32 bits.
      total += static_cast<uint32_t>(std::abs(4 * c - u - d - l - r));
      vertical += static_cast<uint32_t>(std::abs(2 * c - u - d));
      horizontal += static_cast<uint32_t>(std::abs(2 * c - l - r));
      pixels += static_cast<uint32_t>(c);
    }
  }
  SetSpatialMeasures(total, horizontal, vertical, pixels);
  return VPM_OK;
}

}  // namespace webrtc
