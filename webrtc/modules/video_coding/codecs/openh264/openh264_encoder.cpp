/*
 * Encodes I420 frames to H.264 with OpenH264 and hands each picture to the registered callback as
 * one contiguous buffer. InitEncode fills params_ and starts the library encoder; SetRates and
 * Encode later change rates or picture size through library options. They record a change in
 * params_ and codec_ once the library has taken it, so both describe the running encoder. The
 * output buffer in encoded_image_ is reused from picture to picture and grows when needed. lock_
 * guards this shared state, and the callback runs while it is held.
 */
#include "webrtc/modules/video_coding/codecs/openh264/openh264_encoder.h"

#include <wels/codec_api.h>

#include <cstdint>
#include <cstring>

#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

namespace {

// The encoder's threads: one up to 640 x 480; above, 0 (the library chooses
// by processor count).
constexpr int64_t kSingleThreadPixels = 640 * 480;

// Goes by area, not shape: 640 x 480 is 307200 pixels and gives 1, 1280 x 720 is 921600 and gives
// 0. The product is taken in 64 bits so that large sizes cannot overflow it.
unsigned short ThreadsFor(int width, int height) {
  return static_cast<int64_t>(width) * height <= kSingleThreadPixels ? 1 : 0;
}

// The slice count per picture size: what this library release's automatic
// slicing (a fixed slice number of 0) chooses for the sizes the send path can
// encode, set explicitly so that the layout the boxes receive is the same on
// every machine. The folder README holds the same table.
struct SliceCount {
  int width, height, slices;
};
constexpr SliceCount kSliceCounts[] = {
    {176, 144, 4},  {256, 192, 6},  {320, 180, 6},  {320, 240, 6},   {352, 288, 8},
    {480, 270, 8},  {480, 360, 10}, {512, 384, 6},  {640, 360, 4},   {640, 480, 6},
    {704, 576, 8},  {960, 540, 8},  {1280, 720, 10}, {1920, 1080, 16},
};

// 0 (the library chooses) for a size outside the table.
unsigned int SlicesFor(int width, int height) {
  // Both sides must match exactly. 1280 x 720 gives 10, but the upright 720 x 1280 is not in the
  // table and falls through to 0.
  for (const SliceCount& c : kSliceCounts) {
    if (c.width == width && c.height == height) return static_cast<unsigned int>(c.slices);
  }
  return 0;
}

}  // namespace

Openh264Encoder* Openh264Encoder::Create() { return new Openh264EncoderImpl(); }

// A non-null source creates and destroys the library encoder in place of the library's own
// functions. It is not owned here and must outlive this object, because the destructor may still
// call its Destroy.
Openh264EncoderImpl::Openh264EncoderImpl(Openh264EncoderSource* source)
    : source_(source), lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  ClearVideoCodec(&codec_);
}

Openh264EncoderImpl::~Openh264EncoderImpl() {
  CriticalSectionScoped hold(lock_.get());
  ReleaseLocked();
}

// Settings are checked before anything is allocated, so a refused call can be repeated with better
// ones. A failure after that point leaves params_ set, and further calls return -1 until Release
// has cleared it.
int32_t Openh264EncoderImpl::InitEncode(const VideoCodec* inst, int32_t number_of_cores, uint32_t) {
  if (inst == nullptr) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, -1,
               "Openh264EncoderImpl::InitEncode() inst: w:%d, h:%d, fr:%d, initBR:%u, maxtBR:%u", inst->width,
               inst->height, inst->maxFramerate, inst->startBitrate, inst->maxBitrate);
  CriticalSectionScoped hold(lock_.get());
  // Each instance is initialised once; a new send codec gets a new instance.
  if (encoder_ != nullptr || params_ != nullptr) return WEBRTC_VIDEO_CODEC_ERROR;
  // A maxBitrate of 0 means no upper limit, so the start rate is compared with it only when it is
  // set.
  if (inst->maxFramerate == 0 || (inst->maxBitrate > 0 && inst->startBitrate > inst->maxBitrate) ||
      inst->width == 0 || number_of_cores < 1 || inst->height == 0) {
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  params_ = new SEncParamExt();
  const int created = source_ != nullptr ? source_->Create(&encoder_) : WelsCreateSVCEncoder(&encoder_);
  if (created != 0 || encoder_ == nullptr) {
    encoder_ = nullptr;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  SEncParamExt& p = *params_;
  // The defaults must come first: the assignments below replace chosen fields, and the rest keep
  // the library's values.
  encoder_->GetDefaultParams(&p);
  const VideoCodecOpenH264& h264 = inst->codecSpecific.OpenH264;
  WEBRTC_TRACE(kTraceDebug, kTraceVideoCoding, -1, "inst: tl:%d, ki:%d, qmax:%d, uiLevelIdc:%d",
               h264.numberOfTemporalLayers, h264.keyFrameInterval, inst->qpMax,
               static_cast<int>(p.sSpatialLayers[0].uiLevelIdc));

  const float frame_rate = static_cast<float>(inst->maxFramerate);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = inst->width;
  p.iPicHeight = inst->height;
  p.iTargetBitrate = KbpsToBpsInt32(inst->startBitrate);
  // Only kRealtimeVideo gets quality mode; each other mode value gets bitrate mode.
  p.iRCMode = inst->mode != kRealtimeVideo ? RC_BITRATE_MODE : RC_QUALITY_MODE;
  p.fMaxFrameRate = frame_rate;
  p.iTemporalLayerNum = h264.numberOfTemporalLayers;
  p.iSpatialLayerNum = 1;
  // With a single spatial layer, layer 0 is the whole picture, so its size, frame rate and
  // bitrates repeat the top-level ones. Encode and SetRates keep the two sets in step.
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = inst->width;
  layer.iVideoHeight = inst->height;
  layer.fFrameRate = frame_rate;
  layer.iSpatialBitrate = KbpsToBpsInt32(inst->startBitrate);
  layer.iMaxSpatialBitrate = KbpsToBpsInt32(inst->maxBitrate);
  layer.uiProfileIdc = PRO_BASELINE;
  layer.iDLayerQp = 30;
  layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
  layer.sSliceArgument.uiSliceNum = SlicesFor(inst->width, inst->height);
  layer.sSliceArgument.uiSliceSizeConstraint = 1200;
  // The library counts this period in frames, so the interval acts as seconds: 30 frames a second
  // and an interval of 2 give a key picture every 60 frames.
  p.uiIntraPeriod = static_cast<unsigned int>(inst->maxFramerate) * static_cast<unsigned int>(h264.keyFrameInterval);
  p.iNumRefFrame = 1;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  p.bEnableSSEI = false;
  p.iPaddingFlag = 0;
  p.iEntropyCodingModeFlag = 0;
  p.iMaxBitrate = KbpsToBpsInt32(inst->maxBitrate);
  p.iMaxQp = 48;
  p.iMinQp = 24;
  p.uiMaxNalSize = 0;
  p.bEnableLongTermReference = false;
  p.iLTRRefNum = 1;
  p.iLtrMarkPeriod = 0;
  p.iMultipleThreadIdc = ThreadsFor(inst->width, inst->height);
  p.iLoopFilterDisableIdc = 0;
  p.iLoopFilterAlphaC0Offset = 0;
  p.iLoopFilterBetaOffset = 0;
  p.bEnableDenoise = false;
  p.bEnableBackgroundDetection = true;
  p.bEnableAdaptiveQuant = true;
  p.bEnableFrameCroppingFlag = true;
  p.bEnableSceneChangeDetect = true;

  const int ret = encoder_->InitializeExt(&p);
  if (ret != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, -1, "InitEncode failed iRet:%d", ret);
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  codec_ = *inst;
  // Makes the start rate the current one, so a first SetRates with the same values changes
  // nothing.
  codec_.targetBitrate = inst->startBitrate;
  // A starting capacity only, as Encode enlarges the buffer for a bigger picture. For 640 x 480
  // the raw frame is 460800 bytes and the buffer starts at 230400.
  const int half_i420 = CalcBufferSize(kI420, inst->width, inst->height) / 2;
  if (!EnsureOutputCapacity(static_cast<uint32_t>(half_i420))) return WEBRTC_VIDEO_CODEC_ERROR;
  encoded_image_._completeFrame = true;
  initialized_ = true;
  // The PSNR switch has no option in this library release (option 26 is its
  // trace callback there); the stored value is kept and nothing is passed.
  return WEBRTC_VIDEO_CODEC_OK;
}

// Keeps the bytes in use when it moves to a larger buffer; they fit, since _length does not exceed
// the old, smaller capacity. The buffer is never shrunk. Pointers to the old buffer are invalid
// once this has replaced it.
bool Openh264EncoderImpl::EnsureOutputCapacity(uint32_t bytes) {
  if (encoded_image_._buffer != nullptr && encoded_image_._size >= bytes) return true;
  uint8_t* fresh = new uint8_t[bytes];
  if (encoded_image_._buffer != nullptr && encoded_image_._length > 0) {
    memcpy(fresh, encoded_image_._buffer, encoded_image_._length);
  }
  delete[] encoded_image_._buffer;
  encoded_image_._buffer = fresh;
  encoded_image_._size = bytes;
  return true;
}

// Asks for I420 only, although Encode also takes YV12 frames. No lock is needed because no member
// is touched.
bool Openh264EncoderImpl::NegotiateColorFormat(RawVideoType offered, RawVideoType& preferred, bool& answered) {
  answered = true;
  preferred = kVideoI420;
  return offered == kVideoI420;
}

int32_t Openh264EncoderImpl::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  CriticalSectionScoped hold(lock_.get());
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Limits the wanted rate to the configured range, then passes on only what differs from the
// current values. With a minimum of 100 and a maximum of 1500, a request for 2000 becomes 1500 and
// one for 50 becomes 100.
int32_t Openh264EncoderImpl::SetRates(uint32_t new_bitrate_kbit, uint32_t frame_rate) {
  CriticalSectionScoped hold(lock_.get());
  WEBRTC_TRACE(kTraceDebug, kTraceVideoCoding, -1, "%s new (br %u fr %u) old(br %d fr %d)", "SetRates",
               new_bitrate_kbit, frame_rate, params_ ? params_->sSpatialLayers[0].iSpatialBitrate : 0,
               codec_.maxFramerate);
  if (!initialized_ || encoder_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (frame_rate == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  uint32_t bitrate = new_bitrate_kbit;
  if (codec_.maxBitrate > 0 && bitrate > codec_.maxBitrate) bitrate = codec_.maxBitrate;
  // Applied after the maximum, so the minimum wins if the two conflict.
  if (bitrate < codec_.minBitrate) bitrate = codec_.minBitrate;
  const bool rate_changed = bitrate != codec_.targetBitrate;
  const bool fps_changed = static_cast<unsigned char>(frame_rate) != codec_.maxFramerate;
  if (!rate_changed && !fps_changed) return WEBRTC_VIDEO_CODEC_OK;
  if (fps_changed) {
    float fps = static_cast<float>(frame_rate);
    // If this fails, nothing has been recorded yet, and the next call with the same rate tries
    // again.
    if (encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &fps) != 0) return WEBRTC_VIDEO_CODEC_ERROR;
  }
  if (rate_changed) {
    SBitrateInfo info;
    info.iLayer = SPATIAL_LAYER_0;
    info.iBitrate = KbpsToBpsInt32(bitrate);
    if (encoder_->SetOption(ENCODER_OPTION_BITRATE, &info) != 0) {
      // The frame-rate change above may have gone through; record it.
      if (fps_changed) {
        codec_.maxFramerate = static_cast<unsigned char>(frame_rate);
        params_->sSpatialLayers[0].fFrameRate = static_cast<float>(frame_rate);
        params_->fMaxFrameRate = static_cast<float>(frame_rate);
      }
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
  }
  // params_ must follow the new rates as well, because Encode hands a full copy of it back to the
  // library on a size change; old values there would undo this call.
  codec_.targetBitrate = bitrate;
  codec_.maxFramerate = static_cast<unsigned char>(frame_rate);
  params_->sSpatialLayers[0].fFrameRate = static_cast<float>(frame_rate);
  params_->fMaxFrameRate = static_cast<float>(frame_rate);
  params_->sSpatialLayers[0].iSpatialBitrate = KbpsToBpsInt32(bitrate);
  params_->iTargetBitrate = KbpsToBpsInt32(bitrate);
  return WEBRTC_VIDEO_CODEC_OK;
}

// A result of 0 does not promise a callback: a requested skip, a picture the library drops and an
// empty output all end in 0 without one. When a picture is produced, it is delivered before this
// returns.
int32_t Openh264EncoderImpl::Encode(const IRawVideoFrame& frame, const CodecSpecificInfo*,
                                    const std::vector<VideoFrameType>* frame_types) {
  const uint32_t timestamp = frame.timestamp();
  CriticalSectionScoped hold(lock_.get());
  if (!initialized_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (frame.IsZeroSize()) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, -1, "Encode failed: input_image.IsZeroSize()");
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  if (callback_ == nullptr) {
    WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, -1, "Encode failed: null encoded_complete_callback_");
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  // YV12 differs from I420 only in the order of its chroma planes. The planes are fetched by name
  // below, so both can be handed to the library as I420.
  if (frame.raw_video_type() != kVideoI420 && frame.raw_video_type() != kVideoYV12) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, -1, "Encode failed: invalid raw video type %d",
                 static_cast<int>(frame.raw_video_type()));
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // The library reads the planes by the size and strides given to it, so planes too small for the
  // picture must be stopped here.
  if (!I420PlanesHoldPicture(frame)) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, -1, "Encode failed: planes smaller than %dx%d", frame.width(),
                 frame.height());
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  SSpatialLayerConfig& layer = params_->sSpatialLayers[0];
  // A frame of another size reconfigures the running encoder instead of being refused. Thread and
  // slice counts depend on the size and are chosen again: going from 640 x 480 to 1280 x 720
  // changes threads from 1 to 0 and slices from 6 to 10.
  if (frame.width() != layer.iVideoWidth || frame.height() != layer.iVideoHeight) {
    // Works on a copy so that a refusal by the library leaves params_ with the old size, and the
    // next frame tries the change again.
    SEncParamExt resized = *params_;
    resized.iPicWidth = resized.sSpatialLayers[0].iVideoWidth = frame.width();
    resized.iPicHeight = resized.sSpatialLayers[0].iVideoHeight = frame.height();
    resized.iMultipleThreadIdc = ThreadsFor(frame.width(), frame.height());
    resized.sSpatialLayers[0].sSliceArgument.uiSliceNum = SlicesFor(frame.width(), frame.height());
    if (encoder_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &resized) != 0) {
      WEBRTC_TRACE(kTraceError, kTraceVideoCoding, -1, "Encode failed: UpdateCodecFrameSize failed");
      return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    *params_ = resized;
    codec_.width = static_cast<unsigned short>(frame.width());
    codec_.height = static_cast<unsigned short>(frame.height());
  }

  SSourcePicture pic;
  memset(&pic, 0, sizeof(pic));
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = frame.width();
  pic.iPicHeight = frame.height();
  const PlaneType planes[] = {kYPlane, kUPlane, kVPlane};
  for (int i = 0; i < 3; ++i) {
    pic.iStride[i] = frame.stride(planes[i]);
    // The library's field is not const, hence the cast.
    pic.pData[i] = const_cast<unsigned char*>(frame.buffer(planes[i]));
  }
  pic.uiTimeStamp = 0;

  // Without a list, or with any other type in front, the library picks the picture type itself. A
  // key request applies before this frame is encoded.
  if (frame_types != nullptr && !frame_types->empty()) {
    if ((*frame_types)[0] == kSkipFrame) return WEBRTC_VIDEO_CODEC_OK;
    if ((*frame_types)[0] == kKeyFrame) encoder_->ForceIntraFrame(true);
  }

  SFrameBSInfo info;
  memset(&info, 0, sizeof(info));
  if (encoder_->EncodeFrame(&pic, &info) != 0) return WEBRTC_VIDEO_CODEC_ERROR;
  // The library may drop a picture, for example to hold its rate; this is not an error.
  if (info.eFrameType == videoFrameTypeSkip || info.iLayerNum == 0) return WEBRTC_VIDEO_CODEC_OK;

  // Summed in 64 bits and then limited to 2147483647, so the 32-bit sizes and offsets used for
  // copying cannot wrap.
  uint64_t total = 0;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& li = info.sLayerInfo[l];
    for (int n = 0; n < li.iNalCount; ++n) total += static_cast<uint32_t>(li.pNalLengthInByte[n]);
  }
  if (total == 0) return WEBRTC_VIDEO_CODEC_OK;
  if (total > 0xffffffffu / 2) return WEBRTC_VIDEO_CODEC_ERROR;
  // A picture larger than the buffer (a size change) grows it.
  encoded_image_._length = 0;
  // With _length already 0, growing the buffer does not copy the previous picture.
  if (!EnsureOutputCapacity(static_cast<uint32_t>(total))) return WEBRTC_VIDEO_CODEC_ERROR;
  uint32_t offset = 0;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& li = info.sLayerInfo[l];
    uint32_t layer_bytes = 0;
    // The NAL units of a layer lie one after another in pBsBuf, so one copy per layer is enough:
    // units of 10, 4 and 500 bytes are copied as 514.
    for (int n = 0; n < li.iNalCount; ++n) layer_bytes += static_cast<uint32_t>(li.pNalLengthInByte[n]);
    memcpy(encoded_image_._buffer + offset, li.pBsBuf, layer_bytes);
    offset += layer_bytes;
  }
  encoded_image_._length = offset;
  encoded_image_._timeStamp = timestamp;
  encoded_image_.capture_time_ms_ = frame.render_time_ms();
  encoded_image_._encodedWidth = codec_.width;
  encoded_image_._encodedHeight = codec_.height;
  encoded_image_._frameType =
      (info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI) ? kKeyFrame : kDeltaFrame;

  TRACE_COUNTER1("webrtc", "EncodedFrameSize", encoded_image_._length);

  CodecSpecificInfo specific;
  specific.codecType = kVideoCodecH264;
  // The receiver gets the reused buffer itself and must copy what it needs beyond the next Encode.
  // Its return value is not looked at.
  callback_->Encoded(encoded_image_, &specific, nullptr);
  return WEBRTC_VIDEO_CODEC_OK;
}

// A null value is an error even for options that are otherwise ignored. The switch can be set
// before InitEncode, as no encoder is needed to store it.
int32_t Openh264EncoderImpl::SetOption(EncoderOption option, void* value) {
  if (value == nullptr) return WEBRTC_VIDEO_CODEC_ERROR;
  if (option != kEncoderOptionPsnr) return WEBRTC_VIDEO_CODEC_OK;
  CriticalSectionScoped hold(lock_.get());
  psnr_switch_ = *static_cast<int32_t*>(value);
  return WEBRTC_VIDEO_CODEC_OK;
}

// The caller holds lock_. Clearing both params_ and encoder_ is what lets InitEncode run again;
// the registered callback stays in place.
void Openh264EncoderImpl::ReleaseLocked() {
  delete[] encoded_image_._buffer;
  encoded_image_._buffer = nullptr;
  encoded_image_._size = 0;
  encoded_image_._length = 0;
  delete params_;
  params_ = nullptr;
  if (encoder_ != nullptr) {
    encoder_->Uninitialize();
    // The encoder goes back to whichever side created it in InitEncode.
    if (source_ != nullptr) {
      source_->Destroy(encoder_);
    } else {
      WelsDestroySVCEncoder(encoder_);
    }
    encoder_ = nullptr;
  }
  initialized_ = false;
}

int32_t Openh264EncoderImpl::Release() {
  CriticalSectionScoped hold(lock_.get());
  ReleaseLocked();
  return WEBRTC_VIDEO_CODEC_OK;
}

// Returns a copy taken under the lock, with the limited bitrate, frame rate and picture size now
// in force rather than those first passed in.
VideoCodec Openh264EncoderImpl::SettingsForTesting() const {
  CriticalSectionScoped hold(lock_.get());
  return codec_;
}

}  // namespace webrtc
