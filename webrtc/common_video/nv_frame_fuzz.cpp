// A capture device's NV buffer of any size described, wrapped, copied and
// packed: nothing may be read outside the buffer. The first 6 bytes give the
// picture size and the padding type.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "webrtc/common_video/nv21_video_frame.h"
#include "webrtc/common_video/nv_video_data_format.h"
#include "webrtc/common_video/webrtc_libyuv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int width = (data[0] | (data[1] << 8)) % 40;
  const int height = (data[2] | (data[3] << 8)) % 40;
  const int padding = static_cast<int8_t>(data[4]) % 3;
  // Exactly the remaining bytes, on the heap, so that any over-read shows.
  std::vector<uint8_t> buffer(data + 6, data + size);
  webrtc::NvVideoDataFormat fmt(static_cast<webrtc::NvVideoDataFormat::PaddingType>(padding));
  if (fmt.Identify(buffer.empty() ? nullptr : buffer.data(), static_cast<int>(buffer.size()), width, height) != 0) {
    return 0;
  }
  webrtc::NV21VideoFrame wrapped;
  if (wrapped.WrapFrame(fmt.PlaneSize(webrtc::kYPlane), fmt.Buffer(webrtc::kYPlane), fmt.PlaneSize(webrtc::kUPlane),
                        fmt.Buffer(webrtc::kUPlane), fmt.Width(), fmt.Height(), fmt.StrideSize(webrtc::kYPlane),
                        fmt.StrideSize(webrtc::kUPlane)) != 0) {
    return 0;
  }
  webrtc::NV21VideoFrame copy;
  if (copy.CopyFrame(wrapped) != 0) return 0;
  std::vector<uint8_t> packed(static_cast<size_t>(webrtc::CalcBufferSize(webrtc::kNV21, width, height)));
  webrtc::ExtractBuffer(copy, packed.size(), packed.data());
  webrtc::I420VideoFrame i420;
  if (i420.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2) == 0) {
    webrtc::ConvertToI420(webrtc::kNV21, buffer.data(), 0, 0, width, height, buffer.size(), webrtc::kRotateNone,
                          &i420);
  }
  return 0;
}
