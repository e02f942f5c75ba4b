// The receive side of VideoCodingModuleImpl: packets into the receiver, the
// NACK-list job, and the decode step with its optional outside frame source.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/logging/message_logger.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"
#include "webrtc/modules/video_coding/vcm/video_coding_impl.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

namespace {
// Takes received packets to decoded pictures. Packets enter the main receiver and, in dual mode, a
// copy goes to a second one; Decode pulls a frame from the main receiver and runs the codec
// database's decoder, whose pictures come back through DecodedFrameAdapter. After a loss the main
// decoder goes on while DecodeDualFrame feeds the recovered frames to a second decoder, which
// replaces the main one when it reaches the same timestamp. The receive lock covers decoding and
// decoder changes, but not the wait for a frame. InitializeReceiver has to come before Decode.
constexpr uint8_t kFrameSourcePayloadType = 125;

// RTP order: `b` is newer than `a`.
bool IsNewerTimestamp(uint32_t b, uint32_t a) { return b != a && static_cast<uint32_t>(b - a) < 0x80000000u; }

// One access unit as the decoders take it.
EncodedImage Image(const uint8_t* data, size_t length, FrameType type, uint32_t timestamp) {
  EncodedImage image(const_cast<uint8_t*>(data), static_cast<uint32_t>(length), static_cast<uint32_t>(length));
  image._frameType = type == kVideoFrameKey ? kKeyFrame : kDeltaFrame;
  image._timeStamp = timestamp;
  image._completeFrame = true;
  return image;
}

}  // namespace

// The value returned here is the render callback's own result, or 0 when none is registered. A
// size change is reported before the picture that has the new size, so a listener can prepare for
// it.
int32_t VideoCodingModuleImpl::DecodedFrameAdapter::Decoded(I420VideoFrame& decoded_image) {
  // Called from inside Decode, under the receive lock.
  vcm_->decoding_state_.OnFrameDecoded();
  // InitializeReceiver sets the stored size to 0x0, so the first picture after it, say 320x180,
  // counts as a change; further 320x180 pictures do not.
  if (decoded_image.width() != vcm_->decoded_width_ || decoded_image.height() != vcm_->decoded_height_) {
    vcm_->decoded_width_ = decoded_image.width();
    vcm_->decoded_height_ = decoded_image.height();
    if (vcm_->size_change_callback_ != nullptr) {
      vcm_->size_change_callback_->OnVideoSizeChanged(decoded_image.width(), decoded_image.height());
    }
  }
  if (vcm_->receive_callback_ != nullptr) return vcm_->receive_callback_->FrameToRender(decoded_image);
  return 0;
}

// Keeps the encoded frames from the last decoded key frame on, so that a fresh decoder fed with
// them reaches the main decoder's state. The list is all or nothing: after key, delta, delta, a
// delta that fails to decode empties it, and later deltas are ignored until a key frame decodes. A
// chain with a gap would rebuild the wrong state, so exceeding either limit also drops the whole
// chain instead of its oldest frames.
void VideoCodingModuleImpl::KeptFrames::Add(VCMEncodedFrame&& frame, bool decoded) {
  if (frame.frameType == kVideoFrameKey && decoded) {
    Forget();
    valid = true;
  }
  if (!valid) return;
  if (!decoded || frame.missingFrame || frames.size() >= kMaxKeptFrames ||
      bytes + frame.data.size() > kMaxKeptBytes) {
    Forget();  // the chain behind the decoder's state is broken or too long
    return;
  }
  // The size has to be added before the data is moved out on the next line.
  bytes += frame.data.size();
  frames.push_back({frame.timestamp, frame.frameType, std::move(frame.data)});
}

void VideoCodingModuleImpl::KeptFrames::Forget() {
  frames.clear();
  bytes = 0;
  valid = false;
}

// Refused from inside a decode, because resetting the codec database would pull the decoder away
// from the call still running in it. Both receivers are started before the receive lock is taken;
// the decoding state is then cleared under it.
int32_t VideoCodingModuleImpl::InitializeReceiver() {
  if (InsideDecode()) return VCM_CODER_IN_USE;
  receiver_.Flush();
  receiver_.Start();
  dual_receiver_.Start();
  CriticalSectionScoped cs(receive_crit_.get());
  StopDualDecoding(nullptr);
  main_kept_.Forget();
  // Until a main frame has been through Decode there is no timestamp to compare with, and
  // DecodeDualFrame leaves its frames alone.
  have_main_decoded_ = false;
  decoded_width_ = decoded_height_ = 0;
  codec_db_.ResetReceiver();
  receiver_initialized_ = true;
  return VCM_OK;
}

// Switching on does not build a chain by itself: Decode fills main_kept_ only in dual mode,
// starting at the next decoded key frame. Switching off drops the second decoder and the kept
// frames without asking for a key frame.
void VideoCodingModuleImpl::SetDualMode(bool on) {
  CriticalSectionScoped cs(receive_crit_.get());
  dual_mode_ = on;
  if (on) {
    // The main receiver decodes on past a loss; the dual one asks for it.
    receiver_.SetNackMode(kNoNack);
    return;
  }
  StopDualDecoding(nullptr);
  main_kept_.Forget();
}

// Call it under the receive lock and before the frame after the loss reaches the main decoder, or
// the copied state would already include the damage. It tries a copy of the main decoder first,
// then a replay of main_kept_, and gives up with a key frame request if neither works.
void VideoCodingModuleImpl::StartDualDecoder() {
  dual_decoder_.reset();
  dual_kept_.Forget();
  // The main decoder's state before it goes on past the loss: a copy of it,
  // or a fresh decoder fed the frames that made it.
  std::unique_ptr<VideoDecoder> decoder(codec_db_.CreateDecoderCopy());
  // A copy that will not take the callback is dropped here, which lets the replay below have its
  // turn.
  if (decoder && decoder->RegisterDecodeCompleteCallback(&dual_pictures_) < 0) decoder.reset();
  if (!decoder && main_kept_.valid && !main_kept_.frames.empty()) {
    // Replayed pictures go to dual_pictures_ and not to decoded_adapter_, so they do not pass
    // through the render path a second time.
    decoder.reset(codec_db_.CreateFreshDecoder(&dual_pictures_));
    CodecSpecificInfo info;
    info.codecType = codec_db_.ReceiveCodec();
    for (const KeptFrames::Frame& f : main_kept_.frames) {
      if (!decoder) break;
      const EncodedImage image = Image(f.data.data(), f.data.size(), f.type, f.timestamp);
      // One failed frame makes the rest of the replay useless, as each delta builds on the state
      // before it; the empty pointer ends the loop.
      if (decoder->Decode(image, false, nullptr, &info) < 0) decoder.reset();
    }
  }
  if (!decoder) {
    StopDualDecoding("no decoder in the main decoder's state (it cannot be copied and the frames since the "
                     "last key frame are not kept)");
    return;
  }
  dual_decoder_ = std::move(decoder);
  // Copied, not moved: the main chain goes on from here on its own, while dual_kept_ follows the
  // second decoder and becomes main_kept_ if that one takes over.
  dual_kept_ = main_kept_;
}

// Ends a recovery, and is harmless to call when none is running. A null reason means the main
// chain needs no repair from the sender, as on a key frame, a takeover or a reset; a text is
// logged and leads to a key frame request.
void VideoCodingModuleImpl::StopDualDecoding(const char* why) {
  dual_decoder_.reset();
  dual_kept_.Forget();
  dual_receiver_.SetPassive(true);
  if (why != nullptr) {
    // The main chain stays broken: only a key frame repairs it now.
    WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, id_, "dual decoding stops: %s; asking for a key frame", why);
    key_frame_pending_ = true;
    (void)RequestKeyFrame();  // throttled; the 500 ms job retries
  }
}

int32_t VideoCodingModuleImpl::RegisterReceiveCodec(const VideoCodec* codec, int32_t number_of_cores,
                                                    bool require_render_timing) {
  if (codec == nullptr) return VCM_PARAMETER_ERROR;
  if (InsideDecode()) return VCM_CODER_IN_USE;
  CriticalSectionScoped cs(receive_crit_.get());
  if (!codec_db_.RegisterReceiveCodec(codec, number_of_cores, require_render_timing)) {
    return VCM_CODEC_ERROR;
  }
  // Decode uses this type for the frames from the receiver, so it is changed only after the
  // database has accepted the codec.
  receive_payload_type_ = codec->plType;
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::RegisterReceiveCallback(VCMReceiveCallback* callback) {
  return StoreCallback(receive_crit_.get(), &receive_callback_, callback);
}

int32_t VideoCodingModuleImpl::RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) {
  return StoreCallback(receive_crit_.get(), &packet_request_callback_, callback);
}

// Does not take the receive lock itself, so packets can be handed over while Decode holds it. The
// packet comes by value and is moved on; only dual mode pays for a copy.
int32_t VideoCodingModuleImpl::IncomingPacket(VCMPacket packet) {
  // A refused packet (late, duplicate) is not an error of the stream.
  if (!dual_mode_) {
    (void)receiver_.InsertPacket(std::move(packet));
    return VCM_OK;
  }
  // The main receiver first: a state copy into the dual one that happens
  // meanwhile holds this packet, or the dual one gets it below (a passive
  // one refuses it).
  VCMPacket copy = packet;
  (void)receiver_.InsertPacket(std::move(packet));
  (void)dual_receiver_.InsertPacket(std::move(copy));
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::RegisterFrameStorageCallback(VCMFrameStorageCallback* callback) {
  return StoreCallback(receive_crit_.get(), &frame_storage_callback_, callback);
}

int32_t VideoCodingModuleImpl::RegisterVideoSizeChangeCallback(VideoSizeChangeCallback* callback) {
  return StoreCallback(receive_crit_.get(), &size_change_callback_, callback);
}

int32_t VideoCodingModuleImpl::RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback) {
  return StoreCallback(receive_crit_.get(), &receive_stats_callback_, callback);
}

int32_t VideoCodingModuleImpl::RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) {
  return StoreCallback(receive_crit_.get(), &render_buffer_callback_, callback);
}

int32_t VideoCodingModuleImpl::SetMinimumPlayoutDelay(uint32_t min_playout_delay_ms) {
  CriticalSectionScoped cs(receive_crit_.get());
  min_playout_delay_ms_ = min_playout_delay_ms;
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetRenderDelay(uint32_t time_ms) {
  CriticalSectionScoped cs(receive_crit_.get());
  render_delay_ms_ = time_ms;
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::Delay() const {
  // The depth is read before the lock is taken, so the jitter buffer is not queried under the
  // receive lock.
  const int64_t depth = receiver_.jitter_buffer().GetJbDepthMs();
  CriticalSectionScoped cs(receive_crit_.get());
  // The minimum is a floor for the buffer depth, not an addition to it: depth 80, minimum 200 and
  // render delay 10 give 210 ms. The sum is made in 64 bits and cut to the int32 range below.
  const int64_t delay = std::max<int64_t>(depth, min_playout_delay_ms_) + render_delay_ms_;
  return static_cast<int32_t>(std::min<int64_t>(delay, INT32_MAX));
}

// Each accepted mode sets both the dual state and the main receiver's NACK mode, so no setting of
// the previous mode is left over. An unknown mode returns before anything has changed.
int32_t VideoCodingModuleImpl::SetReceiverRobustnessMode(VCMReceiverRobustness robustness,
                                                         VCMDecodeErrorMode error_mode) {
  switch (robustness) {
    case kRobustnessNone:
      SetDualMode(false);
      receiver_.SetNackMode(kNoNack);
      break;
    case kRobustnessHardNack:
      SetDualMode(false);
      receiver_.SetNackMode(kNack);
      break;
    case kRobustnessDualDecoder:
      SetDualMode(true);
      break;
    default:
      return VCM_NOT_IMPLEMENTED;
  }
  receiver_.SetWaitForFirstKeyFrame(error_mode == kNoErrors);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetNackSettings(size_t max_nack_list_size, int max_incomplete_time_ms) {
  // The main receiver judges the values first; if it refuses them, the dual receiver keeps its old
  // settings too.
  if (!receiver_.SetNackSettings(max_nack_list_size, max_incomplete_time_ms)) return VCM_PARAMETER_ERROR;
  (void)dual_receiver_.SetNackSettings(max_nack_list_size, max_incomplete_time_ms);  // the same bounds pass
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetMinReceiverDelay(int desired_delay_ms) {
  // The lower bound matters for the cast below, which would turn -1 into 4294967295 ms.
  if (desired_delay_ms < 0 || desired_delay_ms > kMaxReceiverDelayMs) return VCM_PARAMETER_ERROR;
  return SetMinimumPlayoutDelay(static_cast<uint32_t>(desired_delay_ms));
}

int32_t VideoCodingModuleImpl::RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type,
                                                       bool internal_render_timing) {
  // The check comes before the lock because a decoder callback runs on the thread that already
  // holds it; the lock alone would not keep that thread from removing the decoder it is in.
  if (InsideDecode()) return VCM_CODER_IN_USE;
  CriticalSectionScoped cs(receive_crit_.get());
  // A null decoder means removal of the one registered for this payload type.
  if (decoder == nullptr) {
    return codec_db_.DeregisterExternalDecoder(payload_type) ? VCM_OK : VCM_PARAMETER_ERROR;
  }
  return codec_db_.RegisterExternalDecoder(decoder, payload_type, internal_render_timing) ? VCM_OK
                                                                                        : VCM_PARAMETER_ERROR;
}

int32_t VideoCodingModuleImpl::ResetDecoder() {
  if (InsideDecode()) return VCM_CODER_IN_USE;
  CriticalSectionScoped cs(receive_crit_.get());
  codec_db_.ReleaseDecoder();
  return VCM_OK;
}

VideoCodecType VideoCodingModuleImpl::ReceiveCodec() const {
  CriticalSectionScoped cs(receive_crit_.get());
  return codec_db_.ReceiveCodec();
}

void VideoCodingModuleImpl::StopReceiver() {
  receiver_.Stop();
  dual_receiver_.Stop();  // a DecodeDualFrame waits on it
}

int VideoCodingModuleImpl::DecodingFps() const {
  CriticalSectionScoped cs(receive_crit_.get());
  return decoding_state_.LastFps();
}

int32_t VideoCodingModuleImpl::ReceiveCodec(VideoCodec* codec) const {
  if (codec == nullptr) return VCM_PARAMETER_ERROR;
  CriticalSectionScoped cs(receive_crit_.get());
  return codec_db_.ReceiveCodec(codec) ? VCM_OK : VCM_UNINITIALIZED;
}

int32_t VideoCodingModuleImpl::ReceivedFrameCount(VCMFrameCount& frame_count) const {
  receiver_.jitter_buffer().ReceivedFrameCount(&frame_count.numKeyFrames, &frame_count.numDeltaFrames);
  return VCM_OK;
}

uint32_t VideoCodingModuleImpl::DiscardedPackets() const { return receiver_.jitter_buffer().DiscardedPackets(); }

// Decodes a frame supplied by the caller, past both receivers, with the same decoder lookup and
// picture adapter as live frames. Unlike DecodeFrame, it passes on the frame's render time, and a
// failure does not ask the sender for a key frame.
int32_t VideoCodingModuleImpl::DecodeFromStorage(const EncodedVideoData& frame) {
  // The size is narrowed to 32 bits below, so a larger one is refused here instead of being cut.
  if (frame.payloadData == nullptr || frame.payloadSize == 0 || frame.payloadSize > UINT32_MAX) {
    return VCM_PARAMETER_ERROR;
  }
  CriticalSectionScoped cs(receive_crit_.get());
  VideoDecoder* decoder = codec_db_.GetDecoder(frame.payloadType, &decoded_adapter_);
  if (decoder == nullptr) return VCM_NO_CODEC_REGISTERED;
  EncodedImage image(const_cast<uint8_t*>(frame.payloadData), static_cast<uint32_t>(frame.payloadSize),
                     static_cast<uint32_t>(frame.payloadSize));
  image._encodedWidth = frame.encodedWidth;
  image._encodedHeight = frame.encodedHeight;
  image._frameType = frame.frameType == kVideoFrameKey ? kKeyFrame : kDeltaFrame;
  image._timeStamp = frame.timeStamp;
  image.capture_time_ms_ = frame.renderTimeMs;
  image._completeFrame = true;
  CodecSpecificInfo info;
  VideoCodec codec;
  info.codecType = codec_db_.ReceiveCodec(&codec) ? codec.codecType : kVideoCodecUnknown;
  // Marks the decoder as in use until the return, so that methods checking InsideDecode refuse
  // calls made from its callbacks.
  CoderCall inside(this, false);
  return decoder->Decode(image, false, nullptr, &info, frame.renderTimeMs) < 0 ? VCM_GENERAL_ERROR : VCM_OK;
}

int32_t VideoCodingModuleImpl::OnReceiveNackPacketRetired(uint32_t /*ssrc*/, uint16_t seq) {
  // Only a receiver that is currently asking for packets is told that a sequence number is
  // retired.
  if (receiver_.NackMode() != kNoNack) receiver_.OnReceiveNackPacketRetired(seq);
  if (!dual_receiver_.Passive()) dual_receiver_.OnReceiveNackPacketRetired(seq);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetFrameForDecodingCallback(FrameForDecodingCallback callback) {
  CriticalSectionScoped cs(receive_crit_.get());
  VKX_LOGGER("kzpc_rte").info("SetFrameForDecodingCallback: %p ", reinterpret_cast<void*>(callback));
  frame_for_decoding_ = callback;
  // The buffer is made on first use and kept when the callback is cleared, so a later callback
  // reuses it. As Decode reads the callback under the same lock, it cannot see one without its
  // buffer.
  if (callback != nullptr && !frame_for_decoding_buffer_) {
    frame_for_decoding_buffer_ = std::make_unique<uint8_t[]>(kFrameForDecodingBufferSize);
  }
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetRtpRtcpModule(VCMRttSource* module) {
  CriticalSectionScoped cs(receive_crit_.get());
  rtp_module_ = module;
  receiver_.SetRtpRtcpModule(module);
  dual_receiver_.SetRtpRtcpModule(module);
  return VCM_OK;
}

// Collects missing sequence numbers from both receivers into one resend request. The lock is held
// only to read the callback and to stop a recovery, so ResendPackets runs without this method
// holding it.
int32_t VideoCodingModuleImpl::ProcessNackList() {
  VCMPacketRequestCallback* callback;
  {
    CriticalSectionScoped cs(receive_crit_.get());
    callback = packet_request_callback_;
  }
  if (callback == nullptr) return VCM_OK;
  uint16_t size = 0;
  bool request_key_frame = false;
  const uint16_t* list = receiver_.NackList(&size, &request_key_frame);
  // A null list gives an empty copy. The copy is also what the dual receiver's numbers are merged
  // into.
  std::vector<uint16_t> copy(list, list + (list != nullptr ? size : 0));
  if (dual_mode_) {
    // The dual receiver asks for what the main one went on without.
    bool dual_gives_up = false;
    list = dual_receiver_.NackList(&size, &dual_gives_up);
    for (uint16_t i = 0; list != nullptr && i < size; ++i) {
      // Numbers wanted by both receivers are asked for once: 5, 7 from the main one and 7, 9 from
      // the dual one become 5, 7, 9.
      if (std::find(copy.begin(), copy.end(), list[i]) == copy.end()) copy.push_back(list[i]);
    }
    if (dual_gives_up) {
      CriticalSectionScoped cs(receive_crit_.get());
      StopDualDecoding("the lost packets cannot be recovered");
    }
  }
  if (request_key_frame) {
    key_frame_pending_ = true;
    const int32_t ret = RequestKeyFrame();
    // A negative result ends this run before the resend request below.
    if (ret < 0) return ret;
  }
  if (!copy.empty()) return callback->ResendPackets(copy.data(), static_cast<uint16_t>(copy.size()));
  return VCM_OK;
}

// The caller holds the receive lock, as both paths in Decode do. With no decoder for the payload
// type it returns without a key frame request, since a key frame would not help; a failed decode
// does request one.
int32_t VideoCodingModuleImpl::DecodeFrame(const uint8_t* data, size_t length, FrameType type,
                                           uint32_t timestamp, uint8_t payload_type) {
  VideoDecoder* decoder = codec_db_.GetDecoder(payload_type, &decoded_adapter_);
  if (decoder == nullptr) return VCM_CODEC_ERROR;
  CodecSpecificInfo info;
  info.codecType = kVideoCodecH264;
  int32_t ret;
  {
    // The decoded-picture callbacks inside may not delete this decoder.
    CoderCall inside(this, false);
    ret = decoder->Decode(Image(data, length, type, timestamp), false, nullptr, &info);
  }
  if (ret < 0) {
    // The picture chain is broken: ask the sender for a key frame.
    key_frame_pending_ = true;
    (void)RequestKeyFrame();  // throttled; the 500 ms job retries
    return VCM_GENERAL_ERROR;
  }
  return VCM_OK;
}

// Decodes at most one frame, from the outside source if one is set, otherwise from the main
// receiver. The receiver path first waits, then asks for a key frame if the loss mode demands it,
// then settles the dual decoder, and only then decodes. That order lets the dual decoder start
// from the state before the loss.
int32_t VideoCodingModuleImpl::Decode(uint16_t max_wait_ms) {
  {
    CriticalSectionScoped cs(receive_crit_.get());
    if (!receiver_initialized_) return VCM_UNINITIALIZED;
    if (!codec_db_.DecoderRegistered()) return VCM_NO_CODEC_REGISTERED;
    // A set source replaces the receivers completely, and its callback runs under the receive
    // lock, so a slow source holds up the other users of that lock.
    if (frame_for_decoding_ != nullptr) {
      uint8_t* buffer = frame_for_decoding_buffer_.get();
      std::memset(buffer, 0, kFrameForDecodingBufferSize);
      // Carries the buffer's capacity in and the frame's length out.
      int length = kFrameForDecodingBufferSize;
      // A source that leaves this untouched delivers a key frame.
      int is_delta = 0;
      if (frame_for_decoding_(buffer, &length, &is_delta) != 0) {
        VKX_LOGGER("kzpc_rte").error("frameForDecodingCallback failed!");
        return VCM_GENERAL_ERROR;
      }
      // Checked before the cast to size_t, where a negative length would become a huge one.
      if (length > kFrameForDecodingBufferSize || length < 0) {
        VKX_LOGGER("kzpc_rte").error("frameLen=%d > MAX_ENCODED_FRAME_LEN:%d, reallocate buffer",
                                     length, kFrameForDecodingBufferSize);
        return VCM_GENERAL_ERROR;
      }
      // Zero means the source has no frame at the moment, which is not an error.
      if (length == 0) return VCM_OK;
      return DecodeFrame(buffer, static_cast<size_t>(length),
                         is_delta != 0 ? kVideoFrameDelta : kVideoFrameKey, 0,
                         kFrameSourcePayloadType);
    }
  }
  // The wait happens without the receive lock: the process thread needs it.
  const bool dual = dual_mode_;
  // Sampled before the wait, because the main receiver may wake the dual one while it looks for a
  // frame. Passive before and active after means that a recovery began with this very frame.
  const bool dual_was_passive = dual && dual_receiver_.Passive();
  VCMEncodedFrame frame;
  // Running out of time without a frame also returns VCM_OK, so the result does not tell the
  // caller whether a picture was decoded.
  if (!receiver_.FrameForDecoding(max_wait_ms, &frame, dual ? &dual_receiver_ : nullptr)) return VCM_OK;
  // A frame lost before this one: under the key-on-loss modes the sender is
  // asked for a key frame (throttled; the 500 ms job retries a dropped one).
  const int mode = key_request_mode_.load();
  // With kKeyOnLoss a delta frame after a gap triggers the request, but a key frame after the same
  // gap does not, since it needs nothing from before. With kKeyOnKeyLoss only a lost key frame
  // counts.
  if ((mode == kKeyOnLoss && frame.missingFrame && frame.frameType != kVideoFrameKey) ||
      (mode == kKeyOnKeyLoss && frame.keyFrameLost)) {
    key_frame_pending_ = true;
    const int32_t ret = RequestKeyFrame();
    if (ret < 0) {
      WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, id_, "key frame request after a lost frame failed: %d", ret);
    }
  }
  CriticalSectionScoped cs(receive_crit_.get());
  if (dual_was_passive && !dual_receiver_.Passive()) {
    StartDualDecoder();  // the main decoder has not gone past the loss yet
  } else if (!dual_receiver_.Passive() && frame.frameType == kVideoFrameKey) {
    StopDualDecoding(nullptr);  // a key frame repairs the main chain itself
  }
  if (frame_storage_callback_ != nullptr) {
    EncodedVideoData stored;
    stored.payloadType = receive_payload_type_;
    stored.timeStamp = frame.timestamp;
    stored.encodedWidth = frame.width;
    stored.encodedHeight = frame.height;
    stored.frameType = frame.frameType;
    // Points into the local frame, whose data may be moved away at the end of this method; a
    // storage that wants the bytes longer has to copy them during the call.
    stored.payloadData = frame.data.data();
    stored.payloadSize = frame.data.size();
    (void)frame_storage_callback_->StoreReceivedFrame(stored);  // the storage's own affair
  }
  const int32_t ret = DecodeFrame(frame.data.data(), frame.data.size(), frame.frameType, frame.timestamp,
                                  receive_payload_type_);
  // Set even when the decode failed: the timestamp tells how far the main decoder has gone, and
  // DecodeDualFrame must be able to follow it up to there.
  have_main_decoded_ = true;
  main_decoded_timestamp_ = frame.timestamp;
  // Has to stay last, because it moves the frame's data away. A failed decode empties the kept
  // chain.
  if (dual) main_kept_.Add(std::move(frame), ret == VCM_OK);
  return ret;
}

// Decodes at most one recovered frame with the second decoder. The timestamp is looked at first
// and the frame taken only afterwards, so a frame that is too early stays in the dual receiver.
// The lock is released in between, which is why the decoder is checked again after the frame is
// taken.
int32_t VideoCodingModuleImpl::DecodeDualFrame(uint16_t max_wait_ms) {
  if (!dual_mode_ || dual_receiver_.Passive()) return VCM_OK;
  // Only frames the main decoder has been through: the dual decoder takes
  // its place at the main decoder's last frame.
  uint32_t next = 0;
  if (!dual_receiver_.NextCompleteTimestamp(max_wait_ms, &next)) return VCM_OK;
  {
    CriticalSectionScoped cs(receive_crit_.get());
    // With the main decoder at 9000, a next frame at 12000 waits until the main one has passed it.
    // The comparison survives the 32-bit wrap: 5 is newer than 4294967290, as the difference is
    // 11.
    if (!dual_decoder_ || !have_main_decoded_ || IsNewerTimestamp(next, main_decoded_timestamp_)) return VCM_OK;
  }
  VCMEncodedFrame frame;
  // No wait is needed here, since a complete frame has just been reported.
  if (!dual_receiver_.FrameForDecoding(0, &frame)) return VCM_OK;
  CriticalSectionScoped cs(receive_crit_.get());
  if (!dual_decoder_) return VCM_OK;  // the recovery ended meanwhile
  CodecSpecificInfo info;
  info.codecType = codec_db_.ReceiveCodec();
  int32_t dual_ret;
  {
    CoderCall inside(this, false);
    dual_ret = dual_decoder_->Decode(Image(frame.data.data(), frame.data.size(), frame.frameType, frame.timestamp),
                                     false, nullptr, &info);
  }
  if (dual_ret < 0) {
    StopDualDecoding("the dual decoder failed");
    return VCM_GENERAL_ERROR;
  }
  // Saved now, because the frame is handed over on the next line.
  const uint32_t timestamp = frame.timestamp;
  dual_kept_.Add(std::move(frame), true);
  // Equal timestamps mean both decoders have gone through the same last frame. If the main one
  // stands at 12000, the second decodes 6000 and 9000 without effect on it and takes over after
  // 12000.
  if (timestamp == main_decoded_timestamp_) {
    WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, id_, "dual decoder caught up at timestamp %u: it decodes from now on",
                 timestamp);
    codec_db_.ReplaceDecoder(std::move(dual_decoder_));
    // The chain moves along with its decoder, so the next loss can again be replayed. This must
    // come before StopDualDecoding, which empties dual_kept_.
    main_kept_ = std::move(dual_kept_);
    StopDualDecoding(nullptr);
  }
  return VCM_OK;
}

}  // namespace webrtc
