/*
 * Carries raw frames and settings into a video encoder, and carries the coded pictures back out to
 * the transport. VCMGenericEncoder forwards calls to the encoder; VCMEncodedFrameCallback receives
 * the result, builds the RTP header and reports the size. The wrapper keeps the codec type, source
 * kind and bitstream dump switch and copies them into the callback at registration, so InitEncode,
 * SetOption and RegisterEncodeCallback work in either order. Each class has its own dump file and
 * frame count; a file is opened by the first suitable frame after switching on, not by the switch
 * itself.
 */
#include "webrtc/modules/video_coding/generic_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "webrtc/modules/video_coding/main/media_optimization.h"
#include "webrtc/modules/video_coding/main/video_coding_defines.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

namespace {

// The limit is 2147483648 frames, more than two years at 30 frames a second, so in practice a dump
// runs until it is switched off. The unsigned suffix matters because the value does not fit a
// 32-bit signed int.
const uint32_t kMaxDumpFrames = 1u << 31;

}  // namespace

// kFrameEmpty pairs with kSkipFrame here and in the reverse function. A value without its own case
// becomes a delta frame, so an unknown type does not ask for a key frame.
VideoFrameType ConvertToEncoderFrameType(FrameType frame_type) {
  switch (frame_type) {
    case kVideoFrameKey:
      return kKeyFrame;
    case kVideoFrameGolden:
      return kGoldenFrame;
    case kVideoFrameAltRef:
      return kAltRefFrame;
    case kFrameEmpty:
      return kSkipFrame;
    default:
      return kDeltaFrame;
  }
}

FrameType ConvertFromEncoderFrameType(VideoFrameType frame_type) {
  switch (frame_type) {
    case kKeyFrame:
      return kVideoFrameKey;
    case kGoldenFrame:
      return kVideoFrameGolden;
    case kAltRefFrame:
      return kVideoFrameAltRef;
    case kSkipFrame:
      return kFrameEmpty;
    default:
      return kVideoFrameDelta;
  }
}

// O_NOFOLLOW makes open fail when the last component of the path is a symbolic link; links in
// parent directories are still followed. O_CLOEXEC keeps the descriptor out of programs started
// with exec.
FILE* OpenDumpFile(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  // The descriptor passes to the FILE only when fdopen succeeds; on failure it is still ours and
  // would leak without this close.
  if (file == nullptr) close(fd);
  return file;
}

// Both planes end up without row padding, luma first and the interleaved chroma straight after it.
// Chroma bytes are copied in the order found, so NV12 and NV21 share this code and the output
// keeps the order of the input.
int ExtractNV12PlaneBuffers(uint8_t* dst, const IRawVideoFrame& frame, int dst_length) {
  const int w = frame.width(), h = frame.height();
  const uint8_t* y = frame.buffer(kYPlane);
  const uint8_t* uv = frame.buffer(kUPlane);
  const int stride_y = frame.stride(kYPlane), stride_uv = frame.stride(kUPlane);
  // Widened before multiplying, so that large dimensions do not overflow int in this product or in
  // the length check below.
  const int64_t size_y = static_cast<int64_t>(w) * h;
  if (dst == nullptr || y == nullptr || uv == nullptr || w < 1 || h < 1 || dst_length < size_y + size_y / 2) {
    return -1;
  }
  if (stride_y == w) {
    WEBRTC_TRACE(kTraceDebug, kTraceVideoCoding, -1,
                 "ExtractNV12PlaneBuffers(), dataLen %d size_y %d size_uv %d width %d height %d ystride %d "
                 "plane_y %p plane_uv %p",
                 dst_length, static_cast<int>(size_y), static_cast<int>(size_y / 2), w, h, stride_y,
                 static_cast<const void*>(y), static_cast<const void*>(uv));
  }
  // One copy per plane when the rows lie back to back; an odd width's chroma
  // rows are one byte longer (the last whole pair) and go row by row.
  if (stride_y == w && stride_uv == w) {
    // The stride alone does not show how much memory the frame holds, so each plane is checked
    // against the exact number of bytes the copy reads.
    if (frame.allocated_size(kYPlane) < size_y || frame.allocated_size(kUPlane) < size_y / 2) return -1;
    memcpy(dst, y, static_cast<size_t>(size_y));
    memcpy(dst + size_y, uv, static_cast<size_t>(size_y / 2));
    return static_cast<int>(size_y + size_y / 2);
  }
  // Row by row. The packed picture holds h / 2 chroma rows: copying
  // (h + 1) / 2 of them would run past it for an odd height.
  const int chroma_rows = h / 2;
  // The last row needs only w bytes, not a full stride. With width 10, height 5 and stride 16,
  // luma needs 16 * 4 + 10 = 74 bytes and its two chroma rows need 16 + 10 = 26. A height of 1 has
  // no chroma rows, so the chroma size is then not checked.
  if (stride_y < w || stride_uv < w || frame.allocated_size(kYPlane) < static_cast<int64_t>(stride_y) * (h - 1) + w ||
      (chroma_rows > 0 && frame.allocated_size(kUPlane) < static_cast<int64_t>(stride_uv) * (chroma_rows - 1) + w)) {
    return -1;
  }
  for (int r = 0; r < h; ++r) memcpy(dst + static_cast<int64_t>(r) * w, y + static_cast<int64_t>(r) * stride_y, w);
  // The source advances by its stride and the target by w. For a 5x4 frame with chroma stride 6,
  // the rows are read at offsets 0 and 6 and written at 20 and 25, giving 30 bytes in all.
  for (int r = 0; r < chroma_rows; ++r) {
    memcpy(dst + size_y + static_cast<int64_t>(r) * w, uv + static_cast<int64_t>(r) * stride_uv, w);
  }
  return static_cast<int>(size_y + static_cast<int64_t>(chroma_rows) * w);
}

// ---------------------------------------------------------------------------

VCMEncodedFrameCallback::VCMEncodedFrameCallback() = default;

VCMEncodedFrameCallback::~VCMEncodedFrameCallback() { CloseDump(); }

int32_t VCMEncodedFrameCallback::SetTransportCallback(VCMPacketizationCallback* transport) {
  send_callback_ = transport;
  return 0;
}

void VCMEncodedFrameCallback::SetMediaOpt(media_optimization::VCMMediaOptimization* media_opt) {
  media_opt_ = media_opt;
}

// Clearing the pointer makes a second call harmless, as when the destructor runs after the dump
// was switched off. It also makes DumpVideoBits open the file anew the next time it writes.
void VCMEncodedFrameCallback::CloseDump() {
  if (bits_file_ != nullptr) {
    fflush(bits_file_);
    fclose(bits_file_);
    bits_file_ = nullptr;
  }
}

// Switching on while already on changes nothing, so an open file and its count carry on.
void VCMEncodedFrameCallback::SetDumpVideoBits(bool on) {
  dump_bits_ = on;
  if (!on) {
    CloseDump();
    waiting_for_key_frame_ = true;
    dumped_frames_ = 0;
  }
}

void VCMEncodedFrameCallback::DumpVideoBits(const EncodedImage& image, FrameType frame_type, uint32_t max_frames) {
  if (dumped_frames_ < max_frames) {
    // The file is opened before the key frame test, so even a delta frame creates or truncates it.
    // Its name takes the size of the picture that opens it; later pictures of another size go into
    // the same file. After a failed open, the next picture tries again.
    if (bits_file_ == nullptr) {
      char name[64];
      snprintf(name, sizeof(name), "./video_encoded_%dx%d.bits", static_cast<int>(image._encodedWidth),
               static_cast<int>(image._encodedHeight));
      bits_file_ = OpenDumpFile(name);
    }
    if (waiting_for_key_frame_ && frame_type != kVideoFrameKey) return;  // not counted
    if (bits_file_ != nullptr && image._buffer != nullptr && image._length > 0) {
      fwrite(image._buffer, 1, image._length, bits_file_);
    }
    waiting_for_key_frame_ = false;
    ++dumped_frames_;
  } else {
    CloseDump();
    waiting_for_key_frame_ = true;
    ++dumped_frames_;
  }
}

// Returns a negative result of SendData unchanged and turns any other result into VCM_OK. The
// stored size and media optimisation are updated only after the transport has accepted the
// picture.
int32_t VCMEncodedFrameCallback::Encoded(EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                                         const RTPFragmentationHeader* fragmentation) {
  const FrameType frame_type = ConvertFromEncoderFrameType(encoded_image._frameType);
  // Comes before the transport check, so the stream can be dumped with no transport registered.
  if (dump_bits_) DumpVideoBits(encoded_image, frame_type, kMaxDumpFrames);
  if (send_callback_ == nullptr) return VCM_UNINITIALIZED;

  RTPVideoHeader header;
  // Stays null unless the codec information says VP8 or H264; the transport then gets no video
  // header. When set, it points to a local variable, so the receiver must copy what it wants to
  // keep after SendData returns.
  RTPVideoHeader* header_ptr = nullptr;
  if (codec_specific_info != nullptr) {
    if (codec_specific_info->codecType == kVideoCodecVP8) {
      const CodecSpecificInfoVP8& info = codec_specific_info->codecSpecific.VP8;
      header.codec = kRtpVideoVp8;
      header.simulcastIdx = info.simulcastIdx;
      header.vp8.pictureId = info.pictureId;
      header.vp8.nonReference = info.nonReference;
      header.vp8.temporalIdx = static_cast<int8_t>(info.temporalIdx);
      header.vp8.layerSync = info.layerSync;
      header.vp8.tl0PicIdx = static_cast<int16_t>(info.tl0PicIdx);
      header.vp8.keyIdx = info.keyIdx;
      header_ptr = &header;
    } else if (codec_specific_info->codecType == kVideoCodecH264) {
      header.codec = kRtpVideoH264;
      header.width = static_cast<uint16_t>(encoded_image._encodedWidth);
      header.height = static_cast<uint16_t>(encoded_image._encodedHeight);
      header_ptr = &header;
    }
  }
  const int32_t rc = send_callback_->SendData(frame_type, payload_type_, encoded_image._timeStamp,
                                              encoded_image.capture_time_ms_, encoded_image._buffer,
                                              encoded_image._length, fragmentation, header_ptr);
  if (rc < 0) return rc;
  encoded_bytes_ = encoded_image._length;
  if (media_opt_ != nullptr) {
    media_opt_->UpdateWithEncodedData(static_cast<int32_t>(encoded_bytes_),
                                      static_cast<uint32_t>(encoded_image.capture_time_ms_), frame_type);
    if (internal_source_) (void)media_opt_->DropFrame();  // the answer is not used
  }
  return VCM_OK;
}

// ---------------------------------------------------------------------------

VCMGenericEncoder::VCMGenericEncoder(VideoEncoder& encoder, bool internal_source)
    : encoder_(encoder), internal_source_(internal_source) {}

VCMGenericEncoder::~VCMGenericEncoder() { CloseRawDump(); }

// The file and the NV buffer are released together because the buffer is sized for the frame that
// opened the file. A closed file therefore means no buffer, and the next opening can allocate one
// without leaking.
void VCMGenericEncoder::CloseRawDump() {
  if (raw_file_ != nullptr) {
    fflush(raw_file_);
    fclose(raw_file_);
    raw_file_ = nullptr;
  }
  delete[] nv_buffer_;
  nv_buffer_ = nullptr;
  nv_buffer_length_ = 0;
}

// Affects neither the dump switches nor an open raw dump; that file stays open until the switch
// goes off, the frame limit is reached or the wrapper is destroyed.
int32_t VCMGenericEncoder::Release() {
  bit_rate_ = 0;
  frame_rate_ = 0;
  callback_ = nullptr;
  return encoder_.Release();
}

int32_t VCMGenericEncoder::InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                                      uint32_t max_payload_size) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, -1, "VCMGenericEncoder::InitEncode()");
  if (settings == nullptr) return VCM_PARAMETER_ERROR;
  // startBitrate is in kilobits and bit_rate_ in bits per second: 800 is stored as 800000.
  bit_rate_ = KbpsToBps(settings->startBitrate);
  frame_rate_ = settings->maxFramerate;
  codec_type_ = settings->codecType;
  if (callback_ != nullptr) callback_->SetCodecType(codec_type_);
  return encoder_.InitEncode(settings, number_of_cores, max_payload_size);
}

// Appends one raw frame to the dump. Frames that cannot be written are skipped but still counted,
// and no failure here reaches Encode.
void VCMGenericEncoder::DumpYUVData(const IRawVideoFrame& frame, uint32_t max_frames) {
  if (dumped_frames_ >= max_frames) {
    CloseRawDump();
    ++dumped_frames_;
    return;
  }
  const RawVideoType type = frame.raw_video_type();
  const int w = frame.width(), h = frame.height();
  if (raw_file_ == nullptr) {
    const char* pattern = type == kVideoI420   ? "./input_i420_%dx%d.yuv"
                          : type == kVideoNV12 ? "./input_nv12_%dx%d.yuv"
                          : type == kVideoNV21 ? "./input_nv21_%dx%d.yuv"
                                               : nullptr;
    // Other layouts have no pattern and so open no file. The name is fixed by the first frame that
    // does open one.
    if (pattern != nullptr) {
      char name[64];
      snprintf(name, sizeof(name), pattern, w, h);
      raw_file_ = OpenDumpFile(name);
    }
    if (raw_file_ != nullptr && (type == kVideoNV12 || type == kVideoNV21) && w > 0 && h > 0) {
      nv_buffer_length_ = static_cast<int32_t>(static_cast<int64_t>(w) * h * 3 / 2);
      // The trailing parentheses zero the buffer. A 10x5 frame has a length of 75, but copying by
      // rows fills only 50 + 2 * 10 = 70, and the whole buffer is written to the file.
      nv_buffer_ = new uint8_t[static_cast<size_t>(nv_buffer_length_)]();
    }
    if (raw_file_ == nullptr) {
      ++dumped_frames_;
      return;
    }
  }
  if (type == kVideoI420) {
    // The planes are written one after another, Y, U, V. A 1280x720 frame gives 921600 + 230400 +
    // 230400 = 1382400 bytes.
    const int64_t size_y = static_cast<int64_t>(w) * h;
    // Never read past a plane (a frame with other geometry than the file's).
    if (w > 0 && h > 0 && frame.allocated_size(kYPlane) >= size_y && frame.allocated_size(kUPlane) >= size_y / 4 &&
        frame.allocated_size(kVPlane) >= size_y / 4) {
      fwrite(frame.buffer(kYPlane), 1, static_cast<size_t>(size_y), raw_file_);
      fwrite(frame.buffer(kUPlane), 1, static_cast<size_t>(size_y / 4), raw_file_);
      fwrite(frame.buffer(kVPlane), 1, static_cast<size_t>(size_y / 4), raw_file_);
    }
  } else if ((type == kVideoNV12 || type == kVideoNV21) && nv_buffer_ != nullptr) {
    if (ExtractNV12PlaneBuffers(nv_buffer_, frame, nv_buffer_length_) > 0) {
      fwrite(nv_buffer_, 1, static_cast<size_t>(nv_buffer_length_), raw_file_);
    }
  }
  ++dumped_frames_;
}

int32_t VCMGenericEncoder::Encode(const IRawVideoFrame& input_frame, const CodecSpecificInfo* codec_specific_info,
                                  const std::vector<FrameType>& frame_types) {
  std::vector<VideoFrameType> video_frame_types(frame_types.size(), kDeltaFrame);
  for (size_t i = 0; i < frame_types.size(); ++i) video_frame_types[i] = ConvertToEncoderFrameType(frame_types[i]);
  // The dump takes the frame as it arrives, before the encoder sees it.
  if (dump_raw_) DumpYUVData(input_frame, kMaxDumpFrames);
  return encoder_.Encode(input_frame, codec_specific_info, &video_frame_types);
}

int32_t VCMGenericEncoder::SetChannelParameters(int32_t packet_loss, int rtt) {
  return encoder_.SetChannelParameters(static_cast<uint32_t>(packet_loss), rtt);
}

int32_t VCMGenericEncoder::SetRates(uint32_t target_bitrate_bps, uint32_t frame_rate) {
  // The encoder takes kilobits, rounded to the nearest: 1234567 becomes 1235067 / 1000 = 1235.
  // BitRate() goes on reporting the exact 1234567.
  const int32_t rc = encoder_.SetRates((target_bitrate_bps + 500) / 1000, frame_rate);
  if (rc < 0) return rc;
  bit_rate_ = target_bitrate_bps;
  frame_rate_ = frame_rate;
  return VCM_OK;
}

int32_t VCMGenericEncoder::CodecConfigParameters(uint8_t* buffer, int32_t size) {
  return encoder_.CodecConfigParameters(buffer, size);
}

int32_t VCMGenericEncoder::RegisterEncodeCallback(VCMEncodedFrameCallback* callback) {
  callback_ = callback;
  if (callback_ == nullptr) return encoder_.RegisterEncodeCompleteCallback(nullptr);
  // The callback is brought up to date before the encoder learns of it, so the first picture it
  // receives already finds the right settings.
  callback_->SetCodecType(codec_type_);
  callback_->SetInternalSource(internal_source_);
  callback_->SetDumpVideoBits(dump_bits_);
  return encoder_.RegisterEncodeCompleteCallback(callback_);
}

int32_t VCMGenericEncoder::SetPeriodicKeyFrames(bool enable) { return encoder_.SetPeriodicKeyFrames(enable); }

int32_t VCMGenericEncoder::RequestFrame(const std::vector<FrameType>& frame_types) {
  // Goes straight to the encoder, not through Encode, so this placeholder never reaches the raw
  // dump.
  I420VideoFrame empty;
  std::vector<VideoFrameType> video_frame_types(frame_types.size(), kDeltaFrame);
  for (size_t i = 0; i < frame_types.size(); ++i) video_frame_types[i] = ConvertToEncoderFrameType(frame_types[i]);
  return encoder_.Encode(empty, nullptr, &video_frame_types);
}

bool VCMGenericEncoder::OnNegotiateColorFormatWithEncoder(RawVideoType offered, RawVideoType& preferred,
                                                          bool& answered) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, -1, "VCMGenericEncoder::OnNegotiateColorFormatWithEncoder(rawType 0x%x)",
               static_cast<unsigned>(offered));
  return encoder_.NegotiateColorFormat(offered, preferred, answered);
}

int32_t VCMGenericEncoder::SetOption(EncoderOption option, void* value) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, -1, "VCMGenericEncoder::SetOption(optionId %d)",
               static_cast<int>(option));
  switch (option) {
    case kEncoderOptionDumpBitstream: {
      if (value == nullptr) return VCM_GENERAL_ERROR;
      dump_bits_ = *static_cast<int32_t*>(value) != 0;
      // Without a callback the switch is only remembered, and RegisterEncodeCallback applies it
      // later.
      if (callback_ != nullptr) callback_->SetDumpVideoBits(dump_bits_);
      return VCM_OK;
    }
    case kEncoderOptionDumpYuv: {
      if (value == nullptr) return VCM_GENERAL_ERROR;
      dump_raw_ = *static_cast<int32_t*>(value) != 0;
      // Switching on only sets the flag; the next Encode opens the file. Switching off also zeroes
      // the count, so a later dump has the full frame limit again.
      if (!dump_raw_) {
        CloseRawDump();
        dumped_frames_ = 0;
      }
      return VCM_OK;
    }
    case kEncoderOptionPsnr:
      return encoder_.SetOption(option, value);
    default:
      return VCM_OK;
  }
}

}  // namespace webrtc
