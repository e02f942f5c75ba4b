// Frame codec of the signalling client: a frame is the 10-byte protobuf
// encoding of kzp::KzpHead {msg_type, msg_size} followed by the body message.
//
// MsgEncoder and MsgDecoder do all their work in the constructor and keep the
// result; neither is reused. Callers keep them on the stack (the encoder
// holds its 65,523-byte frame buffer). The decoder owns the body it builds;
// the body lives as long as the decoder. No shared state: any thread may use
// them.
//
// Every frame sent or received is logged ("send kzp_msg ..." /
// "recv kzp_msg ...", category "kzpc_gpb") with the whole text dump of the
// body, in which only viewer links, passwords, tokens and relay contents are
// redacted (shown as their length).
#ifndef KZPC_KZPCOMMON_MSG_CODEC_H_
#define KZPC_KZPCOMMON_MSG_CODEC_H_

#include <google/protobuf/message.h>

#include <cstddef>
#include <string>

#include "kzpc/kzpcommon/frame_head.h"
#include "protoc_out/kzpgpb/kzp_base.pb.h"
#include "protoc_out/kzpgpb/kzp_error_code.pb.h"

enum EMsgError {
  ME_OK = 0,
  ME_HEAD_LEN_INVALID = 1,
  ME_BODY_LEN_INVALID = 2,
  ME_HEAD_CONTENT_FAILED = 3,
  ME_BODY_CONTENT_FAILED = 4,
};

constexpr int kKzpMaxEncodedBody = kKzpFrameBufferLen - kKzpHeadLen;  // 65,513

class MsgEncoder {
 public:
  // `msg` is not owned and is read only during construction.
  MsgEncoder(int msg_type, google::protobuf::Message* msg);
  MsgEncoder(const MsgEncoder&) = delete;
  MsgEncoder& operator=(const MsgEncoder&) = delete;

  EMsgError encode();
  EMsgError result() const { return result_; }
  // Valid only when result() is 0.
  const char* frame() const { return buf_; }
  int frame_len() const { return frame_len_; }
  const kzp::KzpHead& head() const { return head_; }

 private:
  EMsgError result_ = ME_OK;
  kzp::KzpHead head_;
  google::protobuf::Message* body_;
  char buf_[kKzpFrameBufferLen];
  int frame_len_ = 0;
};

class MsgDecoder {
 public:
  MsgDecoder(const char* frame, size_t len);
  ~MsgDecoder();
  MsgDecoder(const MsgDecoder&) = delete;
  MsgDecoder& operator=(const MsgDecoder&) = delete;

  EMsgError parse_body(const char* body, size_t len);
  EMsgError result() const { return result_; }
  const kzp::KzpHead& head() const { return head_; }
  kzp::KzpHead* mutable_head() { return &head_; }
  // Null until a body class was chosen; owned by the decoder.
  google::protobuf::Message* body() const { return body_; }

 private:
  EMsgError result_ = ME_OK;
  kzp::KzpHead head_;
  google::protobuf::Message* body_ = nullptr;
};

// A new default body object for msg_type, or null when the decoder has no
// class for it.
google::protobuf::Message* kzp_new_body(int msg_type);

std::string kzptype2str(int type);
std::string kzphead2str(const kzp::KzpHead& head);
std::string kzpmsgdump(const kzp::KzpHead& head, const google::protobuf::Message* body);
// The same with the body's text cut after max_body_text bytes, followed by a
// line saying how many bytes were left out.
std::string kzpmsgdump(const kzp::KzpHead& head, const google::protobuf::Message* body, size_t max_body_text);
// The bound of a received frame's dump in the log. A real box's messages
// print in a few hundred bytes; only a crafted frame (deeply nested unknown
// groups, thousands of unknown fields) comes near it, and its text can be a
// hundred times its 64 KB, so the log would grow by megabytes per frame.
constexpr size_t kMaxReceivedDumpBytes = 16 * 1024;
// The whole text form of msg with sensitive fields redacted.
std::string kzp_redacted_text(const google::protobuf::Message& msg);
std::string msg_error_to_str(EMsgError result);
std::string kzp_error_code_to_string(kzp::ErrorCode code);
std::string KzpAddr2String(const kzp::Address* address);
// Self-test printing to standard output.
void test_gpb();

#endif  // KZPC_KZPCOMMON_MSG_CODEC_H_
