/*
 * Keeps the render streams in a map by id and forwards start, stop and snapshot requests to them.
 * Each public call that touches the map takes the module lock, looks the stream up and answers -1
 * or null when the id does not fit. Frames bypass this class: the caller delivers them straight to
 * the stream pointer it got when adding the stream.
 */
#include "webrtc/modules/video_render/video_render_impl.h"

#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

ModuleVideoRenderImpl::ModuleVideoRenderImpl(int32_t id, void* window)
    : id_(id), window_(window), module_crit_(CriticalSectionWrapper::CreateCriticalSection()) {}

ModuleVideoRenderImpl::~ModuleVideoRenderImpl() = default;

IncomingVideoStream* ModuleVideoRenderImpl::AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order, float left,
                                                                    float top, float right, float bottom) {
  CriticalSectionScoped cs(module_crit_.get());
  if (streams_.count(stream_id) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoRenderer, id_, "%s: stream already exists", "AddIncomingRenderStream");
    return nullptr;
  }
  auto stream = std::make_unique<IncomingVideoStream>(id_, stream_id);
  IncomingVideoStream* raw = stream.get();
  // The map takes ownership; raw stays valid because the stream object itself does not move.
  streams_[stream_id] = std::move(stream);
  return raw;
}

int32_t ModuleVideoRenderImpl::DeleteIncomingRenderStream(uint32_t stream_id) {
  CriticalSectionScoped cs(module_crit_.get());
  // Erasing destroys the stream, so the pointer handed out for this id dangles from here on. An
  // unknown id erases nothing and gives -1.
  return streams_.erase(stream_id) == 1 ? 0 : -1;
}

bool ModuleVideoRenderImpl::HasIncomingRenderStream(uint32_t stream_id) const {
  CriticalSectionScoped cs(module_crit_.get());
  return streams_.count(stream_id) != 0;
}

uint32_t ModuleVideoRenderImpl::GetNumIncomingRenderStreams() const {
  CriticalSectionScoped cs(module_crit_.get());
  return static_cast<uint32_t>(streams_.size());
}

// Called with the module lock held.
IncomingVideoStream* ModuleVideoRenderImpl::Stream(uint32_t stream_id, const char* function) const {
  auto it = streams_.find(stream_id);
  if (it == streams_.end() || !it->second) {
    WEBRTC_TRACE(kTraceError, kTraceVideoRenderer, id_, "%s: stream doesn't exist", function);
    return nullptr;
  }
  return it->second.get();
}

int32_t ModuleVideoRenderImpl::StartRender(uint32_t stream_id) {
  CriticalSectionScoped cs(module_crit_.get());
  IncomingVideoStream* stream = Stream(stream_id, "StartRender");
  return stream != nullptr ? stream->Start() : -1;
}

int32_t ModuleVideoRenderImpl::StopRender(uint32_t stream_id) {
  CriticalSectionScoped cs(module_crit_.get());
  IncomingVideoStream* stream = Stream(stream_id, "StopRender");
  return stream != nullptr ? stream->Stop() : -1;
}

int ModuleVideoRenderImpl::getRenderSnapshot(uint32_t stream_id, int type, const char* path, int& brightness) {
  // Held for the whole snapshot, file writing included, so the stream cannot be deleted while it
  // is in use; other calls that need this lock wait meanwhile.
  CriticalSectionScoped cs(module_crit_.get());
  IncomingVideoStream* stream = Stream(stream_id, "getRenderSnapshot");
  if (stream == nullptr) return -1;
  return stream->getRenderSnapshot(type, path, brightness);
}

}  // namespace webrtc
