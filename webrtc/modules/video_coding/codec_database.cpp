/*
 * Keeps the send and receive codec settings for one channel and owns the encoder and decoder built
 * from them. On the send side, SetSendCodec checks and completes the settings, then either keeps
 * the running encoder or rebuilds it around a registered external coder or a built-in one. On the
 * receive side, codecs and external decoders are registered by payload type, and GetDecoder builds
 * the decoder when a payload type is first asked for or changes. One encoder and one decoder exist
 * at a time. External coders belong to their registrants and are not deleted here. Apart from the
 * package name, nothing here takes a lock.
 */
#include "webrtc/modules/video_coding/codec_database.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "common/logging/message_logger.h"
#include "webrtc/modules/video_coding/codecs/i420/i420_coder.h"
#include "webrtc/modules/video_coding/codecs/openh264/openh264_decoder.h"
#include "webrtc/modules/video_coding/codecs/openh264/openh264_encoder.h"
#include "webrtc/modules/video_coding/main/video_coding_defines.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

namespace {

const int kNumberOfCodecs = 4;
const int kDefaultPayloadSize = 1440;
const unsigned int kMaxStartBitrate = 1000000;
const size_t kPackageNameSize = 256;

// The package name the coder traces print, shared by every database.
std::mutex g_package_mutex;
char apkPackageName[kPackageNameSize] = {0};

// Returns a copy made under the lock, so the caller can print it while another thread runs
// UpdatePackageName.
std::string PackageName() {
  std::lock_guard<std::mutex> hold(g_package_mutex);
  return std::string(apkPackageName);
}

// Clears the whole record first, so whatever the caller had in it is lost and fields that neither
// this nor the codec's own case sets keep their cleared value. I420, for instance, sets no qpMax.
// The copy stops one short of the array, which leaves the last byte of plName as ClearVideoCodec
// set it.
void FillCommon(VideoCodec* s, VideoCodecType type, const char* name, unsigned char pl_type) {
  ClearVideoCodec(s);
  s->codecType = type;
  strncpy(s->plName, name, kPayloadNameSize - 1);
  s->plType = pl_type;
  s->width = 352;
  s->height = 288;
  s->minBitrate = 30;
  s->maxFramerate = 30;
  s->numberOfSimulcastStreams = 0;
}

}  // namespace

VCMCodecDataBase::VCMCodecDataBase(int32_t id) : id_(id) {
  ClearVideoCodec(&send_codec_);
  send_codec_.codecType = kVideoCodecUnknown;
  ClearVideoCodec(&receive_codec_);
  receive_codec_.codecType = kVideoCodecUnknown;
}

// Needs external coders to be still alive: a decoder in use gets a Release() call from
// ResetReceiver even when it is external.
VCMCodecDataBase::~VCMCodecDataBase() {
  ResetSender();
  ResetReceiver();
}

int VCMCodecDataBase::NumberOfCodecs() { return kNumberOfCodecs; }

// Fills in the defaults for one list position, 0 to 3. When it returns false, settings is
// untouched.
bool VCMCodecDataBase::Codec(int list_id, VideoCodec* settings) {
  if (settings == nullptr) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, -1, "VCMCodecDataBase::Codec(list_id: %d), given settings is NULL.",
                 list_id);
    return false;
  }
  if (list_id < 0 || list_id >= kNumberOfCodecs) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, -1, "VCMCodecDataBase::Codec(list_id: %d), list_id >= num_avail(%d).",
                 list_id, kNumberOfCodecs);
    return false;
  }
  switch (list_id) {
    case 0: {
      WEBRTC_TRACE(kTraceDebug, kTraceVideoCoding, -1,
                   "VCMCodecDataBase::Codec(list_id: %d), populate VP8 default settings.", list_id);
      FillCommon(settings, kVideoCodecVP8, "VP8", 100);
      settings->startBitrate = 100;
      // Zero asks SetSendCodec to derive the limit. With the defaults from FillCommon that is 352
      // * 288 * 30 / 1000 = 3041.
      settings->maxBitrate = 0;
      settings->qpMax = 56;
      VideoCodecVP8& vp8 = settings->codecSpecific.VP8;
      vp8.resilience = kResilientStream;
      vp8.numberOfTemporalLayers = 2;
      vp8.denoisingOn = true;
      vp8.errorConcealmentOn = false;
      vp8.automaticResizeOn = false;
      vp8.frameDroppingOn = false;
      vp8.keyFrameInterval = 3000;
      return true;
    }
    case 1:
      WEBRTC_TRACE(kTraceDebug, kTraceVideoCoding, -1,
                   "VCMCodecDataBase::Codec(list_id: %d), populate I420 default settings.", list_id);
      FillCommon(settings, kVideoCodecI420, "I420", 124);
      // Raw 352 x 288 at 30 frames per second, in kbit/s.
      settings->startBitrate = 36495;
      settings->maxBitrate = 36495;
      return true;
    case 2:
      WEBRTC_TRACE(kTraceDebug, kTraceVideoCoding, -1,
                   "VCMCodecDataBase::Codec(list_id: %d), populate H264 default settings.", list_id);
      FillCommon(settings, kVideoCodecH264, "H264", 125);
      settings->startBitrate = 100;
      settings->maxBitrate = 100;
      settings->qpMax = 51;
      settings->codecSpecific.H264.setting = 2;
      return true;
    // The range check above leaves only list_id 3 for this case.
    default: {
      WEBRTC_TRACE(kTraceDebug, kTraceVideoCoding, -1,
                   "VCMCodecDataBase::Codec(list_id: %d), populate H264 default settings.", list_id);
      FillCommon(settings, kVideoCodecOpenH264, "OPENH264", 125);
      settings->startBitrate = 100;
      settings->maxBitrate = 100;
      settings->qpMax = 51;
      VideoCodecOpenH264& h264 = settings->codecSpecific.OpenH264;
      h264.numberOfTemporalLayers = 1;
      h264.reservedFlag1 = false;
      h264.errorConcealmentOn = false;
      h264.reservedFlag2 = true;
      h264.keyFrameInterval = 2;
      return true;
    }
  }
}

// Tries each list entry in turn and writes it into settings, so a type that is not in the list
// returns false but leaves the last entry, OPENH264, in settings. A null settings ends the search
// on the first try.
bool VCMCodecDataBase::Codec(VideoCodecType codec_type, VideoCodec* settings) {
  for (int i = 0; i < kNumberOfCodecs; ++i) {
    if (!Codec(i, settings)) return false;
    if (settings->codecType == codec_type) return true;
  }
  return false;
}

// The order matters: encoder_ was built around *owned_coder_, so the wrapper is released and
// destroyed before the coder under it. Calling this with no encoder does nothing.
// periodic_key_frames_ is left alone, which lets the setting outlive a rebuild.
void VCMCodecDataBase::DeleteEncoder() {
  if (encoder_) {
    encoder_->Release();
    encoder_.reset();
  }
  owned_coder_.reset();  // an external coder is its registrant's
}

// Unlike DeleteEncoder alone, this also forgets the periodic key frame setting. The external
// encoder registration stays.
void VCMCodecDataBase::ResetSender() {
  DeleteEncoder();
  periodic_key_frames_ = false;
}

// Returns a new coder that the caller owns, or null for a type with no built-in coder. H264 falls
// in the null case along with VP8, so SetSendCodec can use either only through an external encoder
// registered for its payload type.
VideoEncoder* VCMCodecDataBase::CreateEncoder(VideoCodecType type) {
  switch (type) {
    case kVideoCodecOpenH264:
      VKX_LOGGER(Trace::tag).info("create Openh264Encoder");
      return Openh264Encoder::Create();
    case kVideoCodecI420:
      return new I420Encoder();
    default:
      // No VP8 coder at this layer: the encoder hub registers its own as an
      // external encoder.
      return nullptr;
  }
}

VideoDecoder* VCMCodecDataBase::CreateDecoder(VideoCodecType type) {
  switch (type) {
    case kVideoCodecOpenH264:
      VKX_LOGGER(Trace::tag).info("create Openh264Decoder");
      return Openh264Decoder::Create();
    case kVideoCodecI420:
      return new I420Decoder();
    default:
      return nullptr;
  }
}

// Makes send_codec the current settings and gets an encoder running for them. Arguments that fail
// the checks leave the running encoder as it was. If a later step of a rebuild fails, no encoder
// is left, and the next call rebuilds because RequiresEncoderReset answers true without one.
bool VCMCodecDataBase::SetSendCodec(VideoCodec* send_codec, int number_of_cores, int max_payload_size,
                                    VCMEncodedFrameCallback* callback) {
  if (send_codec == nullptr) return false;
  encoder_impl_type_ = send_codec->implType;
  WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, id_, "VCMCodecDataBase::SetSendCodec(%s) video_encoder_impl_type_ %d this %p",
               send_codec->plName, encoder_impl_type_, static_cast<void*>(this));
  // Payload type 0 is refused, which also keeps it free to mean no external encoder in
  // external_payload_type_.
  if (number_of_cores < 1 || number_of_cores > 32 || send_codec->plType == 0 ||
      send_codec->startBitrate > kMaxStartBitrate || send_codec->codecType == kVideoCodecUnknown ||
      callback == nullptr) {
    return false;
  }
  // Replaced before the comparison below, so passing 0 on one call and 1440 on the next does not
  // count as a change.
  if (max_payload_size <= 0) max_payload_size = kDefaultPayloadSize;
  // Set when an external encoder was registered since the last successful build. The settings may
  // be identical, yet the coder to use has changed, which RequiresEncoderReset cannot see.
  bool reset_required = pending_encoder_reset_;
  if (number_of_cores_ != number_of_cores) {
    number_of_cores_ = number_of_cores;
    reset_required = true;
  }
  if (max_payload_size_ != max_payload_size) {
    max_payload_size_ = max_payload_size;
    reset_required = true;
  }

  // The adjustments below go into a copy. The caller can pass the same record again and get the
  // same result, without the key frame interval being multiplied twice.
  VideoCodec new_codec = *send_codec;
  if (new_codec.maxBitrate == 0) {
    // Derived from the size and frame rate, at least the start rate.
    new_codec.maxBitrate = static_cast<unsigned int>(static_cast<uint64_t>(new_codec.width) * new_codec.height *
                                                     new_codec.maxFramerate / 1000);
    // At 352 x 288 and 30 frames per second the derived limit is 3041; a start rate of 4000 raises
    // it to 4000, while a start rate of 100 leaves it.
    if (new_codec.startBitrate > new_codec.maxBitrate) new_codec.maxBitrate = new_codec.startBitrate;
  }
  if (new_codec.codecType == kVideoCodecVP8) {
    // The interval in the settings is counted per unit of frame rate: the default 3000 at 30
    // frames per second becomes 90000.
    new_codec.codecSpecific.VP8.keyFrameInterval *= new_codec.maxFramerate;
  } else if (new_codec.codecType == kVideoCodecH264) {
    new_codec.codecSpecific.H264.setting = 2;
  }
  // Must run before send_codec_ is overwritten, since it compares the new settings with the old
  // ones held there.
  if (!reset_required) reset_required = RequiresEncoderReset(new_codec);
  send_codec_ = new_codec;

  // Getting here means RequiresEncoderReset ran and returned false, which it does only when
  // encoder_ exists, so the pointer needs no check. The callback may be a different one from last
  // time and is registered again.
  if (!reset_required) {
    callback->SetPayloadType(send_codec_.plType);
    return encoder_->RegisterEncodeCallback(callback) >= 0;
  }

  DeleteEncoder();
  // The external encoder serves only the payload type it was registered for; any other payload
  // type gets a built-in coder. In the external case owned_coder_ stays empty after DeleteEncoder,
  // so nothing here deletes the registrant's coder.
  if (external_encoder_ != nullptr && send_codec_.plType == external_payload_type_) {
    encoder_.reset(new VCMGenericEncoder(*external_encoder_, internal_source_));
    current_enc_is_external_ = true;
  } else {
    owned_coder_.reset(CreateEncoder(send_codec_.codecType));
    if (owned_coder_) encoder_.reset(new VCMGenericEncoder(*owned_coder_));
    current_enc_is_external_ = false;
    WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, id_, "%s() codecType %d video_encoder_impl_type_ %d internal apkPackageName %s",
                 "CreateEncoder", static_cast<int>(send_codec_.codecType), encoder_impl_type_, PackageName().c_str());
  }
  callback->SetPayloadType(send_codec_.plType);
  if (!encoder_) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, id_, "Failed to create encoder: %s.", send_codec_.plName);
    return false;
  }
  if (encoder_->InitEncode(&send_codec_, number_of_cores_, static_cast<uint32_t>(max_payload_size_)) < 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, id_, "Failed to initialize encoder: %s.", send_codec_.plName);
    DeleteEncoder();
    return false;
  }
  if (encoder_->RegisterEncodeCallback(callback) < 0) {
    DeleteEncoder();
    return false;
  }
  // A new encoder does not know of an earlier SetPeriodicKeyFrames call, so the remembered value
  // is applied to it.
  encoder_->SetPeriodicKeyFrames(periodic_key_frames_);
  // Cleared only once the encoder is built, initialized and has its callback. A failure before
  // this point keeps the request for the next call.
  pending_encoder_reset_ = false;
  // InitEncode was given the address of send_codec_, so the size handed back is the one held after
  // it ran.
  send_codec->width = send_codec_.width;
  send_codec->height = send_codec_.height;
  return true;
}

// Tells whether the running encoder can go on under settings c, which must already be adjusted as
// in SetSendCodec. startBitrate and maxFramerate are not compared themselves, but a new frame rate
// can still show through values computed from it: going from 30 to 15 at 352 x 288 moves a derived
// maxBitrate from 3041 to 1520.
bool VCMCodecDataBase::RequiresEncoderReset(const VideoCodec& c) const {
  if (!encoder_) return true;
  if (c.codecType != send_codec_.codecType || strcmp(c.plName, send_codec_.plName) != 0 ||
      c.plType != send_codec_.plType || c.width != send_codec_.width || c.height != send_codec_.height ||
      c.maxBitrate != send_codec_.maxBitrate || c.minBitrate != send_codec_.minBitrate ||
      c.qpMax != send_codec_.qpMax || c.numberOfSimulcastStreams != send_codec_.numberOfSimulcastStreams ||
      c.mode != send_codec_.mode || c.extraOptions != send_codec_.extraOptions) {
    return true;
  }
  switch (c.codecType) {
    case kVideoCodecVP8:
      if (memcmp(&c.codecSpecific.VP8, &send_codec_.codecSpecific.VP8, sizeof(c.codecSpecific.VP8)) != 0) return true;
      break;
    case kVideoCodecH264:
      if (memcmp(&c.codecSpecific.H264, &send_codec_.codecSpecific.H264, sizeof(c.codecSpecific.H264)) != 0) {
        return true;
      }
      break;
    // Compared field by field, so a new setting that needs a rebuild has to be added to this list,
    // unlike the VP8 and H264 cases, which compare the whole struct.
    case kVideoCodecOpenH264: {
      const VideoCodecOpenH264& a = c.codecSpecific.OpenH264;
      const VideoCodecOpenH264& b = send_codec_.codecSpecific.OpenH264;
      if (a.numberOfTemporalLayers != b.numberOfTemporalLayers || a.reservedFlag1 != b.reservedFlag1 ||
          a.errorConcealmentOn != b.errorConcealmentOn || a.reservedFlag2 != b.reservedFlag2 ||
          a.keyFrameInterval != b.keyFrameInterval) {
        return true;
      }
      break;
    }
    case kVideoCodecGeneric:
      if (c.codecSpecific.Generic.simpleSetting != send_codec_.codecSpecific.Generic.simpleSetting) return true;
      break;
    case kVideoCodecUnknown:
      return true;
    default:
      break;
  }
  // Bounded by the size of the array, in case the settings claim more streams than it holds. The
  // stream counts were found equal above, so one bound serves both records.
  const int streams = std::min<int>(c.numberOfSimulcastStreams, kMaxSimulcastStreams);
  for (int i = 0; i < streams; ++i) {
    const SimulcastStream& a = c.simulcastStream[i];
    const SimulcastStream& b = send_codec_.simulcastStream[i];
    if (a.width != b.width || a.height != b.height || a.numberOfTemporalLayers != b.numberOfTemporalLayers ||
        a.maxBitrate != b.maxBitrate || a.targetBitrate != b.targetBitrate || a.minBitrate != b.minBitrate ||
        a.qpMax != b.qpMax) {
      return true;
    }
  }
  return false;
}

// Gives the settings as SetSendCodec adjusted them, with the derived maximum bitrate for example,
// not as the caller first passed them.
bool VCMCodecDataBase::SendCodec(VideoCodec* current_send_codec) const {
  if (!encoder_ || current_send_codec == nullptr) return false;
  *current_send_codec = send_codec_;
  return true;
}

VideoCodecType VCMCodecDataBase::SendCodec() const {
  return encoder_ ? send_codec_.codecType : kVideoCodecUnknown;
}

// Takes effect at the next SetSendCodec; until then the running encoder goes on. Only one external
// encoder is remembered, so a second registration replaces the first, whatever its payload type.
// The encoder must stay alive until it is deregistered.
void VCMCodecDataBase::RegisterExternalEncoder(VideoEncoder* encoder, uint8_t payload_type, bool internal_source) {
  external_encoder_ = encoder;
  external_payload_type_ = payload_type;
  internal_source_ = internal_source;
  pending_encoder_reset_ = true;
}

// Returns false, changing nothing but the flag, when the payload type is not the registered one.
// was_send_codec may be null; otherwise it tells whether the current send codec was dropped, after
// which SetSendCodec is needed before sending again.
bool VCMCodecDataBase::DeregisterExternalEncoder(uint8_t payload_type, bool* was_send_codec) {
  if (was_send_codec != nullptr) *was_send_codec = false;
  if (external_encoder_ == nullptr || external_payload_type_ != payload_type) return false;
  if (send_codec_.plType == payload_type) {
    // The encoder may be wrapped around the registrant's coder, which the registrant is free to
    // destroy after this call, so the wrapper has to go now.
    DeleteEncoder();
    ClearVideoCodec(&send_codec_);
    send_codec_.codecType = kVideoCodecUnknown;
    current_enc_is_external_ = false;
    if (was_send_codec != nullptr) *was_send_codec = true;
  }
  external_encoder_ = nullptr;
  external_payload_type_ = 0;
  internal_source_ = false;
  return true;
}

// With no encoder the value is only remembered and the call succeeds; SetSendCodec applies it to
// the next encoder it builds.
bool VCMCodecDataBase::SetPeriodicKeyFrames(bool enable) {
  periodic_key_frames_ = enable;
  if (encoder_) return encoder_->SetPeriodicKeyFrames(enable) == 0;
  return true;
}

// Stores the settings for later and builds no decoder; GetDecoder does that. Zero cores is
// accepted here, while SetSendCodec asks for at least one.
bool VCMCodecDataBase::RegisterReceiveCodec(const VideoCodec* receive_codec, int number_of_cores,
                                            bool require_render_timing) {
  if (receive_codec == nullptr || number_of_cores < 0 || receive_codec->codecType == kVideoCodecUnknown) {
    return false;
  }
  WEBRTC_TRACE(kTraceStateInfo, kTraceVideoCoding, id_,
               "VCMCodecDataBase::RegisterReceiveCodec() %s, Payload type %d, Height %d, Width %d, Bitrate %d,"
               "Framerate %d impl_type %d",
               receive_codec->plName, receive_codec->plType, receive_codec->height, receive_codec->width,
               receive_codec->startBitrate, receive_codec->maxFramerate, static_cast<int>(receive_codec->implType));
  // Registering a payload type again drops its old entry and, if its decoder is the one in use,
  // releases that too, so the next GetDecoder starts one with the new settings.
  DeregisterReceiveCodec(receive_codec->plType);
  receive_codecs_[receive_codec->plType] = ReceiveItem{*receive_codec, number_of_cores, require_render_timing};
  decoder_impl_type_ = receive_codec->implType;
  return true;
}

bool VCMCodecDataBase::DeregisterReceiveCodec(uint8_t payload_type) {
  auto it = receive_codecs_.find(payload_type);
  if (it == receive_codecs_.end()) return false;
  receive_codecs_.erase(it);
  if (decoder_ != nullptr && decoder_payload_type_ == payload_type) ReleaseDecoder();
  return true;
}

// Adding a decoder here is not enough to receive with it: GetDecoder also needs a receive codec
// registered under the same payload type. The decoder remains the caller's and must outlive its
// registration.
bool VCMCodecDataBase::RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type,
                                               bool internal_render_timing) {
  if (decoder == nullptr) return false;
  DeregisterExternalDecoder(payload_type);
  external_decoders_[payload_type] = ExternalDecoderItem{decoder, internal_render_timing};
  return true;
}

bool VCMCodecDataBase::DeregisterExternalDecoder(uint8_t payload_type) {
  auto it = external_decoders_.find(payload_type);
  if (it == external_decoders_.end()) return false;
  // Releases the decoder while its registrant still has it registered, and reads the entry before
  // erase makes the iterator invalid.
  if (decoder_ == it->second.decoder) ReleaseDecoder();
  external_decoders_.erase(it);
  return true;
}

bool VCMCodecDataBase::ReceiveCodec(VideoCodec* current_receive_codec) const {
  if (decoder_ == nullptr || current_receive_codec == nullptr) return false;
  *current_receive_codec = receive_codec_;
  return true;
}

VideoCodecType VCMCodecDataBase::ReceiveCodec() const {
  return decoder_ != nullptr ? receive_codec_.codecType : kVideoCodecUnknown;
}

// Returns the decoder for payload_type, which stays owned by this object or its registrant and is
// valid only until the next release or replacement. When the payload type is unchanged the running
// decoder comes back as it is and callback is not used. Otherwise the old decoder is released
// first, so a failure further on leaves none in use.
VideoDecoder* VCMCodecDataBase::GetDecoder(uint8_t payload_type, DecodedImageCallback* callback) {
  // The null check is needed because ReleaseDecoder sets decoder_payload_type_ to 0, which is also
  // a possible payload type.
  if (decoder_ != nullptr && decoder_payload_type_ == payload_type) return decoder_;
  ReleaseDecoder();
  auto item = receive_codecs_.find(payload_type);
  if (item == receive_codecs_.end()) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, id_, "Unknown payload type: %u", payload_type);
    return nullptr;
  }
  auto external = external_decoders_.find(payload_type);
  if (external != external_decoders_.end()) {
    decoder_ = external->second.decoder;
  } else {
    owned_decoder_.reset(CreateDecoder(item->second.settings.codecType));
    decoder_ = owned_decoder_.get();
    WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, id_, "%s() codecType %d video_decoder_impl_type %d internal apkPackageName %s.",
                 "CreateDecoder", static_cast<int>(item->second.settings.codecType), decoder_impl_type_,
                 PackageName().c_str());
  }
  if (decoder_ == nullptr || decoder_->InitDecode(&item->second.settings, item->second.number_of_cores) < 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, id_, "CreateAndInitDecoder failed!");
    ReleaseDecoder();
    return nullptr;
  }
  if (decoder_->RegisterDecodeCompleteCallback(callback) < 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, id_, "RegisterDecodeCompleteCallback=%p failed!",
                 static_cast<void*>(callback));
    ReleaseDecoder();
    return nullptr;
  }
  if (decoder_->RegisterVideoSizeChangeCallback(nullptr) < 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, id_, "RegisterVideoSizeChangeCallbac=%p failed!",
                 static_cast<void*>(nullptr));
    ReleaseDecoder();
    return nullptr;
  }
  // A surface set before any decoder existed is handed over here; SetRemoteVideoSurface covers a
  // decoder that is already running.
  if (remote_surface_ != nullptr) {
    decoder_->SetRemoteRender(remote_surface_, remote_vm_);
    surface_handed_ = true;
  }
  // Recorded only once every step has succeeded, so decoder_payload_type_ and receive_codec_
  // describe a decoder that is ready for use.
  decoder_payload_type_ = payload_type;
  decoded_callback_ = callback;
  receive_codec_ = item->second.settings;
  return decoder_;
}

VideoDecoder* VCMCodecDataBase::CreateDecoderCopy() const {
  return decoder_ != nullptr ? decoder_->Copy() : nullptr;
}

// The copy is taken before ReplaceDecoder releases anything, so decoder may be the very one in
// use. If no copy can be made, the current decoder stays.
void VCMCodecDataBase::CopyDecoder(VideoDecoder& decoder) {
  std::unique_ptr<VideoDecoder> copy(decoder.Copy());
  if (copy) ReplaceDecoder(std::move(copy));
}

// Takes ownership of a decoder and puts it in place of the current one under the same payload
// type, settings and callback. InitDecode is not called here, so the decoder has to arrive
// initialized, as one from CreateFreshDecoder does. A null argument changes nothing.
void VCMCodecDataBase::ReplaceDecoder(std::unique_ptr<VideoDecoder> decoder) {
  if (!decoder) return;
  // These are saved first because ReleaseDecoder clears all three members.
  DecodedImageCallback* const callback = decoded_callback_;
  const uint8_t payload_type = decoder_payload_type_;
  const VideoCodec settings = receive_codec_;
  ReleaseDecoder();
  owned_decoder_ = std::move(decoder);
  decoder_ = owned_decoder_.get();
  decoder_payload_type_ = payload_type;
  receive_codec_ = settings;
  decoded_callback_ = callback;
  // The callback is null when no decoder was in use before, and then there is nothing to register.
  // If registration fails, the old decoder is already gone and none is left in use.
  if (callback != nullptr && decoder_->RegisterDecodeCompleteCallback(callback) < 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, id_, "RegisterDecodeCompleteCallback=%p failed!",
                 static_cast<void*>(callback));
    ReleaseDecoder();
  }
}

// Builds a second decoder with the settings registered for the current payload type, leaving the
// one in use untouched. The caller owns the result and can give it to ReplaceDecoder. On any
// failure the half-built decoder is deleted and null is returned.
VideoDecoder* VCMCodecDataBase::CreateFreshDecoder(DecodedImageCallback* callback) const {
  if (decoder_ == nullptr || owned_decoder_ == nullptr) return nullptr;  // none, or the caller's own
  auto item = receive_codecs_.find(decoder_payload_type_);
  if (item == receive_codecs_.end()) return nullptr;
  std::unique_ptr<VideoDecoder> fresh(CreateDecoder(receive_codec_.codecType));
  if (!fresh || fresh->InitDecode(&item->second.settings, item->second.number_of_cores) < 0 ||
      fresh->RegisterDecodeCompleteCallback(callback) < 0) {
    return nullptr;
  }
  return fresh.release();
}

// Release() is called on external decoders too, but only a built-in one is deleted, and only after
// that call. The registrations stay, so GetDecoder can build a decoder again for any registered
// payload type.
void VCMCodecDataBase::ReleaseDecoder() {
  if (decoder_ != nullptr) decoder_->Release();
  decoder_ = nullptr;
  owned_decoder_.reset();
  decoder_payload_type_ = 0;
  decoded_callback_ = nullptr;
  ClearVideoCodec(&receive_codec_);
  receive_codec_.codecType = kVideoCodecUnknown;
}

bool VCMCodecDataBase::SupportsRenderScheduling() const {
  auto external = external_decoders_.find(decoder_payload_type_);
  // The pointers are compared because ReplaceDecoder can put an owned decoder under a payload type
  // that still has an external one registered; the external decoder's flag does not apply to it.
  if (decoder_ != nullptr && external != external_decoders_.end() && external->second.decoder == decoder_) {
    return external->second.internal_render_timing;
  }
  auto item = receive_codecs_.find(decoder_payload_type_);
  // Without a matching receive codec the answer is true.
  return item == receive_codecs_.end() || item->second.require_render_timing;
}

// Releases the decoder before the maps are cleared and forgets every receive registration. The
// remote surface is kept and goes to the next decoder.
void VCMCodecDataBase::ResetReceiver() {
  ReleaseDecoder();
  receive_codecs_.clear();
  external_decoders_.clear();
}

void VCMCodecDataBase::SetRemoteVideoSurface(void* surface, void* vm) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, id_, "SetRemoteVideoSurface surface %p vm %p", surface, vm);
  // The first pair that is not all null is kept. Later calls do not replace it, and the decoder
  // below is given the stored pair rather than the arguments.
  if (remote_surface_ == nullptr && remote_vm_ == nullptr) {
    remote_surface_ = surface;
    remote_vm_ = vm;
  }
  if (surface != nullptr && decoder_ != nullptr) {
    decoder_->SetRemoteRender(remote_surface_, remote_vm_);
    surface_handed_ = true;
  }
}

// Safe to call from several threads at once, as the buffer is only touched under the lock. The
// name must be null-terminated whatever its length, because the trace prints it whole.
void VCMCodecDataBase::UpdatePackageName(const char* name) {
  if (name == nullptr) return;
  const size_t len = strnlen(name, kPackageNameSize);
  std::string stored;
  {
    std::lock_guard<std::mutex> hold(g_package_mutex);
    // The limit leaves room for the terminator: 255 characters fit with the zero in the last byte,
    // while strnlen returns 256 for anything longer and the earlier name stays.
    if (len < kPackageNameSize) {
      memcpy(apkPackageName, name, len);
      apkPackageName[len] = '\0';
    }
    // Copied under the lock so that the trace below can run after it is released.
    stored = apkPackageName;
  }
  // A name of 256 characters or more is only traced.
  WEBRTC_TRACE(kTraceDebug, kTraceVideoCoding, -1, "%s() APK package name %s internal apkPackageName %s len_ %d max_ %d .",
               "UpdatePackageName", name, stored.c_str(), static_cast<int>(len), static_cast<int>(kPackageNameSize));
}

}  // namespace webrtc
