/*
 * Writes packets to a file in rtpplay layout, with each integer in network byte order. Start
 * closes any running dump, writes a text line and a 16-byte header and notes the clock. DumpPacket
 * then appends records timed from that moment, until Stop or the destructor closes the file.
 */
#include "webrtc/video_engine/vie_sender/rtp_dump.h"

namespace webrtc {
namespace {
void Put16(FILE* f, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  fwrite(b, 1, 2, f);
}
void Put32(FILE* f, uint32_t v) {
  Put16(f, static_cast<uint16_t>(v >> 16));
  Put16(f, static_cast<uint16_t>(v));
}
}  // namespace

RtpDump::RtpDump(Clock* clock) : clock_(clock) {}

RtpDump::~RtpDump() { Stop(); }

int32_t RtpDump::Start(const char* file_name) {
  Stop();
  if (file_name == nullptr) return -1;
  file_ = std::fopen(file_name, "wb");
  if (file_ == nullptr) return -1;
  start_ms_ = clock_->TimeInMilliseconds();
  std::fputs("#!rtpplay1.0 0.0.0.0/0\n", file_);
  uint32_t secs, frac;
  clock_->CurrentNtp(secs, frac);
  Put32(file_, secs - kNtpJan1970);  // start time, seconds
  Put32(file_, 0);                   // microseconds
  Put32(file_, 0);                   // source address
  Put16(file_, 0);                   // port
  Put16(file_, 0);                   // padding
  return 0;
}

int32_t RtpDump::Stop() {
  if (file_ == nullptr) return -1;
  std::fclose(file_);
  file_ = nullptr;
  return 0;
}

int32_t RtpDump::DumpPacket(const uint8_t* packet, uint16_t length) {
  // The record length includes its own 8-byte header and must fit 16 bits, so 65527 bytes is the
  // longest packet taken.
  if (file_ == nullptr || packet == nullptr || length == 0 || length > 0xFFFF - 8) return -1;
  // RTCP packet types lie in 192 to 223: a second byte of 200 is RTCP, 125 is RTP.
  const bool rtcp = length >= 2 && packet[1] >= 192 && packet[1] <= 223;
  Put16(file_, static_cast<uint16_t>(length + 8));
  Put16(file_, rtcp ? 0 : length);  // 0 marks RTCP in this format
  Put32(file_, static_cast<uint32_t>(clock_->TimeInMilliseconds() - start_ms_));
  fwrite(packet, 1, length, file_);
  return 0;
}

}  // namespace webrtc
