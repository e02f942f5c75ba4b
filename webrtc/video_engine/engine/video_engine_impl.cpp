/*
 * Implements the engine object behind the base, capture, network and render interfaces, along with
 * the state they share: a process thread, a channel manager and the last error. A caller creates
 * an engine, asks it for interfaces, each of which counts its own references, and calls Init
 * before creating channels, capture devices or renderers. Most calls turn an id into an object
 * through the channel manager, forward the work and, on failure, store an error code and return
 * -1. Deletion succeeds only after the interface references have been released, and it detaches
 * renderers before the shared state goes away.
 */
#include "webrtc/video_engine/engine/video_engine_impl.h"

#include "webrtc/system_wrappers/trace.h"
#include "webrtc/video_engine/vie_defines.h"

namespace webrtc {
namespace {
std::atomic<int> g_next_engine_id{0};
}  // namespace

// The channel manager is built from *process_thread_, and members are initialized in declaration
// order, so process_thread_ has to stay declared ahead of channel_manager_ in the class.
ViESharedData::ViESharedData(int engine_id)
    : engine_id_(engine_id),
      process_thread_(new ProcessThread()),
      channel_manager_(new ViEChannelManager(engine_id, *process_thread_, nullptr)) {}

// Channels are deleted first, while the process thread handed to their manager still exists and
// has not been stopped. This also runs for an engine whose Init was never called, so Stop has to
// accept a thread that was not started.
ViESharedData::~ViESharedData() {
  channel_manager_->DeleteAll();
  process_thread_->Stop();
}

int ViESharedData::Init() {
  // The exchange lets one caller through to start the thread; a repeated Init finds true and
  // returns 0 without a second Start.
  if (initialized_.exchange(true)) return 0;
  if (process_thread_->Start() != 0) {
    // Clearing the flag after a failed start lets a later Init try again, and keeps Initialized()
    // from reporting an engine without its thread.
    initialized_ = false;
    return -1;
  }
  return 0;
}

// Lowers the count by one but never below zero, and returns what is left: 2 gives 1, 1 gives 0,
// and a count already at 0 stays there and gives -1. A plain decrement would let one surplus
// release cancel out a later reference.
int ViERefCount::Release() {
  int count = count_.load();
  // A failed compare_exchange_weak reloads count with the current value, so the next round tests
  // and decrements fresh data. If another thread took the last reference meanwhile, count is 0 and
  // the loop ends with -1.
  while (count > 0 && !count_.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? count - 1 : -1;
}

// Base classes are constructed before members, whatever the order written here, so shared_ does
// not exist yet when the six interface bases receive it. Their constructors may keep a reference
// to it but must not call into it.
VideoEngineImpl::VideoEngineImpl(int engine_id)
    : ViEBaseImpl(shared_),
      ViECaptureImpl(shared_),
      ViENetworkImpl(shared_),
      ViECodecImpl(shared_),
      ViERTP_RTCPImpl(shared_),
      ViERenderImpl(shared_),
      shared_(engine_id) {}

// Renderers leave their capturers while the channel manager still exists.
VideoEngineImpl::~VideoEngineImpl() { RemoveAll(); }

// The counters are read one after another, not as one snapshot, so the sum is exact only while no
// other thread takes or releases an interface.
int VideoEngineImpl::TotalReferences() const {
  return ViEBaseImpl::refs.Count() + ViECaptureImpl::refs.Count() + ViENetworkImpl::refs.Count() +
         ViECodecImpl::refs.Count() + ViERTP_RTCPImpl::refs.Count() + ViERenderImpl::refs.Count();
}

// Post-increment makes the first engine 0 and the next 1. The counter never goes back, so deleting
// an engine does not free its id for the next one.
VideoEngine* VideoEngine::Create() { return new VideoEngineImpl(g_next_engine_id++); }

// Destroys the engine and nulls the caller's pointer, or returns false and leaves both as they
// were. It refuses a null pointer, a call made from inside an engine call, and an engine whose
// interfaces are still referenced.
bool VideoEngine::Delete(VideoEngine*& video_engine) {
  if (video_engine == nullptr) return false;
  // From inside a call into a channel the teardown would wait for that call.
  if (ViEKeepAlive::InsideAScope()) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "VideoEngine::Delete - called from inside an engine call");
    return false;
  }
  // The reference counters live in the implementation, so the public pointer is cast down first.
  // The cast is unchecked and relies on the engine having come from Create.
  VideoEngineImpl* impl = static_cast<VideoEngineImpl*>(video_engine);
  if (impl->TotalReferences() > 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "VideoEngine::Delete - interfaces still referenced: %d",
                 impl->TotalReferences());
    return false;
  }
  delete impl;
  video_engine = nullptr;
  return true;
}

// ViEBase.

ViEBase* ViEBase::GetInterface(VideoEngine* video_engine) {
  if (video_engine == nullptr) return nullptr;
  // Casting to the full implementation first lets the compiler adjust the pointer to the right
  // base among several. Each successful GetInterface raises that base's own counter, and Delete
  // refuses until it is released again.
  ViEBaseImpl* impl = static_cast<VideoEngineImpl*>(video_engine);
  impl->refs.AddRef();
  return impl;
}

// Finds a channel for one call; function only names the caller in the trace. On a miss the last
// error is already set, so callers just return -1.
ViEChannelRef ViEBaseImpl::Lookup(int video_channel, const char* function) {
  ViEChannelRef channel = shared_.channel_manager().Channel(video_channel);
  if (!channel) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id()), "%s: channel %d doesn't exist", function,
                 video_channel);
    shared_.SetLastError(kViEBaseInvalidChannelId);
  }
  return channel;
}

// Same miss handling as Lookup, but it uses ChannelForJoin and hands out a plain shared_ptr
// instead of a ViEChannelRef. StartReceive and StopReceive take this way, StartSend and StopSend
// the other.
std::shared_ptr<ViEChannel> ViEBaseImpl::LookupForJoin(int video_channel, const char* function) {
  std::shared_ptr<ViEChannel> channel = shared_.channel_manager().ChannelForJoin(video_channel);
  if (!channel) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id()), "%s: channel %d doesn't exist", function,
                 video_channel);
    shared_.SetLastError(kViEBaseInvalidChannelId);
  }
  return channel;
}

int ViEBaseImpl::Init() {
  WEBRTC_TRACE(kTraceApiCall, kTraceVideo, ViEId(shared_.instance_id()), "Init");
  if (shared_.Init() != 0) {
    shared_.SetLastError(kViEBaseUnknownError);
    return -1;
  }
  return 0;
}

int ViEBaseImpl::CreateChannel(int& video_channel) {
  // Without a prior Init this returns before touching video_channel, whereas a failed creation
  // below sets it to -1.
  if (!shared_.Initialized()) {
    shared_.SetLastError(kViENotInitialized);
    return -1;
  }
  if (shared_.channel_manager().CreateChannel(&video_channel) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id()), "%s: Could not create channel",
                 "CreateChannel");
    video_channel = -1;
    shared_.SetLastError(kViEBaseChannelCreationFailed);
    return -1;
  }
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(shared_.instance_id()), "%s: channel created: %d", "CreateChannel",
               video_channel);
  return 0;
}

int ViEBaseImpl::CreateReceiveChannel(int& video_channel, int original_channel) {
  if (!shared_.Initialized()) {
    shared_.SetLastError(kViENotInitialized);
    return -1;
  }
  // original_channel is only checked for existence; it is not passed on to the creation below. The
  // reference found here is dropped as soon as the condition has been evaluated.
  if (!shared_.channel_manager().Channel(original_channel)) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id()), "%s: original channel %d doesn't exist",
                 "CreateReceiveChannel", original_channel);
    shared_.SetLastError(kViEBaseInvalidChannelId);
    return -1;
  }
  if (shared_.channel_manager().CreateChannel(&video_channel, true) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id()), "%s: Could not create channel",
                 "CreateReceiveChannel");
    video_channel = -1;
    shared_.SetLastError(kViEBaseChannelCreationFailed);
    return -1;
  }
  return 0;
}

int ViEBaseImpl::DeleteChannel(const int video_channel) {
  // The id goes straight to the manager without a Lookup, so this call holds no channel reference
  // of its own during the deletion. Whatever the failure, the caller sees an invalid channel id.
  if (shared_.channel_manager().DeleteChannel(video_channel) != 0) {
    shared_.SetLastError(kViEBaseInvalidChannelId);
    return -1;
  }
  return 0;
}

int ViEBaseImpl::StartSend(const int video_channel) {
  ViEChannelRef channel = Lookup(video_channel, "StartSend");
  if (!channel) return -1;
  if (channel->StartSend() != 0) {
    shared_.SetLastError(kViEBaseUnknownError);
    return -1;
  }
  return 0;
}

int ViEBaseImpl::StopSend(const int video_channel) {
  ViEChannelRef channel = Lookup(video_channel, "StopSend");
  if (!channel) return -1;
  if (channel->StopSend() != 0) {
    shared_.SetLastError(kViEBaseUnknownError);
    return -1;
  }
  return 0;
}

int ViEBaseImpl::StartReceive(const int video_channel) {
  std::shared_ptr<ViEChannel> channel = LookupForJoin(video_channel, "StartReceive");
  if (!channel) return -1;
  const int32_t ret = channel->StartReceive();
  if (ret == 0) return 0;
  // A start refused from inside a decode gets its own error code, so the caller can tell it from a
  // general failure.
  shared_.SetLastError(ret == ViEReceiver::kRefusedInsideDecode ? kViEBaseReceiveInUse : kViEBaseUnknownError);
  return -1;
}

int ViEBaseImpl::StopReceive(const int video_channel) {
  std::shared_ptr<ViEChannel> channel = LookupForJoin(video_channel, "StopReceive");
  // The channel's own result is passed through; the last error is set here only when the channel
  // is not found.
  return channel ? channel->StopReceive() : -1;
}

// ViECapture.

ViECapture* ViECapture::GetInterface(VideoEngine* video_engine) {
  if (video_engine == nullptr) return nullptr;
  ViECaptureImpl* impl = static_cast<VideoEngineImpl*>(video_engine);
  impl->refs.AddRef();
  return impl;
}

int ViECaptureImpl::AllocateExternalCaptureDevice(int& capture_id, ViEExternalCapture*& external_capture) {
  if (!shared_.Initialized()) {
    shared_.SetLastError(kViENotInitialized);
    return -1;
  }
  if (shared_.channel_manager().AllocateCaptureDevice(&capture_id, &external_capture) != 0) {
    shared_.SetLastError(kViECaptureDeviceUnknownError);
    return -1;
  }
  return 0;
}

int ViECaptureImpl::ReleaseCaptureDevice(const int capture_id) {
  if (shared_.channel_manager().ReleaseCaptureDevice(capture_id) != 0) {
    shared_.SetLastError(kViECaptureDeviceDoesNotExist);
    return -1;
  }
  return 0;
}

int ViECaptureImpl::ConnectCaptureDevice(const int capture_id, const int video_channel) {
  // -2 means the device or channel is already connected, and other non-zero results mean that one
  // of the two ids was not found.
  const int result = shared_.channel_manager().Connect(capture_id, video_channel);
  if (result == -2) {
    shared_.SetLastError(kViECaptureDeviceAlreadyConnected);
    return -1;
  }
  if (result != 0) {
    // Looking up the channel again tells which id was wrong: with channel 0 present and device 5
    // missing, the channel is found, so the device is blamed.
    shared_.SetLastError(shared_.channel_manager().Channel(video_channel) ? kViECaptureDeviceDoesNotExist
                                                                          : kViEBaseInvalidChannelId);
    return -1;
  }
  return 0;
}

int ViECaptureImpl::DisconnectCaptureDevice(const int video_channel) {
  const int result = shared_.channel_manager().Disconnect(video_channel);
  if (result != 0) {
    // Here -2 means that nothing was connected, unlike in ConnectCaptureDevice. Note that the
    // argument is the channel's id, not the capture device's.
    shared_.SetLastError(result == -2 ? kViECaptureDeviceNotConnected : kViEBaseInvalidChannelId);
    return -1;
  }
  return 0;
}

// ViENetwork.

ViENetwork* ViENetwork::GetInterface(VideoEngine* video_engine) {
  if (video_engine == nullptr) return nullptr;
  ViENetworkImpl* impl = static_cast<VideoEngineImpl*>(video_engine);
  impl->refs.AddRef();
  return impl;
}

int ViENetworkImpl::RegisterSendTransport(const int video_channel, Transport& transport) {
  ViEChannelRef channel = shared_.channel_manager().Channel(video_channel);
  if (!channel) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id(), video_channel), "%s Channel doesn't exist",
                 "RegisterSendTransport");
    shared_.SetLastError(kViENetworkInvalidChannelId);
    return -1;
  }
  // The transport can't be swapped under a running sender, so register it before StartSend.
  if (channel->Sending()) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id(), video_channel), "%s Channel already sending.",
                 "RegisterSendTransport");
    shared_.SetLastError(kViENetworkAlreadySending);
    return -1;
  }
  // Only the address is passed on, so the caller's transport has to outlive the channel's use of
  // it.
  if (channel->RegisterSendTransport(&transport) != 0) {
    shared_.SetLastError(kViENetworkTransportFailed);
    return -1;
  }
  return 0;
}

int ViENetworkImpl::DeregisterSendTransport(const int video_channel) {
  ViEChannelRef channel = shared_.channel_manager().Channel(video_channel);
  if (!channel) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id(), video_channel), "%s Channel doesn't exist",
                 "DeregisterSendTransport");
    shared_.SetLastError(kViENetworkInvalidChannelId);
    return -1;
  }
  // StopSend has to come before this call, otherwise it is refused.
  if (channel->Sending()) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id(), video_channel), "%s Channel already sending.",
                 "DeregisterSendTransport");
    shared_.SetLastError(kViENetworkAlreadySending);
    return -1;
  }
  if (channel->DeregisterSendTransport() != 0) {
    shared_.SetLastError(kViENetworkTransportFailed);
    return -1;
  }
  return 0;
}

int ViENetworkImpl::ReceivedRTPPacket(const int video_channel, const void* data, const int length) {
  ViEChannelRef channel = shared_.channel_manager().Channel(video_channel);
  if (!channel) {
    shared_.SetLastError(kViENetworkInvalidChannelId);
    return -1;
  }
  // The channel's result is returned unchanged, and a packet it rejects does not alter the last
  // error. ReceivedRTCPPacket works the same way.
  return channel->ReceivedRTPPacket(data, length);
}

int ViENetworkImpl::ReceivedRTCPPacket(const int video_channel, const void* data, const int length) {
  ViEChannelRef channel = shared_.channel_manager().Channel(video_channel);
  if (!channel) {
    shared_.SetLastError(kViENetworkInvalidChannelId);
    return -1;
  }
  return channel->ReceivedRTCPPacket(data, length);
}



// ViERender.

ViERender* ViERender::GetInterface(VideoEngine* video_engine) {
  if (video_engine == nullptr) return nullptr;
  ViERenderImpl* impl = static_cast<VideoEngineImpl*>(video_engine);
  impl->refs.AddRef();
  return impl;
}

// In a full engine ~VideoEngineImpl has already emptied the map, so this second RemoveAll finds
// nothing to detach. That matters because shared_, a member, is destroyed before this base.
ViERenderImpl::~ViERenderImpl() { RemoveAll(); }

// The device was given a raw renderer pointer, so this must run before the entry gives up its
// reference to the renderer. The result is dropped since removal goes ahead either way.
void ViERenderImpl::Detach(Entry& entry) {
  if (entry.device && entry.renderer) (void)entry.device->DeregisterFrameCallback(entry.renderer.get());
}

void ViERenderImpl::RemoveAll() {
  std::map<int, Entry> gone;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The swap empties the map under the lock, and the devices are then called without it. The
    // local map keeps renderers and devices alive until each callback has been deregistered.
    gone.swap(renderers_);
  }
  for (auto& entry : gone) Detach(entry.second);
}

std::shared_ptr<ViERenderer> ViERenderImpl::Lookup(int render_id, const char* function) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = renderers_.find(render_id);
    // Returning a shared_ptr copy keeps the renderer alive for the caller even if RemoveRenderer
    // erases the entry right after the lock is released.
    if (it != renderers_.end()) return it->second.renderer;
  }
  WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id()), "%s: No renderer with render Id %d exist.",
               function, render_id);
  shared_.SetLastError(kViERenderInvalidRenderId);
  return nullptr;
}

int ViERenderImpl::AddRenderer(const int render_id, void* window, const unsigned int z_order, const float left,
                               const float top, const float right, const float bottom) {
  WEBRTC_TRACE(kTraceApiCall, kTraceVideo, ViEId(shared_.instance_id()),
               "%s(render_id: %d, z_order: %u, left: %f, top: %f, right: %f, bottom: %f)", "AddRenderer", render_id,
               z_order, static_cast<double>(left), static_cast<double>(top), static_cast<double>(right),
               static_cast<double>(bottom));
  if (!shared_.Initialized()) {
    shared_.SetLastError(kViENotInitialized);
    return -1;
  }
  // Only capture devices render here: the engine has no receive path.
  std::shared_ptr<ViECapturer> device = shared_.channel_manager().CaptureDevice(render_id);
  if (!device) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id()), "%s: No capture device %d to render",
                 "AddRenderer", render_id);
    shared_.SetLastError(kViERenderInvalidRenderId);
    return -1;
  }
  // Held from the duplicate check to the insertion, so two calls with the same id can't both pass
  // the check. The device lookup above is done before taking it.
  std::lock_guard<std::mutex> lock(lock_);
  if (renderers_.count(render_id) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id()), "%s: Renderer for render_id: %d already exists.",
                 "AddRenderer", render_id);
    shared_.SetLastError(kViERenderAlreadyExists);
    return -1;
  }
  std::shared_ptr<ViERenderer> renderer(
      ViERenderer::Create(render_id, shared_.instance_id(), window, z_order, left, top, right, bottom).release());
  // A null renderer skips the registration. If registration fails, the renderer is not stored and
  // is destroyed on return.
  if (!renderer || device->RegisterFrameCallback(render_id, renderer.get()) != 0) {
    shared_.SetLastError(kViERenderUnknownError);
    return -1;
  }
  // The entry shares ownership of the device too, so Detach still has a live object to call after
  // the device has been released elsewhere. render_id doubles as the capture device id, which
  // allows one renderer per device.
  renderers_[render_id] = Entry{device, renderer};
  return 0;
}

int ViERenderImpl::RemoveRenderer(const int render_id) {
  WEBRTC_TRACE(kTraceApiCall, kTraceVideo, ViEId(shared_.instance_id()), "%s(render_id: %d)", "RemoveRenderer",
               render_id);
  // Stays empty when the id is unknown, which the check after the lock uses as its not-found sign.
  // Otherwise the copy keeps renderer and device alive through Detach, which runs without the
  // lock.
  Entry entry;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = renderers_.find(render_id);
    if (it != renderers_.end()) {
      entry = it->second;
      renderers_.erase(it);
    }
  }
  if (!entry.renderer) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id()), "%s: No renderer with render Id %d exist.",
                 "RemoveRenderer", render_id);
    shared_.SetLastError(kViERenderInvalidRenderId);
    return -1;
  }
  Detach(entry);
  return 0;
}

int ViERenderImpl::StartRender(const int render_id) {
  WEBRTC_TRACE(kTraceApiCall, kTraceVideo, ViEId(shared_.instance_id(), render_id), "%s(channel: %d)", "StartRender",
               render_id);
  std::shared_ptr<ViERenderer> renderer = Lookup(render_id, "StartRender");
  if (!renderer) return -1;
  if (renderer->StartRender() != 0) {
    shared_.SetLastError(kViERenderUnknownError);
    return -1;
  }
  return 0;
}

int ViERenderImpl::StopRender(const int render_id) {
  WEBRTC_TRACE(kTraceApiCall, kTraceVideo, ViEId(shared_.instance_id(), render_id), "%s(channel: %d)", "StopRender",
               render_id);
  std::shared_ptr<ViERenderer> renderer = Lookup(render_id, "StopRender");
  if (!renderer) return -1;
  if (renderer->StopRender() != 0) {
    shared_.SetLastError(kViERenderUnknownError);
    return -1;
  }
  return 0;
}

int ViERenderImpl::getRenderSnapshot(int render_id, int type, const char* path, int& brightness) {
  WEBRTC_TRACE(kTraceApiCall, kTraceVideo, ViEId(shared_.instance_id(), render_id), "%s(channel: %d)",
               "getRenderSnapshot", render_id);
  std::shared_ptr<ViERenderer> renderer = Lookup(render_id, "getRenderSnapshot");
  if (!renderer) return -1;
  // The render module's result and brightness go straight to the caller; the last error is set
  // only when the renderer is not found.
  return renderer->RenderModule().getRenderSnapshot(static_cast<uint32_t>(render_id), type, path, brightness);
}

}  // namespace webrtc
