// Small helpers shared by the video engine's files.
#ifndef WEBRTC_VIDEO_ENGINE_VIE_DEFINES_H_
#define WEBRTC_VIDEO_ENGINE_VIE_DEFINES_H_

namespace webrtc {

// Trace id of an engine object: engine id in the high half, the object's id
// (channel, capture device, provider) in the low half; 65535 for id -1.
inline int ViEId(int vie_id, int channel_id = -1) {
  if (channel_id == -1) return static_cast<int>((vie_id << 16) + 0xFFFF);
  return static_cast<int>((vie_id << 16) + channel_id);
}

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_VIE_DEFINES_H_
