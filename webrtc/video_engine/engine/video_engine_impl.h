// The engine object behind the interfaces: shared data (engine id, process
// thread, channel manager, last-error slot) and one implementation class per
// interface, each with its own reference count. VideoEngineImpl derives from
// all of them, so GetInterface is a cast plus a reference.
//
// Threads: any API thread; the last-error slot is atomic, the channel
// manager guards its maps, channels and hubs guard themselves.
#ifndef WEBRTC_VIDEO_ENGINE_ENGINE_VIDEO_ENGINE_IMPL_H_
#define WEBRTC_VIDEO_ENGINE_ENGINE_VIDEO_ENGINE_IMPL_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "webrtc/video_engine/engine/vie_channel_manager.h"
#include "webrtc/video_engine/engine/vie_renderer.h"
#include "webrtc/video_engine/include/vie_base.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/include/vie_codec.h"
#include "webrtc/video_engine/include/vie_network.h"
#include "webrtc/video_engine/include/vie_render.h"
#include "webrtc/video_engine/include/vie_rtp_rtcp.h"

namespace webrtc {

// The state shared by the interface classes, each of which keeps a reference to the one instance
// that VideoEngineImpl holds as a member. An error stored through one interface can therefore be
// read through another, and channels reached from different interfaces come from the same manager.
class ViESharedData {
 public:
  explicit ViESharedData(int engine_id);
  ~ViESharedData();

  int instance_id() const { return engine_id_; }
  bool Initialized() const { return initialized_.load(); }
  int Init();
  // Dereferences the pointer without a check, so it may be called only while channel_manager_ is
  // set.
  ViEChannelManager& channel_manager() { return *channel_manager_; }
  // There is one slot for the whole engine, not one per thread or channel: a later failure
  // anywhere overwrites this one. Reading it through LastError() does not clear it, so a caller
  // should ask right after the call that failed.
  void SetLastError(int error) { last_error_.store(error); }
  int LastError() const { return last_error_.load(); }

 private:
  const int engine_id_;
  std::atomic<bool> initialized_{false};
  std::atomic<int> last_error_{0};
  // Declared before channel_manager_ because members are destroyed in reverse order. Channels pass
  // this thread by reference to their encoder hub and receiver, so it has to outlive the manager
  // that holds them.
  std::unique_ptr<ProcessThread> process_thread_;
  std::unique_ptr<ViEChannelManager> channel_manager_;
};

// Reference count of one interface.
class ViERefCount {
 public:
  // Counts start at 0, so a new engine has no references until the first AddRef. After two AddRef
  // calls, successive Release calls give 1, 0 and then -1.
  void AddRef() { ++count_; }
  // Remaining references, or -1 when none was held.
  int Release();
  // A snapshot: another thread may add or drop a reference before the caller acts on the value.
  int Count() const { return count_.load(); }

 private:
  std::atomic<int> count_{0};
};

class ViEBaseImpl : public ViEBase {
 public:
  explicit ViEBaseImpl(ViESharedData& shared) : shared_(shared) {}
  // Drops a reference of this interface only; the counts of the other interfaces in the same
  // engine object stay as they are.
  int Release() override { return refs.Release(); }
  int Init() override;
  int CreateChannel(int& video_channel) override;
  // The new channel is marked receive_only before it is published. ViEChannel::StartSend then
  // gives -1 for it, and the codec interface refuses it with 12106.
  int CreateReceiveChannel(int& video_channel, int original_channel) override;
  int DeleteChannel(const int video_channel) override;
  // Transports and the start sequence number have to be set before this call: while a channel is
  // sending, ViEChannel answers -1 to a change of either.
  int StartSend(const int video_channel) override;
  int StopSend(const int video_channel) override;
  int StartReceive(const int video_channel) override;
  int StopReceive(const int video_channel) override;
  int LastError() override { return shared_.LastError(); }
  ViERefCount refs;

 private:
  ViEChannelRef Lookup(int video_channel, const char* function);
  // Returns a std::shared_ptr where Lookup returns a ViEChannelRef, so the caller itself shares
  // ownership and the channel cannot be destroyed while the pointer is held.
  std::shared_ptr<ViEChannel> LookupForJoin(int video_channel, const char* function);
  ViESharedData& shared_;
};

class ViECaptureImpl : public ViECapture {
 public:
  explicit ViECaptureImpl(ViESharedData& shared) : shared_(shared) {}
  int Release() override { return refs.Release(); }
  int AllocateExternalCaptureDevice(int& capture_id, ViEExternalCapture*& external_capture) override;
  int ReleaseCaptureDevice(const int capture_id) override;
  int ConnectCaptureDevice(const int capture_id, const int video_channel) override;
  // Needs no capture id, because the channel records the device that claimed it in
  // connected_capture_id, with -1 for none.
  int DisconnectCaptureDevice(const int video_channel) override;
  ViERefCount refs;

 private:
  ViESharedData& shared_;
};

class ViENetworkImpl : public ViENetwork {
 public:
  explicit ViENetworkImpl(ViESharedData& shared) : shared_(shared) {}
  int Release() override { return refs.Release(); }
  // The transport is taken by reference and the channel never owns it, so the caller must keep it
  // alive while it is registered.
  int RegisterSendTransport(const int video_channel, Transport& transport) override;
  // ViEChannel gives -1 while sending, and the transport then stays registered; stop sending
  // first. On success it has waited for transport calls on other threads, except where that wait
  // would close a cycle.
  int DeregisterSendTransport(const int video_channel) override;
  // ViEChannel drops packets with -1 unless StartReceive has succeeded and StopReceive has not
  // been called since.
  int ReceivedRTPPacket(const int video_channel, const void* data, const int length) override;
  // Unlike RTP, RTCP is taken whether or not the channel is receiving. ViEChannel accepts lengths
  // 1 to 65535, since the RTP module takes 16 bits: 65536 would narrow to 0.
  int ReceivedRTCPPacket(const int video_channel, const void* data, const int length) override;
  ViERefCount refs;

 private:
  ViESharedData& shared_;
};

class ViECodecImpl : public ViECodec {
 public:
  explicit ViECodecImpl(ViESharedData& shared) : shared_(shared) {}
  int Release() override { return refs.Release(); }
  int NumberOfCodecs() const override;
  int GetCodec(const unsigned char list_number, VideoCodec& video_codec) const override;
  int GetCodec(VideoCodecType type, VideoCodec& video_codec) const override;
  // Replacing the encoder from inside its own frame path, or from a transport's send of the same
  // channel, would pull it out from under a running call. ViEChannel::SendCodecChangeRefused
  // detects both cases.
  int SetSendCodec(const int video_channel, const VideoCodec& video_codec) override;
  int EnableDenoising(const int video_channel, VideoCodecDenoiseType denoise_type) override;
  int EnableCrop(const int video_channel, int crop_mode) override;
  int GetSendCodec(const int video_channel, VideoCodec& video_codec) const override;
  // ViEChannel gives -2 when this is called from inside a decode of the same channel's decoder on
  // the current thread.
  int SetReceiveCodec(const int video_channel, const VideoCodec& video_codec) override;
  int GetReceiveCodec(const int video_channel, VideoCodec& video_codec) const override;
  int GetReceiveCodecStastistics(const int video_channel, unsigned int& key_frames,
                                 unsigned int& delta_frames) const override;
  int GetDiscardedPackets(const int video_channel) const override;
  int GetReceiveSideDelay(const int video_channel, int* delay_ms) const override;
  int SetKeyFrameRequestCallbackStatus(const int video_channel, const bool enable) override;
  int SetSignalKeyPacketLossStatus(const int video_channel, const bool enable, const bool only_key_frames) override;
  // A channel holds one decoder observer at a time: a second registration gives -1 until the first
  // is removed.
  int RegisterDecoderObserver(const int video_channel, ViEDecoderObserver& observer) override;
  int DeregisterDecoderObserver(const int video_channel) override;
  int WaitForFirstKeyFrame(const int video_channel, const bool wait) override;
  int GetCodecConfigParameters(const int video_channel, unsigned char config_parameters[],
                               unsigned char& config_parameters_size) const override;
  int SetImageScaleStatus(const int video_channel, const bool enable) override;
  int GetSendCodecStastistics(const int video_channel, unsigned int& key_frames,
                              unsigned int& delta_frames) const override;
  int GetCodecTargetBitrate(const int video_channel, unsigned int* bitrate) const override;
  int RegisterEncoderObserver(const int video_channel, ViEEncoderObserver& observer) override;
  int DeregisterEncoderObserver(const int video_channel) override;
  int SendKeyFrame(const int video_channel) override;
  void SetRemoteVideoSurface(const int video_channel, void* surface, void* vm) override;
  void UpdatePackageName(const int video_channel, const char* name) override;
  int SetAllowAdjustVideoExperience(const int video_channel, bool allow, bool second) override;
  int SetAllowContentAnalysis(const int video_channel, bool temporal, bool spatial) override;
  void InitSupportHWCodec(const char* text) override;
  bool CanSupportHWCodec(bool encoder) override;
  bool CanSupportHWCodecMultiInstance(bool encoder) override;
  int setEnableOsd(const int video_channel, bool enable) override;
  int setOsdChlTxt(const int video_channel, const char* text) override;
  int SetNetworkConditionSimulator(const int video_channel, bool on) override;
  int SetPeriodForceKeyFrame(const int video_channel, int period) override;
  int SetVideoAdjustStrategy(const int video_channel, int strategy) override;
  int SetFrameForDecodingCallback(const int video_channel, FrameForDecodingCallback callback) override;
  int EnablePSNRCalc(const int video_channel, bool on) override;
  int EnableDumpYUV(const int video_channel, bool on, const char* file_name) override;
  int EnableDumpBitstream(const int video_channel, bool on, const char* file_name) override;
  int GetDecodingFps(const int video_channel) override;
  ViERefCount refs;

 private:
  // The channel with its own encoder, or null after the trace and error code
  // of the channel checks ("%s: No channel %d" 12104, "%s: Receive only
  // channel %d" 12106).
  ViEChannelRef Checked(int video_channel, const char* function) const;
  // The encoder checks: the channel with its own encoder, or null after
  // "%s: Receive only channel %d" and 12106, a missing channel included.
  ViEChannelRef WithEncoder(int video_channel, const char* function) const;
  // The channel with its own encoder, without trace or error (the operations
  // that fail silently).
  ViEChannelRef Quiet(int video_channel) const;
  // The channel, or null after "%s: Not existing channel %d" and 12104.
  ViEChannelRef Existing(int video_channel, const char* function) const;

  ViESharedData& shared_;
  // These three flags belong to the engine, not to a channel, and start as false. Each is atomic
  // by itself, so a reader may see a new value of one beside an old value of another.
  std::atomic<bool> hw_encoder_{false};
  std::atomic<bool> hw_decoder_{false};
  std::atomic<bool> hw_multi_instance_{false};
};

class ViERTP_RTCPImpl : public ViERTP_RTCP {
 public:
  explicit ViERTP_RTCPImpl(ViESharedData& shared) : shared_(shared) {}
  int Release() override { return refs.Release(); }
  int SetLocalSSRC(const int video_channel, const unsigned int ssrc, const StreamType usage,
                   const unsigned char simulcast_idx) override;
  int GetLocalSSRC(const int video_channel, unsigned int& ssrc) const override;
  int SetStartSequenceNumber(const int video_channel, unsigned short sequence_number) override;
  // One switch drives several parts. ViEChannel sets packet storage (600 packets of history), then
  // FEC in the RTP module, then the receiver, then the encoder's protection method. It stops at
  // the first failing step after storage, so -1 can leave the earlier steps applied.
  int SetHybridNACKFECStatus(const int video_channel, const bool enable, const unsigned char payload_type_red,
                             const unsigned char payload_type_fec) override;
  int SetRembStatus(int video_channel, bool sender, bool receiver) override;
  // ViEChannel accepts method values 0 to 3 and gives -1 for others, keeping the previous method.
  int SetKeyFrameRequestMethod(const int video_channel, const ViEKeyFrameRequestMethod method) override;
  // Valid ids are 1 to 14, checked by ViEChannel before the id is narrowed to 8 bits; otherwise
  // 257 would pass as 1. A refused id also removes the earlier registration.
  int SetSendVideoFramePropertyStatus(int video_channel, bool enable, int id) override;
  int SetReceiveVideoFramePropertyStatus(int video_channel, bool enable, int id) override;
  int SetSendVideoWithStartCode(int video_channel, bool enable) override;
  int RegisterRTCPObserver(const int video_channel, ViERTCPObserver& observer) override;
  // ViEChannel clears the observer under its callback lock, then waits outside that lock for a
  // call running on another thread. With no observer registered it gives -1.
  int DeregisterRTCPObserver(const int video_channel) override;
  ViERefCount refs;

 private:
  ViEChannelRef Lookup(int video_channel, const char* function) const;
  ViESharedData& shared_;
};

// Renderers by render id (a capture id). Each keeps its capture device alive
// while it is registered on the device's capturer.
class ViERenderImpl : public ViERender {
 public:
  explicit ViERenderImpl(ViESharedData& shared) : shared_(shared) {}
  // Runs after VideoEngineImpl has destroyed its shared_ member, so work that needs the shared
  // data must be done earlier, in the derived destructor's body.
  ~ViERenderImpl() override;
  int Release() override { return refs.Release(); }
  int AddRenderer(const int render_id, void* window, const unsigned int z_order, const float left, const float top,
                  const float right, const float bottom) override;
  int RemoveRenderer(const int render_id) override;
  int StartRender(const int render_id) override;
  int StopRender(const int render_id) override;
  int getRenderSnapshot(int render_id, int type, const char* path, int& brightness) override;
  // Takes every renderer off its capturer (engine teardown).
  void RemoveAll();
  ViERefCount refs;

 private:
  // Members are destroyed in reverse order: the entry lets go of the renderer first and of the
  // device last.
  struct Entry {
    std::shared_ptr<ViECapturer> device;
    std::shared_ptr<ViERenderer> renderer;
  };
  // The renderer, or null after "%s: No renderer with render Id %d exist." and 12200.
  std::shared_ptr<ViERenderer> Lookup(int render_id, const char* function);
  // Static, so it works on the entry passed in and has no access to renderers_ or lock_ of its
  // own.
  static void Detach(Entry& entry);

  ViESharedData& shared_;
  // Lookup returns a shared pointer, which keeps a renderer alive after the lock is released even
  // if its entry is erased meanwhile.
  std::mutex lock_;  // guards renderers_; never held while a renderer is called
  std::map<int, Entry> renderers_;
};

// Each implementation base has its own refs and Release, so inside this class these names are
// ambiguous and need a qualifier, such as ViEBaseImpl::refs.
class VideoEngineImpl : public VideoEngine,
                        public ViEBaseImpl,
                        public ViECaptureImpl,
                        public ViENetworkImpl,
                        public ViECodecImpl,
                        public ViERTP_RTCPImpl,
                        public ViERenderImpl {
 public:
  explicit VideoEngineImpl(int engine_id);
  ~VideoEngineImpl() override;

  // The interface counts are separate atomics, so a total over them is not one consistent snapshot
  // while other threads add or release references.
  int TotalReferences() const;

 private:
  // Constructed after the bases and destroyed before them, although they hold references to it.
  // Their constructors may bind the reference but not use the object, and their destructors must
  // not touch it.
  ViESharedData shared_;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_ENGINE_VIDEO_ENGINE_IMPL_H_
