// RTCP packet building and parsing (RFC 3550, 4585, 5104 and the REMB
// feedback message): SR, RR, SDES CNAME, BYE, APP, generic NACK, PLI, SLI,
// RPSI, FIR, REMB, in compound packets.
//
// Builders append to a caller's byte vector. The parser takes one datagram
// and checks every length field against it; a compound whose packets do not
// fit it exactly is rejected as a whole.
#ifndef WEBRTC_MODULES_RTP_RTCP_WIRE_RTCP_PACKET_H_
#define WEBRTC_MODULES_RTP_RTCP_WIRE_RTCP_PACKET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace webrtc {

// Flags of the packet kinds in a compound (the engine's RTCP packet types).
enum RTCPPacketType : uint32_t {
  kRtcpReport = 0x0001,
  kRtcpSr = 0x0002,
  kRtcpRr = 0x0004,
  kRtcpBye = 0x0008,
  kRtcpPli = 0x0010,
  kRtcpNack = 0x0020,
  kRtcpFir = 0x0040,
  kRtcpSdes = 0x0100,
  kRtcpSli = 0x4000,
  kRtcpRpsi = 0x8000,
  kRtcpApp = 0x0800,
  kRtcpRemb = 0x10000,
};

enum { kRtcpMaxNackFields = 253 };

struct RTCPReportBlock {
  uint32_t source_ssrc = 0;
  uint8_t fraction_lost = 0;
  uint32_t cumulative_lost = 0;  // 24 bits
  uint32_t extended_highest_sequence_number = 0;
  uint32_t jitter = 0;
  uint32_t last_sr = 0;
  uint32_t delay_since_last_sr = 0;
};

struct RTCPSenderInfo {
  uint32_t ntp_seconds = 0;
  uint32_t ntp_fraction = 0;
  uint32_t rtp_timestamp = 0;
  uint32_t packet_count = 0;
  uint32_t octet_count = 0;
};

struct RTCPNack {
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  std::vector<uint16_t> sequence_numbers;  // expanded from PID/BLP, in order
};

struct RTCPApp {
  uint32_t sender_ssrc = 0;
  uint8_t sub_type = 0;
  uint32_t name = 0;
  std::vector<uint8_t> data;
};

struct RTCPSli {
  uint32_t media_ssrc = 0;
  uint8_t picture_id = 0;  // 6 bits
};

struct RTCPRpsi {
  uint32_t media_ssrc = 0;
  uint64_t picture_id = 0;
};

struct RTCPFirEntry {
  uint32_t ssrc = 0;
  uint8_t sequence_number = 0;
};

// Everything one compound packet said.
struct RTCPPacketInformation {
  uint32_t packet_types = 0;      // RTCPPacketType flags seen
  uint32_t remote_ssrc = 0;       // sender SSRC of the first packet
  bool has_sender_info = false;
  RTCPSenderInfo sender_info;
  std::vector<RTCPReportBlock> report_blocks;
  std::string cname;              // first CNAME item
  std::vector<uint32_t> bye_ssrcs;
  std::vector<RTCPApp> apps;
  std::vector<RTCPNack> nacks;
  std::vector<uint32_t> pli_media_ssrcs;
  std::vector<RTCPFirEntry> fir_entries;
  std::vector<RTCPSli> slis;
  std::vector<RTCPRpsi> rpsis;
  bool has_remb = false;
  uint64_t remb_bitrate_bps = 0;
  std::vector<uint32_t> remb_ssrcs;
};

namespace rtcp {

// False when the buffer is not a well-formed compound packet.
[[nodiscard]] bool ParseCompound(const uint8_t* data, size_t length, RTCPPacketInformation* out);

void BuildSenderReport(std::vector<uint8_t>* out, uint32_t ssrc, const RTCPSenderInfo& info,
                       const std::vector<RTCPReportBlock>& blocks);
void BuildReceiverReport(std::vector<uint8_t>* out, uint32_t ssrc,
                         const std::vector<RTCPReportBlock>& blocks);
void BuildSdesCname(std::vector<uint8_t>* out, uint32_t ssrc, const std::string& cname);
void BuildBye(std::vector<uint8_t>* out, uint32_t ssrc);
// `data` length must be a multiple of 4.
void BuildApp(std::vector<uint8_t>* out, uint32_t ssrc, uint8_t sub_type, uint32_t name,
              const uint8_t* data, size_t length);
// Packs the numbers into PID/BLP pairs in the order given.
void BuildNack(std::vector<uint8_t>* out, uint32_t ssrc, uint32_t media_ssrc,
               const std::vector<uint16_t>& sequence_numbers);
void BuildPli(std::vector<uint8_t>* out, uint32_t ssrc, uint32_t media_ssrc);
void BuildFir(std::vector<uint8_t>* out, uint32_t ssrc, uint32_t media_ssrc, uint8_t seq);
// One SLI item (first 0, number 0) with the 6-bit picture id.
void BuildSli(std::vector<uint8_t>* out, uint32_t ssrc, uint32_t media_ssrc, uint8_t picture_id);
// The picture id as a native bit string of 7-bit groups (at most 63 bits).
void BuildRpsi(std::vector<uint8_t>* out, uint32_t ssrc, uint32_t media_ssrc, uint8_t payload_type,
               uint64_t picture_id);
void BuildRemb(std::vector<uint8_t>* out, uint32_t ssrc, uint64_t bitrate_bps,
               const std::vector<uint32_t>& ssrcs);

}  // namespace rtcp
}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_WIRE_RTCP_PACKET_H_
