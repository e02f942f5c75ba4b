#include "app/packed_body/body_unpacker.h"

namespace {

// Whether the `size` bytes at `data` begin a gzip member (its magic bytes).
bool StartsGzipMember(const Bytef* data, uInt size) { return size >= 2 && data[0] == 0x1f && data[1] == 0x8b; }

// What inflate() sets in data_type on every return: the stream's last block
// is being decoded (64), and it returned right after an end-of-block code
// (128). Both: the last block has ended.
constexpr int kInLastBlock = 64;
constexpr int kAtBlockEnd = 128;

}  // namespace

bool BodyUnpacker::Unpacks(const QByteArray& content_encoding) {
  const QByteArray coding = content_encoding.trimmed().toLower();
  return coding == "gzip" || coding == "x-gzip" || coding == "deflate";
}

BodyUnpacker::BodyUnpacker() { startInflate(MAX_WBITS + 32); }

BodyUnpacker::~BodyUnpacker() {
  if (inflating_) inflateEnd(&inflate_);
}

bool BodyUnpacker::startInflate(int window_bits) {
  if (inflating_) inflateEnd(&inflate_);
  inflate_ = z_stream();
  gzip_head_ = gz_header();
  inflater_full_ = false;
  deflate_ended_ = false;
  inflating_ = inflateInit2(&inflate_, window_bits) == Z_OK;
  if (inflating_ && window_bits > MAX_WBITS) inflateGetHeader(&inflate_, &gzip_head_);
  if (!inflating_) failed_ = true;
  return inflating_;
}

bool BodyUnpacker::wantsInput() const { return failed_ || (inflate_.avail_in == 0 && !inflater_full_); }

void BodyUnpacker::give(const QByteArray& packed) {
  if (failed_ || packed.isEmpty()) return;
  any_input_ = true;
  packed_ = packed;
  if (lead_open_) {
    lead_ += packed;
    if (lead_.size() > kLeadBytes) {
      lead_open_ = false;
      lead_.clear();
    }
  }
  if (magic_split_) {
    magic_split_ = false;
    packed_.prepend('\x1f');
  }
  inflate_.next_in = reinterpret_cast<Bytef*>(packed_.data());
  inflate_.avail_in = static_cast<uInt>(packed_.size());
}

bool BodyUnpacker::step(int max_bytes, QByteArray* out) {
  out->clear();
  if (failed_) return false;
  if (inflate_.avail_in == 0 && !inflater_full_) return true;
  if (stream_ended_) {
    // A member's start is told by both magic bytes: a piece that ends after
    // the first waits for the next one (at the body's end, that byte alone
    // follows the member and is dropped).
    if (gzip_head_.done == 1 && inflate_.avail_in == 1 && inflate_.next_in[0] == 0x1f) {
      magic_split_ = true;
      inflate_.avail_in = 0;
      return true;
    }
    const bool member = gzip_head_.done == 1 && StartsGzipMember(inflate_.next_in, inflate_.avail_in);
    if (!member || inflateReset(&inflate_) != Z_OK) {
      inflate_.avail_in = 0;
      return true;
    }
    gzip_head_ = gz_header();
    inflateGetHeader(&inflate_, &gzip_head_);
    stream_ended_ = false;
    deflate_ended_ = false;
  }
  out->resize(max_bytes);
  inflate_.next_out = reinterpret_cast<Bytef*>(out->data());
  inflate_.avail_out = static_cast<uInt>(max_bytes);
  const uInt in_before = inflate_.avail_in;
  // Z_BLOCK stops at each block's end, where data_type tells whether the
  // stream's last block has just ended.
  const int result = inflate(&inflate_, Z_BLOCK);
  const int made = max_bytes - static_cast<int>(inflate_.avail_out);
  out->resize(made);
  inflater_full_ = result == Z_OK && inflate_.avail_out == 0;
  if ((inflate_.data_type & (kInLastBlock | kAtBlockEnd)) == (kInLastBlock | kAtBlockEnd)) deflate_ended_ = true;
  if (in_before == 0 && made == 0 && result == Z_BUF_ERROR) {
    // Called for what a full output might have left behind, and nothing
    // was: the next step takes more packed bytes.
    return true;
  }
  if (result == Z_DATA_ERROR && !raw_ && lead_open_ && made == 0) {
    // Neither gzip nor zlib: read the body again from its start as raw
    // deflate.
    if (!startInflate(-MAX_WBITS)) return false;
    raw_ = true;
    packed_ = lead_;
    lead_.clear();
    lead_open_ = false;
    inflate_.next_in = reinterpret_cast<Bytef*>(packed_.data());
    inflate_.avail_in = static_cast<uInt>(packed_.size());
    return true;
  }
  const bool stuck = result == Z_BUF_ERROR && made == 0 && inflate_.avail_in == in_before;
  if ((result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) || stuck) {
    out->clear();
    inflate_.avail_in = 0;
    inflater_full_ = false;
    failed_ = true;
    return false;
  }
  if (made > 0 && lead_open_) {
    lead_open_ = false;
    lead_.clear();
  }
  stream_ended_ = result == Z_STREAM_END;
  return true;
}

bool BodyUnpacker::whole() const {
  if (failed_) return false;
  if (!any_input_ || stream_ended_) return true;
  // Raw deflate ends with its last block (inflate() tells the stream's end
  // only when called once more); a gzip member may be cut in its trailer
  // only (see the header). A zlib stream needs its check.
  return deflate_ended_ && (raw_ || gzip_head_.done == 1);
}
