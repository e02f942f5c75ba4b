/*
 * Turns a raw video type into newly allocated frame objects, singly or as an array. The shorter
 * overloads feed the longer ones, so the type-to-class choice sits in one switch. The caller owns
 * what comes back.
 */
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/nv21_video_frame.h"
#include "webrtc/common_video/raw_video_frame.h"
#include "webrtc/common_video/yuy2_video_frame.h"

namespace webrtc {

IRawVideoFrame* RawVideoFrameFactory::ConstructorRawVideoFrame(RawVideoType type) {
  return ConstructorRawVideoFrame(type, 0, 0);
}

IRawVideoFrame* RawVideoFrameFactory::ConstructorRawVideoFrame(RawVideoType type, int align_width, int align_height) {
  switch (type) {
    case kVideoI420:
      return new I420VideoFrame(align_width, align_height);
    // Both NV orders share one class, so an NV12 request yields an NV21VideoFrame.
    case kVideoNV12:
    case kVideoNV21:
      return new NV21VideoFrame(align_width, align_height);
    case kVideoYUY2:
      return new YUY2VideoFrame(align_width, align_height);
    default:
      return nullptr;
  }
}

IRawVideoFrame** RawVideoFrameFactory::ConstructorRawVideoFrame(RawVideoType type, int align_width,
                                                                int align_height, int count) {
  // Checked before allocating, so an unsupported type gives a null array, not an array of nulls.
  if (type != kVideoI420 && type != kVideoNV12 && type != kVideoNV21 && type != kVideoYUY2) return nullptr;
  // A count of 0 or less still yields one frame.
  if (count < 1) count = 1;
  IRawVideoFrame** frames = new IRawVideoFrame*[count];
  for (int i = 0; i < count; ++i) frames[i] = ConstructorRawVideoFrame(type, align_width, align_height);
  return frames;
}

}  // namespace webrtc
