/*
 * Packs the frame into a temporary vector of exactly the size its raw type needs and lends that
 * vector to the filter; it is freed on return, so the pointer is valid only during Transform.
 */
#include "webrtc/video_engine/vie_effect_filter_call.h"

#include <vector>

#include "webrtc/common_video/webrtc_libyuv.h"

namespace webrtc {

void CallEffectFilter(ViEEffectFilter* filter, const IRawVideoFrame& frame, uint32_t timestamp_90khz) {
  const int size = CalcBufferSize(RawVideoTypeToCommonVideoVideoType(frame.raw_video_type()), frame.width(),
                                  frame.height());
  if (size <= 0) return;
  std::vector<unsigned char> buffer(static_cast<size_t>(size));
  if (ExtractBuffer(frame, buffer.size(), buffer.data()) <= 0) return;
  filter->Transform(size, buffer.data(), timestamp_90khz, static_cast<unsigned>(frame.width()),
                    static_cast<unsigned>(frame.height()));
}

}  // namespace webrtc
