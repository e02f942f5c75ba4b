// Feeds arbitrary bytes, cut into blocks, through the packet parser and checks
// that every delivered frame is as long as its head says and lies inside what
// was pushed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kzpc/kzpcommon/packet_parser.h"

namespace {

class CheckingSink : public PacketParserSink {
 public:
  void on_recv_packet(char* data, size_t len) override {
    if (len < 10) abort();
    uint32_t body = static_cast<uint32_t>(static_cast<unsigned char>(data[6])) |
                    (static_cast<uint32_t>(static_cast<unsigned char>(data[7])) << 8) |
                    (static_cast<uint32_t>(static_cast<unsigned char>(data[8])) << 16) |
                    (static_cast<uint32_t>(static_cast<unsigned char>(data[9])) << 24);
    if (body + 10 != len) abort();
    delivered += len;
  }
  void on_pars_error(int code) override {
    if (code != -1) abort();
  }
  size_t delivered = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static char silence[1 << 12];
  setvbuf(stdout, silence, _IOFBF, sizeof(silence));  // "pkt_len is invalid" lines
  CheckingSink sink;
  PacketParser parser(&sink);
  // The first byte picks the block size, so frames straddle blocks.
  size_t block = 1 + data[0] * 257u;
  size_t pushed = 0;
  for (size_t at = 1; at < size; at += block) {
    size_t n = size - at < block ? size - at : block;
    pushed += n;
    if (parser.PushData(reinterpret_cast<const char*>(data + at), n) != 0) break;
  }
  if (sink.delivered > pushed) abort();
  return 0;
}
