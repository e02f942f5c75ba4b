// ULPFEC (RFC 5109) level-0 packets: generation over the media packets of
// one frame, and recovery of one missing packet from one FEC packet.
// Media packets are whole RTP packets as sent without RED.
#ifndef WEBRTC_MODULES_RTP_RTCP_WIRE_ULPFEC_H_
#define WEBRTC_MODULES_RTP_RTCP_WIRE_ULPFEC_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {
namespace ulpfec {

enum { kMaxMediaPackets = 48, kFecHeaderSize = 10 };

struct MediaPacket {
  const uint8_t* data;
  size_t length;
};

// Number of FEC packets for `num_media` packets at protection factor
// `factor` (0..255, fraction of 256), rounded, at least 1 when factor > 0.
int NumFecPackets(int num_media, int factor);

// FEC payloads protecting `media` (consecutive sequence numbers, at most
// kMaxMediaPackets are used). Packet i goes into FEC packet i % num_fec.
std::vector<std::vector<uint8_t>> Generate(const std::vector<MediaPacket>& media, int num_fec);

// Rebuilds the one packet that `fec` protects and `received` lacks; `ssrc`
// fills the rebuilt header. False when zero or several are missing or the
// FEC payload does not parse.
[[nodiscard]] bool Recover(const uint8_t* fec, size_t fec_length,
                           const std::vector<MediaPacket>& received, uint32_t ssrc,
                           std::vector<uint8_t>* recovered);

}  // namespace ulpfec
}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_WIRE_ULPFEC_H_
