#include "webrtc/modules/video_render/incoming_video_stream.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/modules/video_processing/frame_adjustments.h"
#include "webrtc/modules/video_processing/video_processing.h"
#include "webrtc/modules/video_render/jpeg_encoder.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

// The frame's planes back to back: Y, U, V.
bool PackI420(const I420VideoFrame& frame, std::vector<uint8_t>* out) {
  const int size = CalcBufferSize(kI420, frame.width(), frame.height());
  if (size <= 0) return false;
  out->resize(static_cast<size_t>(size));
  return ExtractBufferI420(frame, out->size(), out->data()) == size;
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) std::remove(path);
  return written && closed;
}

}  // namespace

IncomingVideoStream::IncomingVideoStream(int32_t module_id, uint32_t stream_id)
    : module_id_(module_id), stream_id_(stream_id), lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

IncomingVideoStream::~IncomingVideoStream() = default;

int32_t IncomingVideoStream::Start() {
  CriticalSectionScoped cs(lock_.get());
  running_ = true;
  return 0;
}

int32_t IncomingVideoStream::Stop() {
  CriticalSectionScoped cs(lock_.get());
  running_ = false;
  return 0;
}

bool IncomingVideoStream::IsRunning() const {
  CriticalSectionScoped cs(lock_.get());
  return running_;
}

int32_t IncomingVideoStream::RenderFrame(uint32_t stream_id, const IRawVideoFrame& frame) {
  CriticalSectionScoped cs(lock_.get());
  if (!running_) return 0;
  if (frame.raw_video_type() != kVideoI420 && frame.raw_video_type() != kVideoIYUV) return -1;
  if (!current_frame_.IsZeroSize()) last_rendered_frame_.SwapFrame(&current_frame_);
  if (current_frame_.CopyFrame(frame) != 0) {
    current_frame_.ResetSize();
    return -1;
  }
  return 0;
}

int IncomingVideoStream::getRenderSnapshot(int type, const char* path, int& brightness) {
  const int id = static_cast<int>(stream_id_);
  WEBRTC_TRACE(kTraceStream, kTraceVideoRenderer, id, "%s()", "getRenderSnapshot");
  I420VideoFrame frame;
  {
    CriticalSectionScoped cs(lock_.get());
    if (!running_) {
      WEBRTC_TRACE(kTraceStream, kTraceVideoRenderer, id, "%s: Not running", "getRenderSnapshot");
      return -1;
    }
    if (current_frame_.IsZeroSize() && last_rendered_frame_.IsZeroSize()) {
      WEBRTC_TRACE(kTraceError, kTraceVideoRenderer, id, "%s:no frame now!", "getRenderSnapshot");
      return -1;
    }
    if (frame.CopyFrame(current_frame_.IsZeroSize() ? last_rendered_frame_ : current_frame_) != 0) return -1;
  }
  if (path == nullptr) return -1;
  const int width = frame.width();
  const int height = frame.height();
  std::vector<uint8_t> i420;
  if (!PackI420(frame, &i420)) return -1;

  switch (type) {
    case kSnapshotRawI420:
      if (!WriteFile(path, i420)) {
        WEBRTC_TRACE(kTraceError, kTraceVideoRenderer, id, "%s: cannot write %s", "getRenderSnapshot", path);
        return -1;
      }
      break;
    case kSnapshotPng: {
      // The converter reads YV12 (V before U) with chroma rows of width / 2
      // samples, V at the luma size it is told and U a quarter of it later.
      // The packed I420 rows are (width + 1) / 2 long, so they are repacked;
      // for odd sizes the chroma needs more than a quarter of the luma, so the
      // luma size passed is padded and the picture lands at the end of the
      // converter's output.
      const size_t luma = static_cast<size_t>(width) * height;
      const size_t packed_row = static_cast<size_t>((width + 1) / 2);
      const size_t chroma_rows = static_cast<size_t>((height + 1) / 2);
      const size_t half = static_cast<size_t>(width / 2);
      const size_t y_size = std::max(luma, 4 * half * chroma_rows);
      // One sample more: for the last column of an odd width the converter
      // reads the sample after the row, past the U plane on the last row.
      std::vector<uint8_t> yv12(y_size + y_size / 4 + half * chroma_rows + 1);
      std::copy(i420.begin(), i420.begin() + luma, yv12.begin());
      const uint8_t* u_plane = i420.data() + luma;
      const uint8_t* v_plane = u_plane + packed_row * chroma_rows;
      for (size_t row = 0; row < chroma_rows; ++row) {
        std::copy(v_plane + row * packed_row, v_plane + row * packed_row + half, yv12.begin() + y_size + row * half);
        std::copy(u_plane + row * packed_row, u_plane + row * packed_row + half,
                  yv12.begin() + y_size + y_size / 4 + row * half);
      }
      yv12.back() = yv12[yv12.size() - 2];
      std::vector<uint8_t> bottom_up(3 * y_size);
      if (!YV12_to_RGB24(yv12.data(), bottom_up.data(), width, height, static_cast<int>(y_size))) {
        WEBRTC_TRACE(kTraceError, kTraceVideoRenderer, id, "%s:YV12_to_RGB24 field!", "getRenderSnapshot");
        return -1;
      }
      std::vector<uint8_t> top_down(3 * luma);
      if (!reversalRGB24(bottom_up.data() + 3 * (y_size - luma), top_down.data(), 3 * width, height)) return -1;
      png_image image = {};
      image.version = PNG_IMAGE_VERSION;
      image.width = static_cast<png_uint_32>(width);
      image.height = static_cast<png_uint_32>(height);
      image.format = PNG_FORMAT_BGR;  // the converter writes blue first
      const int written = png_image_write_to_file(&image, path, 0, top_down.data(), 3 * width, nullptr);
      png_image_free(&image);
      if (written != 1) {
        WEBRTC_TRACE(kTraceError, kTraceVideoRenderer, id, "%s:png_image_write_to_file() failed!",
                     "getRenderSnapshot");
        std::remove(path);
        return -1;
      }
      break;
    }
    case kSnapshotJpeg: {
      JpegEncoder encoder;
      const int ret = encoder.SetFileName(path) != 0 ? -1 : encoder.Encode(frame);
      if (ret != 0) {
        WEBRTC_TRACE(kTraceError, kTraceVideoRenderer, id, "%s:jpgEncoder->Encode() failed! ret:%d",
                     "getRenderSnapshot", ret);
        return -1;
      }
      break;
    }
    default:
      WEBRTC_TRACE(kTraceError, kTraceVideoRenderer, id, "%s: unknown snapshot type %d", "getRenderSnapshot", type);
      return -1;
  }

  VideoProcessingModule::FrameStats stats;
  VideoProcessingModule::ClearFrameStats(&stats);
  const int32_t ret_det = VideoProcessingModule::GetFrameStats(&stats, frame);
  if (ret_det != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoRenderer, id, "%s:GetFrameStats() failed! ret_det:%d", "getRenderSnapshot",
                 ret_det);
    return -1;
  }
  // The engine's own brightness detection, the one the capturer's alarm
  // uses: one frame is dark or bright for both or for neither.
  VPMBrightnessDetection detection;
  const int32_t level = detection.DetectFrame(frame, stats);
  if (static_cast<uint32_t>(level) >= 3) {
    WEBRTC_TRACE(kTraceError, kTraceVideoRenderer, id, "%s:DetectFrame() failed! brightness:%d", "getRenderSnapshot",
                 level);
    return -1;
  }
  brightness = level;
  return 0;
}

}  // namespace webrtc
