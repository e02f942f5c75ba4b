/*
 * Builds a renderer from a render module and the one stream made in it, then passes each delivered
 * frame into that stream. The module owns the stream, so the renderer keeps both together for its
 * whole life.
 */
#include "webrtc/video_engine/engine/vie_renderer.h"

#include "webrtc/video_engine/vie_defines.h"

namespace webrtc {

std::unique_ptr<ViERenderer> ViERenderer::Create(int32_t render_id, int32_t engine_id, void* window,
                                                 uint32_t z_order, float left, float top, float right,
                                                 float bottom) {
  auto module = std::make_unique<ModuleVideoRenderImpl>(ViEId(engine_id, render_id), window);
  // The render id doubles as the stream id, and starting, stopping and delivering must all use the
  // same value.
  IncomingVideoStream* stream =
      module->AddIncomingRenderStream(static_cast<uint32_t>(render_id), z_order, left, top, right, bottom);
  // Returning here also destroys the module, which the local pointer still owns.
  if (stream == nullptr) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<ViERenderer>(new ViERenderer(render_id, std::move(module), stream));
}

ViERenderer::ViERenderer(int32_t render_id, std::unique_ptr<ModuleVideoRenderImpl> module,
                         IncomingVideoStream* stream)
    : render_id_(static_cast<uint32_t>(render_id)), render_module_(std::move(module)), stream_(stream) {}

ViERenderer::~ViERenderer() = default;

void ViERenderer::DeliverFrame(int id, IRawVideoFrame* video_frame, int num_csrcs, const uint32_t* csrcs) {
  if (video_frame != nullptr) (void)stream_->RenderFrame(render_id_, *video_frame);  // a refused frame is skipped
}

}  // namespace webrtc
