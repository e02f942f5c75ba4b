// The off-screen render module: a table of render streams by id, each an
// IncomingVideoStream that keeps its newest frames for snapshots. It stands
// where a platform renderer would draw into a window; the window handle is
// kept but never drawn into.
//
// Threads: any API thread; one module lock guards the table. Frames reach a
// stream through the pointer AddIncomingRenderStream returns, which stays
// valid until DeleteIncomingRenderStream for that id (or destruction).
#ifndef WEBRTC_MODULES_VIDEO_RENDER_VIDEO_RENDER_IMPL_H_
#define WEBRTC_MODULES_VIDEO_RENDER_VIDEO_RENDER_IMPL_H_

#include <map>
#include <memory>

#include "webrtc/modules/video_render/incoming_video_stream.h"

namespace webrtc {

class ModuleVideoRenderImpl {
 public:
  ModuleVideoRenderImpl(int32_t id, void* window);
  ~ModuleVideoRenderImpl();

  void* Window() const { return window_; }
  // The stream, or null when the id is taken. The module owns it.
  IncomingVideoStream* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order, float left, float top,
                                               float right, float bottom);
  int32_t DeleteIncomingRenderStream(uint32_t stream_id);
  bool HasIncomingRenderStream(uint32_t stream_id) const;
  uint32_t GetNumIncomingRenderStreams() const;
  int32_t StartRender(uint32_t stream_id);
  int32_t StopRender(uint32_t stream_id);

  // The stream's snapshot; -1 for an unknown stream id.
  int getRenderSnapshot(uint32_t stream_id, int type, const char* path, int& brightness);

 private:
  IncomingVideoStream* Stream(uint32_t stream_id, const char* function) const;

  const int32_t id_;
  void* const window_;
  std::unique_ptr<CriticalSectionWrapper> module_crit_;
  std::map<uint32_t, std::unique_ptr<IncomingVideoStream>> streams_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_RENDER_VIDEO_RENDER_IMPL_H_
