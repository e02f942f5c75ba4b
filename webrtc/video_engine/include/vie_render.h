// ViERender: renderers of the engine's pictures. A renderer shows the frames
// of a capture device (a local preview; `render_id` is the capture id) in an
// off-screen render stream, from which a snapshot can be written.
// Results: 0 or -1, the error code in ViEBase::LastError() (12200 when there
// is no such renderer or capture device). Any thread.
#ifndef WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_RENDER_H_
#define WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_RENDER_H_

#include "webrtc/video_engine/include/video_engine.h"

namespace webrtc {

class ViERender {
 public:
  static ViERender* GetInterface(VideoEngine* video_engine);
  virtual int Release() = 0;

  // `window` is kept but not drawn into; the coordinates are fractions of it.
  virtual int AddRenderer(const int render_id, void* window, const unsigned int z_order, const float left,
                          const float top, const float right, const float bottom) = 0;
  virtual int RemoveRenderer(const int render_id) = 0;
  virtual int StartRender(const int render_id) = 0;
  virtual int StopRender(const int render_id) = 0;
  // Writes the renderer's newest frame to `path`: 0 raw I420, 1 PNG, 2 JPEG;
  // `brightness` becomes 0 normal, 1 dark or 2 bright.
  virtual int getRenderSnapshot(int render_id, int type, const char* path, int& brightness) = 0;

 protected:
  virtual ~ViERender() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_RENDER_H_
