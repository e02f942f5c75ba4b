// One renderer of the engine: a frame consumer registered on a capture
// device's capturer that hands every frame to its off-screen render stream.
// Frames arrive on "ViECaptureThread"; the renderer owns its render module,
// and must be deregistered from the capturer before it is destroyed.
#ifndef WEBRTC_VIDEO_ENGINE_ENGINE_VIE_RENDERER_H_
#define WEBRTC_VIDEO_ENGINE_ENGINE_VIE_RENDERER_H_

#include <memory>

#include "webrtc/modules/video_render/video_render_impl.h"
#include "webrtc/video_engine/vie_frame_provider_base.h"

namespace webrtc {

class ViERenderer : public ViEFrameCallback {
 public:
  // Null when the render stream cannot be made.
  static std::unique_ptr<ViERenderer> Create(int32_t render_id, int32_t engine_id, void* window, uint32_t z_order,
                                             float left, float top, float right, float bottom);
  ~ViERenderer() override;

  int32_t StartRender() { return render_module_->StartRender(render_id_); }
  int32_t StopRender() { return render_module_->StopRender(render_id_); }
  ModuleVideoRenderImpl& RenderModule() { return *render_module_; }

  void DeliverFrame(int id, IRawVideoFrame* video_frame, int num_csrcs, const uint32_t* csrcs) override;
  void DelayChanged(int id, int frame_delay) override {}
  int GetCurrentEncodingFrameRate() override { return 0; }  // not an encoder
  int GetPreferedFrameSettings(int* width, int* height, int* frame_rate) override { return -1; }
  void ProviderDestroyed(int id) override {}
  bool OnNegotiateColorFormatWithEncoder(int id, RawVideoType offered, RawVideoType& preferred,
                                         bool& answered) override {
    return false;  // the encoder answers, not the preview
  }

 private:
  ViERenderer(int32_t render_id, std::unique_ptr<ModuleVideoRenderImpl> module, IncomingVideoStream* stream);

  const uint32_t render_id_;
  std::unique_ptr<ModuleVideoRenderImpl> render_module_;
  IncomingVideoStream* const stream_;  // owned by render_module_
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_ENGINE_VIE_RENDERER_H_
