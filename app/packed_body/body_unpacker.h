// Unpacks an HTTP body sent packed ("Content-Encoding" gzip, x-gzip or
// deflate) step by step, so that whoever reads it can count and bound what it
// unpacks before holding more. The packing is told by the body's bytes, as
// the network would have: gzip or zlib by their first bytes, else raw deflate
// (some servers send raw deflate under either label). gzip members may follow
// one another; bytes after the end of any other stream are not body.
//
// A body is whole only once its stream has reached its end marker (the end
// of the last gzip member or of the zlib stream; for raw deflate, the end of
// its last block, which the stream marks), or when no packed byte came at
// all: a body cut short by the transport is a failure to its reader. The one
// looseness kept: a gzip member whose deflate data has ended (its last block
// decoded, every byte of the body there) but whose 8-byte trailer (CRC-32
// and length, a check only) is missing or cut counts as whole. Web browsers
// have long taken such members, as servers and proxies that stream gzip and
// close early have sent them; a trailer that is present must still match.
//
// Bounds: each step makes at most the unpacked bytes it is asked for, and
// the packed bytes held are at most one piece given plus, until the first
// unpacked byte, the body's first kLeadBytes (kept to read the body again as
// raw deflate). Not thread-safe: one reader at a time; no Qt object.
#ifndef APP_PACKED_BODY_BODY_UNPACKER_H_
#define APP_PACKED_BODY_BODY_UNPACKER_H_

#include <zlib.h>

#include <QByteArray>

class BodyUnpacker {
 public:
  // The body's first bytes kept for a second reading as raw deflate.
  static constexpr int kLeadBytes = 64 << 10;

  // Whether a Content-Encoding value (trimmed, any case) names a packing
  // this unpacks.
  static bool Unpacks(const QByteArray& content_encoding);

  BodyUnpacker();
  ~BodyUnpacker();
  BodyUnpacker(const BodyUnpacker&) = delete;
  BodyUnpacker& operator=(const BodyUnpacker&) = delete;

  // Whether every packed byte given so far is unpacked and handed out:
  // only then may more be given, or the end of the body be judged.
  bool wantsInput() const;
  // The next packed piece of the body. Only when wantsInput().
  void give(const QByteArray& packed);
  // Unpacks at most `max_bytes` (at least 1) of what was given into `out`
  // (replaced; empty when nothing came of this step). False once the body
  // cannot be unpacked; it stays so.
  [[nodiscard]] bool step(int max_bytes, QByteArray* out);
  // At the end of the body (wantsInput() true): whether the stream reached
  // its end marker, or no packed byte came.
  bool whole() const;

 private:
  bool startInflate(int window_bits);

  z_stream inflate_{};
  gz_header gzip_head_{};  // done == 1 once a gzip header is read
  bool inflating_ = false;
  bool raw_ = false;            // reading the body as raw deflate
  bool failed_ = false;
  bool any_input_ = false;      // a packed byte came
  bool stream_ended_ = false;   // inflate_ reached the end of a stream
  // The current stream's last deflate block has been decoded (what may
  // follow is the stream's trailer).
  bool deflate_ended_ = false;
  // inflate_'s last call filled its output, so it may hold unpacked bytes it
  // has not given yet: it is called again before more input or the end.
  bool inflater_full_ = false;
  // After the end of a gzip member, the last piece ended with the first of a
  // gzip member's magic bytes: the next piece tells whether one follows.
  bool magic_split_ = false;
  QByteArray packed_;  // inflate_'s input
  // The body's packed bytes while none has unpacked yet; closed after the
  // first output or kLeadBytes of input.
  QByteArray lead_;
  bool lead_open_ = true;
};

#endif  // APP_PACKED_BODY_BODY_UNPACKER_H_
