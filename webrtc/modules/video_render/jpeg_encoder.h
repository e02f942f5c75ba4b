// Writes an I420 frame to a baseline JPEG file through libjpeg-turbo: the
// frame's Y, U and V planes go in as the picture's Y, Cb and Cr (4:2:0),
// without a colour conversion. One object per thread; not shared.
#ifndef WEBRTC_MODULES_VIDEO_RENDER_JPEG_ENCODER_H_
#define WEBRTC_MODULES_VIDEO_RENDER_JPEG_ENCODER_H_

#include <string>

#include "webrtc/common_video/i420_video_frame.h"

namespace webrtc {

class JpegEncoder {
 public:
  static constexpr int kDefaultQuality = 90;

  explicit JpegEncoder(int quality = kDefaultQuality) : quality_(quality) {}

  // -1 for a null or empty name.
  [[nodiscard]] int SetFileName(const char* file_name);
  // 0, or -1 for an empty frame, no file name or a file that cannot be
  // written (a partly written file is removed).
  [[nodiscard]] int Encode(const I420VideoFrame& input_image);

 private:
  const int quality_;
  std::string file_name_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_RENDER_JPEG_ENCODER_H_
