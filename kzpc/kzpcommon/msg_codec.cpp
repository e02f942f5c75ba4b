/*
 * Turns a protobuf message into a length-checked frame and back, and renders messages as log text
 * with secrets masked. Encoding refuses an incomplete or oversized body, then writes head and body
 * side by side into one buffer. Decoding checks the frame's length against its head before it
 * looks up a body class by type number and parses into it. A successful pass in either direction
 * ends in a log line, whose dump comes from a printer cached per message type. That cache, behind
 * a mutex, and the one-time protobuf log hook are the state threads share.
 */
#include "kzpc/kzpcommon/msg_codec.h"

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "common/logging/message_logger.h"
#include "protoc_out/kzpgpb/kzp_c2c.pb.h"
#include "protoc_out/kzpgpb/kzp_c2cs.pb.h"
#include "protoc_out/kzpgpb/kzp_c2ds.pb.h"
#include "protoc_out/kzpgpb/kzp_c2gk.pb.h"
#include "protoc_out/kzpgpb/kzp_c2mcs.pb.h"
#include "protoc_out/kzpgpb/kzp_c2mrs.pb.h"
#include "protoc_out/kzpgpb/kzp_c2ps.pb.h"
#include "protoc_out/kzpgpb/kzp_s2gk.pb.h"

namespace pb = google::protobuf;

// A macro rather than a function, so that file, line and function name are those of the place that
// logs.
#define GPB_LOG() VKX::MessageLogger(__FILE__, __LINE__, __PRETTY_FUNCTION__, "kzpc_gpb")

namespace {

// ---- protobuf's own messages go to our log ----

void ProtobufLogHandler(pb::LogLevel level, const char* filename, int line, const std::string& message) {
  // Carries protobuf's own file and line, so the entry points at the place that complained and not
  // at this handler.
  VKX::MessageLogger logger(filename, line, "protobuf", "kzpc_gpb");
  switch (level) {
    case pb::LOGLEVEL_INFO:
      logger.info("%s", message.c_str());
      break;
    case pb::LOGLEVEL_WARNING:
      logger.warning("%s", message.c_str());
      break;
    // Errors and fatal messages both land here. For a fatal one protobuf still aborts or throws
    // after the handler returns.
    default:
      logger.error("%s", message.c_str());
      break;
  }
}

// The handler is global to the process, so call_once keeps two threads that build their first
// codec together from setting it at the same time. Both constructors call this before they touch a
// message.
void InstallProtobufLogHandler() {
  static std::once_flag once;
  std::call_once(once, [] { pb::SetLogHandler(&ProtobufLogHandler); });
}

// ---- decoder table: message type -> body class ----

template <class T>
pb::Message* Make() {
  // The caller owns the object. MsgDecoder keeps it in body_ and deletes it.
  return new T();
}

// Pairs a wire type number with a factory, so the table holds plain function pointers and no
// message is built until its type arrives.
struct BodyEntry {
  int type;
  pb::Message* (*make)();
};

// Searched by number in kzp_new_body, so the order of rows is free but a number must not appear
// twice: the first match would win. A type without a row fails to decode with
// ME_BODY_CONTENT_FAILED, while the encoder does not consult the table. The class must fit the
// number, because callers static_cast the decoded body on the strength of its type.
const BodyEntry kBodies[] = {
    // kzp_s2gk
    {0, Make<kzp::RegisterServerRequest>},
    {1, Make<kzp::RegisterServerResponse>},
    {2, Make<kzp::ServerHearbeatRequest>},
    {3, Make<kzp::ServerHearbeatResponse>},
    {16, Make<kzp::ReserveCallRequest>},
    {17, Make<kzp::ReserveCallResponse>},
    {18, Make<kzp::ReleaseCallRequest>},
    {19, Make<kzp::ReleaseCallResponse>},
    {20, Make<kzp::ReportCallList>},
    {32, Make<kzp::ReserveConfRequest>},
    {33, Make<kzp::ReserveConfResponse>},
    {34, Make<kzp::ReleaseConfRequest>},
    {35, Make<kzp::ReleaseConfResponse>},
    {36, Make<kzp::ReportConfList>},
    {37, Make<kzp::GkKickAttendeeRequest>},
    {38, Make<kzp::GkKickAttendeeResponse>},
    {39, Make<kzp::GkChangeUserRoleRequest>},
    {40, Make<kzp::GkChangeUserRoleResponse>},
    // kzp_c2cs
    {256, Make<kzp::SetupCallRequest>},
    {257, Make<kzp::SetupCallResponse>},
    {258, Make<kzp::DropCallRequest>},
    {259, Make<kzp::DropCallResponse>},
    {260, Make<kzp::ReportCallStatus>},
    {261, Make<kzp::NotifyCallStatus>},
    {262, Make<kzp::NotifyP2pAddr>},
    {263, Make<kzp::CallUserDefinedMessage>},
    // kzp_c2gk
    {1024, Make<kzp::ConfPingRequest>},
    {1025, Make<kzp::ConfPingResponse>},
    {1040, Make<kzp::CallPingRequest>},
    {1041, Make<kzp::CallPingResponse>},
    {1056, Make<kzp::GetRSRequest>},
    {1057, Make<kzp::GetRSResponse>},
    // kzp_c2c
    {1280, Make<kzp::NotifyJoinConfRequest>},
    {1281, Make<kzp::NotifyJoinConfResponse>},
    {1296, Make<kzp::NotifySetupCallRequest>},
    {1297, Make<kzp::NotifySetupCallResponse>},
    {1301, Make<kzp::AppInfoUpdateNotify>},
    // kzp_c2mcs
    {1536, Make<kzp::JoinConfRequest>},
    {1537, Make<kzp::JoinConfResponse>},
    {1538, Make<kzp::LeaveConfRequest>},
    {1539, Make<kzp::LeaveConfResponse>},
    {1540, Make<kzp::UpdateConfProperties>},
    {1541, Make<kzp::UpdateRosterProperties>},
    {1542, Make<kzp::UpdateRoster>},
    {1544, Make<kzp::DropConfRequest>},
    {1545, Make<kzp::DropConfResponse>},
    {1552, Make<kzp::CreateChannelRequest>},
    {1553, Make<kzp::CreateChannelResponse>},
    {1554, Make<kzp::DestroyChannelRequest>},
    {1555, Make<kzp::DestroyChannelResponse>},
    {1556, Make<kzp::JoinChannelRequest>},
    {1557, Make<kzp::JoinChannelResponse>},
    {1558, Make<kzp::LeaveChannelRequest>},
    {1559, Make<kzp::LeaveChannelResponse>},
    {1560, Make<kzp::UpdateChannelProperties>},
    {1562, Make<kzp::UpdateChannel>},
    {1568, Make<kzp::ReportConfStatus>},
    {1569, Make<kzp::NotifyConfMessage>},
    {1570, Make<kzp::ChangeUserRoleRequest>},
    {1571, Make<kzp::ChangeUserRoleResponse>},
    {1572, Make<kzp::KickAttendeeRequest>},
    {1573, Make<kzp::KickAttendeeResponse>},
    {1574, Make<kzp::UserDefinedMessage>},
    // kzp_c2mrs
    {1798, Make<kzp::ConnectionHeartbeat>},
    // kzp_c2ps
    {2304, Make<kzp::PsRegisterRequest>},
    {2305, Make<kzp::PsRegisterResponse>},
    {2320, Make<kzp::PsRelayRequest>},
    {2321, Make<kzp::PsRelayResponse>},
    // kzp_c2ds
    {2322, Make<kzp::StartProjectionRequest>},
    {2323, Make<kzp::StartProjectionResponse>},
    {2324, Make<kzp::StopProjectionRequest>},
    {2325, Make<kzp::ProjectionHeartBeat>},
    {2326, Make<kzp::StartProjectionRequestInNoStreamMode>},
    {2327, Make<kzp::NoStreamProjectionCommandRequest>},
    {2328, Make<kzp::NoStreamProjectionCommandResponse>},
    {2329, Make<kzp::StartConferenceRequest>},
    {2336, Make<kzp::StopConferenceRequest>},
    {2337, Make<kzp::ChangePeerRenderLayout>},
};

// Types the log names; every other value is "unknown" (1280, 1281 and 1301
// are decoded but not named).
const int kNamedTypes[] = {
    0,    1,    2,    3,    16,   17,   18,   19,   20,   32,   33,   34,   35,   36,   37,   38,
    39,   40,   256,  257,  258,  259,  260,  261,  262,  263,  768,  769,  1024, 1025, 1040, 1041,
    1056, 1057, 1296, 1297, 1536, 1537, 1538, 1539, 1540, 1541, 1542, 1544, 1545, 1552, 1553, 1554,
    1555, 1556, 1557, 1558, 1559, 1560, 1562, 1568, 1569, 1570, 1571, 1572, 1573, 1574, 1798, 2304,
    2305, 2320, 2321, 2322, 2323, 2324, 2325, 2326, 2327, 2328, 2329, 2336, 2337,
};

// ErrorCode values the log names; others are "UNKNOWN REASON".
bool ErrorCodeIsNamed(int code) { return (code >= 0 && code <= 18) || (code >= 20 && code <= 26) || code == 34 || code == 35; }

// ---- redacted dumps ----

// Fields whose values never reach the log: viewer links (they carry a view
// token), passwords, tokens, and the payload of presence-server relays.
bool IsSensitive(const pb::FieldDescriptor* field) {
  // The match is on the bare field name, whatever message holds it, so a new secret field is
  // masked only if its name fits one of the rules below.
  const std::string& name = field->name();
  if (name == "file_url" || name == "password") return true;
  // The length test must come first: for a shorter name, size() - 6 would wrap round and compare()
  // would throw. For "call_token", 10 characters, the comparison starts at offset 4.
  if (name.size() >= 6 && name.compare(name.size() - 6, 6, "_token") == 0) return true;
  // "content" is too general a name to mask everywhere, so it is tied to one .proto. The file name
  // is the path protoc was given, so compiling that file under another path would end the match.
  return name == "content" && field->file()->name() == "kzp_c2ps.proto";
}

// Replaces the value of one field by its length. Both the string and the bytes hook are
// overridden, since a masked field may be declared as either.
class RedactingPrinter : public pb::TextFormat::FastFieldValuePrinter {
 public:
  void PrintString(const std::string& val, pb::TextFormat::BaseTextGenerator* generator) const override {
    Redact(val, generator);
  }
  void PrintBytes(const std::string& val, pb::TextFormat::BaseTextGenerator* generator) const override {
    Redact(val, generator);
  }

 private:
  static void Redact(const std::string& val, pb::TextFormat::BaseTextGenerator* generator) {
    // Written without the quotes of a normal string value: a 7-byte content prints as content:
    // <redacted 7 bytes>.
    generator->PrintString("<redacted " + std::to_string(val.size()) + " bytes>");
  }
};

// Walks the message type, not a message, so the masks cover nested fields whether or not a given
// message sets them. Printers are registered per field descriptor, which is why the nested types
// have to be visited too.
void RegisterRedactions(pb::TextFormat::Printer* printer, const pb::Descriptor* type,
                        std::set<const pb::Descriptor*>* seen) {
  // A type already visited ends the descent. Without this a type that contains itself would
  // recurse without end.
  if (!seen->insert(type).second) return;
  for (int i = 0; i < type->field_count(); ++i) {
    const pb::FieldDescriptor* field = type->field(i);
    if (field->type() == pb::FieldDescriptor::TYPE_MESSAGE || field->type() == pb::FieldDescriptor::TYPE_GROUP) {
      RegisterRedactions(printer, field->message_type(), seen);
    } else if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING && IsSensitive(field)) {
      RedactingPrinter* p = new RedactingPrinter();
      // On success the printer takes ownership of p. On failure it does not, so p has to be freed
      // here.
      if (!printer->RegisterFieldValuePrinter(field, p)) delete p;
    }
  }
}

// Builds the masked printer for a type on first use and hands out the same one afterwards. The
// pointer stays valid once the lock is released, because entries are not erased and the printer
// itself lives on the heap.
const pb::TextFormat::Printer* PrinterFor(const pb::Descriptor* type) {
  static std::mutex mu;
  // Deliberately left undestroyed, so a thread that still logs while the process exits does not
  // meet a dead map.
  static std::map<const pb::Descriptor*, std::unique_ptr<pb::TextFormat::Printer>>* printers =
      new std::map<const pb::Descriptor*, std::unique_ptr<pb::TextFormat::Printer>>();
  std::lock_guard<std::mutex> lock(mu);
  // operator[] adds an empty slot for a new type, which the test below then fills while the lock
  // is held.
  std::unique_ptr<pb::TextFormat::Printer>& slot = (*printers)[type];
  if (!slot) {
    slot.reset(new pb::TextFormat::Printer());
    std::set<const pb::Descriptor*> seen;
    RegisterRedactions(slot.get(), type, &seen);
  }
  return slot.get();
}

// Keeps the first `limit` bytes of what is written to it and counts the
// rest without keeping it.
class BoundedText : public pb::io::ZeroCopyOutputStream {
 public:
  explicit BoundedText(size_t limit) : limit_(limit) {}

  // Lends out the tail of text_ while there is room, then the scratch buffer. With a limit of
  // 16,384, four full calls of 4,096 bytes fill text_ and the fifth gets scratch. A limit of 0
  // uses scratch from the start.
  bool Next(void** data, int* size) override {
    if (text_.size() < limit_) {
      const size_t old = text_.size();
      const size_t grow = std::min(limit_ - old, sizeof(scratch_));
      // This may move the string's storage. That is allowed, because a stream's earlier buffer is
      // no longer valid once Next is called again.
      text_.resize(old + grow);
      *data = &text_[old];
      *size = static_cast<int>(grow);
      // BackUp needs to know which buffer the latest call lent out, as only bytes in text_ have to
      // be trimmed.
      in_text_ = true;
    } else {
      *data = scratch_;
      *size = static_cast<int>(sizeof(scratch_));
      in_text_ = false;
    }
    total_ += *size;
    // Succeeds past the limit as well. Returning false would stop the printer, and the number of
    // bytes left out could not be counted.
    return true;
  }
  // Takes back the unused end of the latest buffer. If Next lent 4,096 bytes and 100 were written,
  // BackUp(3996) leaves both the text and the total at 100; without it the dump would end in zero
  // bytes.
  void BackUp(int count) override {
    total_ -= count;
    if (in_text_) text_.resize(text_.size() - static_cast<size_t>(count));
  }
  int64_t ByteCount() const override { return total_; }

  const std::string& text() const { return text_; }
  // Zero when everything fitted. For 20,000 bytes printed under a limit of 16,384 it is 3,616.
  int64_t left_out() const { return total_ - static_cast<int64_t>(text_.size()); }

 private:
  const size_t limit_;
  std::string text_;
  int64_t total_ = 0;
  bool in_text_ = false;
  // Overwritten again and again once the limit is reached; its content is not read back.
  char scratch_[4096];
};

}  // namespace

// ---- text helpers ----

std::string kzp_redacted_text(const pb::Message& msg) {
  std::string text;
  PrinterFor(msg.GetDescriptor())->PrintToString(msg, &text);
  return text;
}

std::string kzptype2str(int type) {
  const char* name = "unknown";
  for (int named : kNamedTypes) {
    if (named == type) {
      // The generated function returns a reference to a static string, so the pointer is still
      // good after the loop.
      name = kzp::MsgType_Name(static_cast<kzp::MsgType>(type)).c_str();
      break;
    }
  }
  return std::string(name) + "(" + std::to_string(type) + ")";
}

std::string kzphead2str(const kzp::KzpHead& head) {
  return kzptype2str(static_cast<int>(head.msg_type())) + " [size=" + std::to_string(head.msg_size()) + "]";
}

std::string kzpmsgdump(const kzp::KzpHead& head, const pb::Message* body) {
  std::string out = "\nhead=>size:" + std::to_string(head.msg_size()) +
                    " type:" + kzptype2str(static_cast<int>(head.msg_type())) + "\nbody=>";
  // A null body leaves the text after "body=>" empty.
  if (body != nullptr) out += kzp_redacted_text(*body);
  return out;
}

std::string kzpmsgdump(const kzp::KzpHead& head, const pb::Message* body, size_t max_body_text) {
  std::string out = "\nhead=>size:" + std::to_string(head.msg_size()) +
                    " type:" + kzptype2str(static_cast<int>(head.msg_type())) + "\nbody=>";
  if (body == nullptr) return out;
  BoundedText text(max_body_text);
  // The limit bounds the memory kept, not the work: the printer still walks the whole message.
  // Print gives back its unused buffer before it returns, so the text and the count are final on
  // the next line.
  PrinterFor(body->GetDescriptor())->Print(*body, &text);
  out += text.text();
  if (text.left_out() > 0) out += "\n... [dump cut: " + std::to_string(text.left_out()) + " more bytes left out]\n";
  return out;
}

std::string msg_error_to_str(EMsgError result) {
  const char* name = "unknown";
  switch (result) {
    case ME_HEAD_LEN_INVALID:
      name = "ME_HEAD_LEN_INVALID";
      break;
    case ME_BODY_LEN_INVALID:
      name = "ME_BODY_LEN_INVALID";
      break;
    case ME_HEAD_CONTENT_FAILED:
      name = "ME_HEAD_CONTENT_FAILED";
      break;
    case ME_BODY_CONTENT_FAILED:
      name = "ME_BODY_CONTENT_FAILED";
      break;
    // ME_OK ends up here too and gives "[error=unknown(0)]". The number is kept so an unexpected
    // value can still be read from the log.
    default:
      break;
  }
  return std::string("[error=") + name + "(" + std::to_string(static_cast<int>(result)) + ")]";
}

std::string kzp_error_code_to_string(kzp::ErrorCode code) {
  // Guards the name lookup: 18 has a name, 19 falls into the gap between the ranges.
  if (!ErrorCodeIsNamed(static_cast<int>(code))) return "UNKNOWN REASON";
  return kzp::ErrorCode_Name(code);
}

std::string KzpAddr2String(const kzp::Address* address) {
  if (address == nullptr) return std::string();
  return address->host() + ":" + std::to_string(address->port());
}

pb::Message* kzp_new_body(int msg_type) {
  for (const BodyEntry& entry : kBodies) {
    if (entry.type == msg_type) return entry.make();
  }
  return nullptr;
}

// ---- encoder ----

MsgEncoder::MsgEncoder(int msg_type, pb::Message* msg) : body_(msg) {
  InstallProtobufLogHandler();
  // Must precede encode(), which fills in the size alone and reads the type for its log line.
  head_.set_msg_type(static_cast<uint32_t>(msg_type));
  result_ = encode();
}

// Every failing path leaves frame_len_ at 0. The outcome is returned, and it is the constructor
// that stores it in result_.
EMsgError MsgEncoder::encode() {
  frame_len_ = 0;
  if (body_ == nullptr) {
    GPB_LOG().error("msg is NULL");
    return ME_BODY_CONTENT_FAILED;
  }
  // protobuf aborts when serialising a message with a missing required field:
  // refuse it as a body error instead.
  if (!body_->IsInitialized()) {
    GPB_LOG().error(" error SerializeToArray ");
    GPB_LOG().error("missing required fields: %s", body_->InitializationErrorString().c_str());
    return ME_BODY_CONTENT_FAILED;
  }
  // Needed before anything is written, because the head carries the body's size and comes first in
  // the frame.
  size_t size = body_->ByteSizeLong();
  head_.set_msg_size(static_cast<uint32_t>(size));
  // The head takes ten bytes whatever its values: two fields of one tag byte and four fixed bytes.
  // That is what lets the body start at a constant offset.
  if (!head_.SerializeToArray(buf_, kKzpFrameBufferLen)) {
    GPB_LOG().error(" error head SerializeToArray ");
    return ME_HEAD_CONTENT_FAILED;
  }
  frame_len_ = kKzpHeadLen;
  // The size is tested before the body is written, so an oversized message leaves no partial body.
  // A body of 65,513 bytes just fits and makes a frame of 65,523.
  if (size > static_cast<size_t>(kKzpMaxEncodedBody) ||
      !body_->SerializeToArray(buf_ + kKzpHeadLen, kKzpMaxEncodedBody)) {
    frame_len_ = 0;
    GPB_LOG().error(" error SerializeToArray ");
    return ME_BODY_CONTENT_FAILED;
  }
  frame_len_ += static_cast<int>(size);
  // The dump is an argument, so it is built in full before the logger decides what to do with the
  // line.
  GPB_LOG().info("send kzp_msg type: %s, =>%s", kzptype2str(static_cast<int>(head_.msg_type())).c_str(),
                 kzpmsgdump(head_, body_).c_str());
  return ME_OK;
}

// ---- decoder ----

MsgDecoder::MsgDecoder(const char* frame, size_t len) {
  InstallProtobufLogHandler();
  // Nine bytes or fewer cannot hold a head. This path returns without a log line.
  if (frame == nullptr || len <= static_cast<size_t>(kKzpHeadLen - 1)) {
    result_ = ME_HEAD_LEN_INVALID;
    return;
  }
  bool head_ok = head_.ParseFromString(std::string(frame, kKzpHeadLen));
  // The frame must be exactly head plus body, so a caller reading a stream has to cut it first.
  // The 32-bit sum can wrap for a huge msg_size, but then it lies between 0 and 9, while len is at
  // least 10 here, so it cannot match.
  if (!head_ok || len != static_cast<uint32_t>(head_.msg_size() + kKzpHeadLen)) {
    GPB_LOG().error("BODY_LEN_INVALID decoder error, msg_size:%d,buf_len:%d", static_cast<int>(head_.msg_size()),
                    static_cast<int>(len));
    result_ = ME_BODY_LEN_INVALID;
    return;
  }
  result_ = parse_body(frame + kKzpHeadLen, len - kKzpHeadLen);
}

// body_ is still null after an early failure, and deleting null does nothing.
MsgDecoder::~MsgDecoder() { delete body_; }

// Chooses the class by the type in head_, which therefore has to be set first. As with encode(),
// the outcome is returned and the constructor stores it.
EMsgError MsgDecoder::parse_body(const char* body, size_t len) {
  int type = static_cast<int>(head_.msg_type());
  // Frees the body of an earlier call, so pointers obtained from body() before are dead after
  // this.
  delete body_;
  body_ = kzp_new_body(type);
  // Returns without logging: an unlisted type leaves body() null.
  if (body_ == nullptr) return ME_BODY_CONTENT_FAILED;
  // Also fails when a required field is missing. body_ then stays non-null and partly filled, so
  // callers must test result() and not body().
  if (!body_->ParseFromString(std::string(body, len))) {
    GPB_LOG().error("msg decoder error,msg_type:%d", type);
    return ME_BODY_CONTENT_FAILED;
  }
  // The dump is built only for a line the repeat limit lets through; a line
  // it leaves out is still handed on, without the dump, to be counted.
  const VKX::MessageLogger logger = GPB_LOG();
  // The same logger object answers admits() and writes the line, so both concern one source line.
  const std::string dump =
      logger.admits(VKX::VkInfoMsg) ? kzpmsgdump(head_, body_, kMaxReceivedDumpBytes) : std::string();
  logger.info("recv kzp_msg type: %s, =>%s", kzptype2str(type).c_str(), dump.c_str());
  return ME_OK;
}

void test_gpb() {
  kzp::ServerHearbeatRequest req;
  req.set_server_id("dddd");
  req.set_server_type(static_cast<kzp::ServerType>(2));
  // The 2 has to be the number that kBodies pairs with ServerHearbeatRequest, since the decoded
  // body is cast to that class below without a check.
  MsgEncoder encoder(2, &req);
  printf("%s", encoder.result() == ME_OK ? "encode ok" : "encode failed");
  // After a failed encode the length is 0, so the decoder reports ME_HEAD_LEN_INVALID and "decode
  // failed" is printed.
  MsgDecoder decoder(encoder.frame(), static_cast<size_t>(encoder.frame_len()));
  if (decoder.result() == ME_OK) {
    printf("decode ok");
    const kzp::ServerHearbeatRequest* got = static_cast<const kzp::ServerHearbeatRequest*>(decoder.body());
    printf("id=%s type=%d\n", got->server_id().c_str(), static_cast<int>(got->server_type()));
  } else {
    printf("decode failed");
  }
}
