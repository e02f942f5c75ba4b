// Hands a registered effect filter its copy of a delivered picture: the frame
// packed into one contiguous buffer of its own raw type, so that whatever the
// filter does to the bytes changes nothing downstream. A picture whose type
// has no buffer size, or that cannot be packed, is not shown to the filter.
// Runs on the delivering thread; the caller holds no lock (the filter's
// registration is tracked by the owner's ViEObserverCalls around this call).
#ifndef WEBRTC_VIDEO_ENGINE_VIE_EFFECT_FILTER_CALL_H_
#define WEBRTC_VIDEO_ENGINE_VIE_EFFECT_FILTER_CALL_H_

#include <cstdint>

#include "webrtc/common_video/raw_video_frame.h"
#include "webrtc/video_engine/include/vie_capture.h"

namespace webrtc {

void CallEffectFilter(ViEEffectFilter* filter, const IRawVideoFrame& frame, uint32_t timestamp_90khz);

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_VIE_EFFECT_FILTER_CALL_H_
