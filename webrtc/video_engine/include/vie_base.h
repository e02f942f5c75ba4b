// ViEBase: engine start-up and channels. One channel is one encoder hub with
// its own coding, pre-processing and RTP/RTCP modules. Results: 0 or -1, the
// error code in LastError().
#ifndef WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_BASE_H_
#define WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_BASE_H_

#include "webrtc/video_engine/include/video_engine.h"

namespace webrtc {

class ViEBase {
 public:
  // Null for a null engine; otherwise adds a reference.
  static ViEBase* GetInterface(VideoEngine* video_engine);
  // References still held on this interface after this one, or -1.
  virtual int Release() = 0;

  // Starts the engine's "ProcessThread"; again: 0.
  virtual int Init() = 0;
  virtual int CreateChannel(int& video_channel) = 0;
  // A channel that receives beside `original_channel` (which must exist,
  // else 12002); it sends nothing and the codec interface refuses it (12106).
  virtual int CreateReceiveChannel(int& video_channel, int original_channel) = 0;
  virtual int DeleteChannel(const int video_channel) = 0;
  virtual int StartSend(const int video_channel) = 0;
  virtual int StopSend(const int video_channel) = 0;
  virtual int StartReceive(const int video_channel) = 0;
  virtual int StopReceive(const int video_channel) = 0;
  // The code of the last failed operation (0 when none failed).
  virtual int LastError() = 0;

 protected:
  virtual ~ViEBase() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_BASE_H_
