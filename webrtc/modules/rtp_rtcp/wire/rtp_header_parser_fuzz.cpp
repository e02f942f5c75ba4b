// Feeds arbitrary datagrams to the RTP header, header-extension, RED and
// ULPFEC parsers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/logging/message_logger.h"
#include "webrtc/modules/rtp_rtcp/wire/red.h"
#include "webrtc/modules/rtp_rtcp/wire/rtp_header.h"
#include "webrtc/modules/rtp_rtcp/wire/ulpfec.h"

// Chains the parsers as a receiver would: the RTP header first, then RED and ULPFEC on the payload
// it leaves. Input that is not an RTP packet ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and reused for later inputs, since nothing changes the map afterwards.
  static webrtc::RtpHeaderExtensionMap* map = [] {
    VKX::MessageLogger::setMaxEnabled(VKX::VkCriticalMsg);  // parser warnings are noise here
    auto* m = new webrtc::RtpHeaderExtensionMap;
    (void)m->Register(webrtc::kRtpExtensionTransmissionTimeOffset, 1);
    (void)m->Register(webrtc::kRtpExtensionAudioLevel, 2);
    (void)m->Register(webrtc::kRtpExtensionAbsoluteSendTime, 3);
    (void)m->Register(webrtc::kRtpExtensionVideoFrameProperty, 4);
    return m;
  }();
  webrtc::RTPHeader header;
  if (!webrtc::ModuleRTPUtility::RTPHeaderParser(data, size).Parse(&header, map)) return 0;
  const uint8_t* payload = data + header.headerLength;
  // Cannot wrap below zero, because Parse accepts only packets whose header and padding fit in
  // size.
  const size_t payload_len = size - header.headerLength - header.paddingLength;
  uint8_t pt;
  size_t offset;
  if (webrtc::red::ParsePrimary(payload, payload_len, &pt, &offset)) {
    std::vector<uint8_t> out;
    (void)webrtc::ulpfec::Recover(payload + offset, payload_len - offset, {}, 1, &out);
  }
  webrtc::red::Block blocks[8];
  const size_t count = webrtc::red::ParseBlocks(payload, payload_len, blocks, 8);
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += blocks[i].length;
  // The parsed blocks must not claim more bytes than the payload has. The trap turns a broken rule
  // into a crash the fuzzer can report.
  if (count > 0 && total > payload_len) __builtin_trap();
  return 0;
}
