/*
 * Checks the frame codec from the outside: exact wire bytes, result codes, size limits, the type
 * tables, masking in the log and the bound on received dumps. Most cases build a message or a raw
 * frame, run an encoder or decoder while standard error is captured, and compare both the result
 * and the logged text. Frames the encoder would refuse are put together by hand from a head and
 * raw body bytes. The last tests feed a frame whose text form is far larger than its bytes, and
 * count allocations to show that a suppressed log line costs no dump.
 */
#include "kzpc/kzpcommon/msg_codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>
#include <set>
#include <string>

#include "protoc_out/kzpgpb/kzp_c2ds.pb.h"
#include "protoc_out/kzpgpb/kzp_c2ps.pb.h"
#include "protoc_out/kzpgpb/kzp_s2gk.pb.h"
#include "common/logging/message_logger.h"
#include "common/logging/repeat_limiter.h"
#include "testing/alloc_counter/alloc_counter.h"
#include "testing/hex/hex.h"
#include "testing/log_lines/log_lines.h"

namespace {

using testing_hex::Hex;

// Writes a head byte by byte, independent of the encoder, so tests can pair any type and size with
// any body. 0x0D and 0x15 are the tags of fields 1 and 2 as fixed 32-bit values, and the numbers
// follow lowest byte first: Head(2325, 10) is 0d 15 09 00 00 15 0a 00 00 00.
std::string Head(uint32_t type, uint32_t size) {
  std::string f(10, '\0');
  f[0] = 0x0D;
  f[5] = 0x15;
  for (int i = 0; i < 4; ++i) {
    f[1 + i] = static_cast<char>((type >> (8 * i)) & 0xFF);
    f[6 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  }
  return f;
}

// Runs fn with standard error captured and returns what was logged.
template <class Fn>
std::string Logged(Fn fn) {
  // Google Test allows one capture of a stream at a time, so calls to Logged must not be nested,
  // and fn has to return normally for the capture to end.
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

TEST(MsgCodecTest, HeartbeatGoldenBytesAndRoundTrip) {
  kzp::ProjectionHeartBeat hb;
  hb.set_self_ip("10.0.0.2");
  // Held by pointer because the encoder is built inside the lambda, is used after it and cannot be
  // copied.
  std::unique_ptr<MsgEncoder> enc;
  std::string log = Logged([&] { enc.reset(new MsgEncoder(2325, &hb)); });
  ASSERT_EQ(ME_OK, enc->result());
  // 0x0915 is 2325 and 0x0a is the body size of 10: one tag byte, one length byte and the eight
  // characters of the address.
  EXPECT_EQ("0d 15 09 00 00 15 0a 00 00 00 0a 08 31 30 2e 30 2e 30 2e 32", Hex(enc->frame(), enc->frame_len()));
  EXPECT_NE(std::string::npos,
            log.find("send kzp_msg type: DS_HEART_BEAT(2325), =>\nhead=>size:10 type:DS_HEART_BEAT(2325)\nbody=>"
                     "self_ip: \"10.0.0.2\"\n"))
      << log;
  EXPECT_NE(std::string::npos, log.find("[kzpc_gpb ")) << log;

  std::unique_ptr<MsgDecoder> dec;
  log = Logged([&] { dec.reset(new MsgDecoder(enc->frame(), static_cast<size_t>(enc->frame_len()))); });
  ASSERT_EQ(ME_OK, dec->result());
  EXPECT_EQ(2325u, dec->head().msg_type());
  // The cast relies on the table pairing 2325 with ProjectionHeartBeat.
  EXPECT_EQ("10.0.0.2", static_cast<kzp::ProjectionHeartBeat*>(dec->body())->self_ip());
  EXPECT_NE(std::string::npos, log.find("recv kzp_msg type: DS_HEART_BEAT(2325), =>")) << log;
}

// The head the encoder writes is the one the stream parser reads: one
// definition of its layout serves both.
TEST(MsgCodecTest, EncodedHeadsReadBackThroughTheFrameHeadReaders) {
  struct Case {
    int type;
    size_t ip_length;
  } cases[] = {{2325, 0}, {2325, 8}, {0x01020304, 300}, {7, 70000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " with " << c.ip_length << " bytes");
    kzp::ProjectionHeartBeat hb;
    hb.set_self_ip(std::string(c.ip_length, '1'));
    std::unique_ptr<MsgEncoder> enc;
    // The log text is of no interest here; the call just keeps it out of the test output.
    Logged([&] { enc.reset(new MsgEncoder(c.type, &hb)); });
    if (c.ip_length > static_cast<size_t>(kKzpMaxEncodedBody)) {
      EXPECT_EQ(ME_BODY_CONTENT_FAILED, enc->result());
      continue;
    }
    ASSERT_EQ(ME_OK, enc->result());
    ASSERT_GE(enc->frame_len(), kKzpHeadLen);
    const unsigned char* head = reinterpret_cast<const unsigned char*>(enc->frame());
    EXPECT_EQ(static_cast<uint32_t>(c.type), KzpHeadMsgType(head));
    // The size read from the raw bytes must equal what really follows the head, and on the next
    // line what the encoder's own head object says.
    EXPECT_EQ(static_cast<uint32_t>(enc->frame_len() - kKzpHeadLen), KzpHeadBodyLen(head));
    EXPECT_EQ(enc->head().msg_size(), KzpHeadBodyLen(head));
  }
}

TEST(MsgCodecTest, DecoderResults) {
  kzp::ProjectionHeartBeat hb;
  hb.set_self_ip("10.0.0.2");
  MsgEncoder enc(2325, &hb);
  std::string good(enc.frame(), static_cast<size_t>(enc.frame_len()));
  std::string swapped = good;  // msg_size field first: still a valid head
  // The explicit length of 10 is needed because the literal contains zero bytes, at which a plain
  // C string would end.
  swapped.replace(0, 10, std::string("\x15\x0a\x00\x00\x00\x0d\x15\x09\x00\x00", 10));
  std::string no_code;  // StartProjectionResponse without its required code
  {
    kzp::StartProjectionResponse r;
    r.set_self_ip("10.0.0.2");
    // Partial serialisation is used because the normal call rejects a message with a missing
    // required field, and so does MsgEncoder.
    no_code = Head(2323, static_cast<uint32_t>(r.ByteSizeLong())) + r.SerializePartialAsString();
  }
  struct Case {
    const char* name;
    std::string frame;
    EMsgError result;
    const char* log;  // expected fragment, or "" for no line at all
  } cases[] = {
      {"good", good, ME_OK, "recv kzp_msg"},
      {"nine bytes", good.substr(0, 9), ME_HEAD_LEN_INVALID, ""},
      {"one extra byte", good + "x", ME_BODY_LEN_INVALID, "BODY_LEN_INVALID decoder error, msg_size:10,buf_len:21"},
      {"short body", good.substr(0, 15), ME_BODY_LEN_INVALID, "msg_size:10,buf_len:15"},
      {"head garbage", std::string(10, '\xff') + "abc", ME_BODY_LEN_INVALID, "BODY_LEN_INVALID"},
      {"swapped head", swapped, ME_OK, "recv kzp_msg"},
      {"empty stop conference", Head(2336, 0), ME_OK, "STOP_CONFERENCE_REQUEST(2336)"},
      {"type 768 has no body class", Head(768, 0), ME_BODY_CONTENT_FAILED, ""},
      {"type 1298 has no body class", Head(1298, 0), ME_BODY_CONTENT_FAILED, ""},
      {"missing required", no_code, ME_BODY_CONTENT_FAILED, "msg decoder error,msg_type:2323"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EMsgError result = ME_OK;
    // The decoder is a temporary, so its result is copied out before it is destroyed at the end of
    // the statement.
    std::string log = Logged([&] { result = MsgDecoder(c.frame.data(), c.frame.size()).result(); });
    EXPECT_EQ(c.result, result);
    // An empty fragment needs its own branch: find("") succeeds in any text, whereas here nothing
    // at all may have been logged.
    if (*c.log == '\0') {
      EXPECT_EQ("", log);
    } else {
      EXPECT_NE(std::string::npos, log.find(c.log)) << log;
    }
  }
}

TEST(MsgCodecTest, ProtobufComplaintsReachOurLog) {
  kzp::StartProjectionResponse r;
  r.set_self_ip("x");
  std::string frame = Head(2323, static_cast<uint32_t>(r.ByteSizeLong())) + r.SerializePartialAsString();
  std::string log = Logged([&] { MsgDecoder dec(frame.data(), frame.size()); });
  // The decoder's own error line gives just the type number. The name of the missing field comes
  // from protobuf, whose message reaches standard error through the installed handler.
  EXPECT_NE(std::string::npos, log.find("missing required fields: code")) << log;
  EXPECT_NE(std::string::npos, log.find("ERR[kzpc_gpb")) << log;
}

TEST(MsgCodecTest, EncoderLimitsAndFailures) {
  kzp::ProjectionHeartBeat big;
  big.set_self_ip(std::string(65509, 'a'));  // 1 tag + 3 length bytes + 65,509
  // The length takes three bytes because 65,509 is above 16,383, the most that two varint bytes
  // can hold. The body is then exactly the largest one allowed.
  ASSERT_EQ(65513u, big.ByteSizeLong());
  std::string log = Logged([&] {
    MsgEncoder enc(2325, &big);
    EXPECT_EQ(ME_OK, enc.result());
    // 65,513 bytes of body plus the ten-byte head, which fills the frame buffer completely.
    EXPECT_EQ(65523, enc.frame_len());
  });
  // One character more makes a body of 65,514 bytes, the smallest size that must be refused.
  big.set_self_ip(std::string(65510, 'a'));
  log = Logged([&] {
    MsgEncoder enc(2325, &big);
    EXPECT_EQ(ME_BODY_CONTENT_FAILED, enc.result());
    // A refused body must also leave the length at 0, so that a caller going by the length alone
    // has nothing to send.
    EXPECT_EQ(0, enc.frame_len());
  });
  EXPECT_NE(std::string::npos, log.find(" error SerializeToArray ")) << log;

  kzp::StartProjectionRequest missing;  // self_ip and self_port unset
  log = Logged([&] {
    MsgEncoder enc(2322, &missing);
    EXPECT_EQ(ME_BODY_CONTENT_FAILED, enc.result());
    EXPECT_EQ(0, enc.frame_len());
  });
  EXPECT_NE(std::string::npos, log.find("missing required fields: self_ip, self_port")) << log;

  log = Logged([&] { EXPECT_EQ(ME_BODY_CONTENT_FAILED, MsgEncoder(2325, nullptr).result()); });
  EXPECT_NE(std::string::npos, log.find("msg is NULL")) << log;
}

TEST(MsgCodecTest, DecoderTableCoversExactlyTheListedTypes) {
  // The enumerators that have no row in the decoder table. These 14 and the 78 with a body class
  // make up the 92 values of the enum.
  const std::set<int> no_body = {4, 5, 768, 769, 1298, 1299, 1300, 1792, 1793, 1794, 1795, 1796, 1797, 1799};
  const google::protobuf::EnumDescriptor* types = kzp::MsgType_descriptor();
  // A new enumerator fails here first. It then needs either a row in the decoder table or a place
  // in no_body, and the counts have to follow.
  ASSERT_EQ(92, types->value_count());
  int with_body = 0;
  for (int i = 0; i < types->value_count(); ++i) {
    int type = types->value(i)->number();
    SCOPED_TRACE(type);
    // kzp_new_body hands over ownership, so the pointer frees each object at the end of its turn.
    std::unique_ptr<google::protobuf::Message> body(kzp_new_body(type));
    EXPECT_EQ(no_body.count(type) == 0, body != nullptr);
    if (body) ++with_body;
  }
  EXPECT_EQ(78, with_body);
  // Numbers outside the enum must give null as well, since the type in a received head can be any
  // 32-bit value.
  EXPECT_EQ(nullptr, kzp_new_body(-1));
  EXPECT_EQ(nullptr, kzp_new_body(5000));
  std::unique_ptr<google::protobuf::Message> hb(kzp_new_body(2325));
  // The loop checks that a class exists, not which one it is; these two lookups check the pairing
  // itself.
  EXPECT_EQ("kzp.ProjectionHeartBeat", hb->GetTypeName());
  std::unique_ptr<google::protobuf::Message> conn(kzp_new_body(1798));
  EXPECT_EQ("kzp.ConnectionHeartbeat", conn->GetTypeName());
}

TEST(MsgCodecTest, NameTexts) {
  // Having a name and having a body class are separate: 1280 and 1301 can be decoded but print as
  // unknown, 768 has a name but no class, and 1792 has neither.
  struct Case {
    int type;
    const char* text;
  } cases[] = {
      {2325, "DS_HEART_BEAT(2325)"},        {1280, "unknown(1280)"},
      {1301, "unknown(1301)"},              {768, "SEND_DATA_2_Gk(768)"},
      {2, "SERVER_HEARTBEAT_REQUEST(2)"},   {1798, "CONNECTION_HEARTBEAT(1798)"},
      {2337, "DS_CHANGE_PEER_RENDER_LAYOUT(2337)"}, {-7, "unknown(-7)"},
      {1792, "unknown(1792)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.text, kzptype2str(c.type));
  }
  // Every named type carries its enumerator's own name.
  const google::protobuf::EnumDescriptor* types = kzp::MsgType_descriptor();
  int named = 0;
  for (int i = 0; i < types->value_count(); ++i) {
    std::string text = kzptype2str(types->value(i)->number());
    // Eight is the length of "unknown(", the prefix shared by unnamed types.
    if (text.compare(0, 8, "unknown(") != 0) {
      ++named;
      EXPECT_EQ(types->value(i)->name() + "(" + std::to_string(types->value(i)->number()) + ")", text);
    }
  }
  // The 78 decodable types, less 1280, 1281 and 1301, plus 768 and 769, which are named without
  // having a body class.
  EXPECT_EQ(77, named);

  kzp::KzpHead head;
  head.set_msg_type(2325);
  head.set_msg_size(10);
  EXPECT_EQ("DS_HEART_BEAT(2325) [size=10]", kzphead2str(head));
  EXPECT_EQ("[error=ME_BODY_LEN_INVALID(2)]", msg_error_to_str(ME_BODY_LEN_INVALID));
  // Success has no name of its own in this helper.
  EXPECT_EQ("[error=unknown(0)]", msg_error_to_str(ME_OK));
  EXPECT_EQ("[error=unknown(7)]", msg_error_to_str(static_cast<EMsgError>(7)));  // inside the enum's range
  EXPECT_EQ("OK", kzp_error_code_to_string(kzp::OK));
  EXPECT_EQ("PEER_NOT_EXIST", kzp_error_code_to_string(static_cast<kzp::ErrorCode>(18)));
  // 19 lies between the two named ranges, 0 to 18 and 20 to 26.
  EXPECT_EQ("UNKNOWN REASON", kzp_error_code_to_string(static_cast<kzp::ErrorCode>(19)));
  EXPECT_EQ("INVALID_OBJECT", kzp_error_code_to_string(static_cast<kzp::ErrorCode>(35)));
  EXPECT_EQ("UNKNOWN REASON", kzp_error_code_to_string(static_cast<kzp::ErrorCode>(37)));
  kzp::Address addr;
  addr.set_host("10.0.0.2");
  addr.set_port(11222);
  EXPECT_EQ("10.0.0.2:11222", KzpAddr2String(&addr));
  EXPECT_EQ("", KzpAddr2String(nullptr));
}

TEST(MsgCodecTest, DumpsRedactSecretsButTheWireKeepsThem) {
  kzp::StartProjectionRequestInNoStreamMode doc;
  doc.set_self_ip("10.0.0.1");
  doc.set_self_app_version("kzpcds_version=1.0.1.20150827");
  doc.set_file_url("https://view.example/d?token=SECRET1");
  doc.set_file_suffix(".pptx");
  std::string log;
  std::string wire;
  log = Logged([&] {
    MsgEncoder enc(2326, &doc);
    // The bytes are copied out because the encoder and its buffer end with the lambda.
    wire.assign(enc.frame(), static_cast<size_t>(enc.frame_len()));
  });
  // Masking applies to the dump alone: the peer must still receive the real link.
  EXPECT_NE(std::string::npos, wire.find("SECRET1"));
  EXPECT_EQ(std::string::npos, log.find("SECRET1")) << log;
  // 36 is the length of the whole link, so not even its host part is shown.
  EXPECT_NE(std::string::npos, log.find("file_url: <redacted 36 bytes>")) << log;
  // The field next to the masked one stays readable, which shows that masking works per field and
  // not per message.
  EXPECT_NE(std::string::npos, log.find("file_suffix: \".pptx\"")) << log;
  log = Logged([&] { MsgDecoder dec(wire.data(), wire.size()); });
  EXPECT_EQ(std::string::npos, log.find("SECRET1")) << log;

  kzp::PsRelayRequest relay;
  // Covers the rule for "content", which depends on the .proto that declares the field.
  relay.set_content("SECRET2");
  kzp::ReportCallList calls;
  // The token sits in a nested, repeated message, so it is hidden only if the registration of
  // masks descends into field types.
  calls.add_call_list()->set_call_token("SECRET3");
  calls.mutable_call_list(0)->set_call_id("c1");
  std::string text = kzp_redacted_text(relay) + kzp_redacted_text(calls);
  EXPECT_EQ(std::string::npos, text.find("SECRET")) << text;
  EXPECT_NE(std::string::npos, text.find("content: <redacted 7 bytes>")) << text;
  EXPECT_NE(std::string::npos, text.find("call_token: <redacted 7 bytes>")) << text;
  EXPECT_NE(std::string::npos, text.find("call_id: \"c1\"")) << text;
}

// The send and receive lines carry the whole dump, however long a field is,
// through the logger down to its output; only the secrets stay hidden.
TEST(MsgCodecTest, LongFieldsAreDumpedWhole) {
  // Longer than the 4,096-byte scratch buffer of the bounded dump, yet the full text stays well
  // under the 16 KB limit for received frames.
  const std::string version(5000, 'v');
  const std::string url = "https://view.example/d?token=SECRET4" + std::string(5000, 'u');
  kzp::StartProjectionRequestInNoStreamMode doc;
  doc.set_self_ip("10.0.0.1");
  doc.set_self_app_version(version);
  doc.set_file_url(url);
  doc.set_file_suffix(".pptx");
  const std::string field = "self_app_version: \"" + version + "\"\n";
  const std::string hidden = "file_url: <redacted " + std::to_string(url.size()) + " bytes>\n";

  // Filled in by hand to match the head the encoder will write, because the dump compared below
  // includes the type and the size.
  kzp::KzpHead head;
  head.set_msg_type(2326);
  head.set_msg_size(static_cast<uint32_t>(doc.ByteSizeLong()));
  const std::string dump = kzpmsgdump(head, &doc);
  EXPECT_NE(std::string::npos, dump.find(field));
  EXPECT_NE(std::string::npos, dump.find(hidden));
  EXPECT_NE(std::string::npos, dump.find("file_suffix: \".pptx\"\n"));
  EXPECT_EQ(std::string::npos, dump.find("SECRET4"));

  std::string wire;
  std::string log = Logged([&] {
    MsgEncoder enc(2326, &doc);
    wire.assign(enc.frame(), static_cast<size_t>(enc.frame_len()));
  });
  // Without a frame the receive half below would have nothing to decode, so the test stops here.
  ASSERT_FALSE(wire.empty());
  EXPECT_NE(std::string::npos, log.find("send kzp_msg type: DS_START_PROJECTION_REQUEST_IN_NO_STREAM(2326), =>" + dump))
      << log.size();
  EXPECT_EQ(std::string::npos, log.find("SECRET4"));
  log = Logged([&] { MsgDecoder dec(wire.data(), wire.size()); });
  // The receive side uses the bounded dump, but at a little over 5,000 bytes nothing is cut, so
  // the text must equal the unbounded one.
  EXPECT_NE(std::string::npos, log.find("recv kzp_msg type: DS_START_PROJECTION_REQUEST_IN_NO_STREAM(2326), =>" + dump))
      << log.size();
  EXPECT_EQ(std::string::npos, log.find("SECRET4"));
}

TEST(MsgCodecTest, SelfTest) {
  testing::internal::CaptureStdout();
  // The self-test also writes log lines to standard error. They are captured and dropped, and only
  // standard output is compared.
  testing::internal::CaptureStderr();
  test_gpb();
  testing::internal::GetCapturedStderr();
  // The two status texts carry no line break, so they run together with the line that follows
  // them.
  EXPECT_EQ("encode okdecode okid=dddd type=2\n", testing::internal::GetCapturedStdout());
}

}  // namespace

// ---- dumps of hostile frames ----

namespace {

// A heartbeat as a real box sends it, or one stuffed up to about 64 KB with
// 90 levels of nested unknown groups holding 32,000 unknown varints: valid,
// and its text form is megabytes long.
std::string HeartbeatFrame(bool stuffed) {
  // The literal is split after \x08 because a hex escape takes as many hex digits as follow, and
  // the "10" of the address would become part of it.
  std::string body = "\x0a\x08" "10.0.0.2";
  if (stuffed) {
    // Stays below protobuf's default nesting limit of 100, so the frame still parses. The text
    // printer indents two more spaces per level, so at depth 90 a two-byte varint becomes a line
    // of over 180 characters.
    const int depth = 90;
    body.append(depth, static_cast<char>((5 << 3) | 3));  // group 5 starts
    for (int i = 0; i < 32000; ++i) body += "\x10\x01";   // field 2, varint 1
    body.append(depth, static_cast<char>((5 << 3) | 4));  // group 5 ends
  }
  // Stuffed, the body has 10 + 90 + 64,000 + 90 = 64,190 bytes.
  return Head(2325, static_cast<uint32_t>(body.size())) + body;
}

TEST(MsgCodecTest, AReceivedFramesLogLineIsBounded) {
  struct Case {
    const char* name;
    bool stuffed;
  };
  for (const Case& c : {Case{"real heartbeat", false}, Case{"stuffed heartbeat", true}}) {
    SCOPED_TRACE(c.name);
    const std::string frame = HeartbeatFrame(c.stuffed);
    testing_log::LogLines lines;
    MsgDecoder dec(frame.data(), frame.size());
    EXPECT_EQ(ME_OK, dec.result());
    std::vector<std::string> recv;
    for (const std::string& line : lines.Lines()) {
      if (line.find("recv kzp_msg type: DS_HEART_BEAT(2325), =>") != std::string::npos) recv.push_back(line);
    }
    ASSERT_EQ(1u, recv.size());
    // The address survives the cut because the printer writes known fields before unknown ones.
    EXPECT_NE(std::string::npos, recv[0].find("self_ip: \"10.0.0.2\"")) << recv[0].substr(0, 200);
    // The 512 bytes of slack leave room for what surrounds the dump: the logger's prefix, the head
    // text and the notice about the cut.
    EXPECT_LE(recv[0].size(), kMaxReceivedDumpBytes + 512);
    // The notice has to appear for the stuffed frame and be absent for the real one.
    EXPECT_EQ(c.stuffed, recv[0].find("more bytes left out]") != std::string::npos)
        << recv[0].substr(recv[0].size() > 200 ? recv[0].size() - 200 : 0);
  }
}

// Time for the logger's repeat limit, advanced by hand. While it stands still, a burst of lines
// falls within one second however slowly the test runs. It is global because the clock is passed
// as a plain function pointer, which cannot carry state.
std::atomic<int64_t> frozen_log_ms{1000000};
int64_t FrozenLogClock() { return frozen_log_ms.load(); }

TEST(MsgCodecTest, AReceivedFrameLeftOutByTheRepeatLimitIsNotDumped) {
  if (!testing_alloc::Available()) GTEST_SKIP() << "no allocation counter under the sanitizers";
  const std::string small = HeartbeatFrame(false);
  const std::string stuffed = HeartbeatFrame(true);
  // What parsing the stuffed body alone allocates.
  std::unique_ptr<google::protobuf::Message> parsed(kzp_new_body(2325));
  // The first parse may set up things protobuf needs just once. Doing it before counting keeps
  // those allocations out of the baseline. substr(10) drops the head.
  parsed->ParseFromString(stuffed.substr(10));  // warms protobuf up
  testing_alloc::Start();
  {
    std::unique_ptr<google::protobuf::Message> body(kzp_new_body(2325));
    // The substr copy is counted on purpose or not, but it mirrors the copy of the body that the
    // decoder makes.
    EXPECT_TRUE(body->ParseFromString(stuffed.substr(10)));
  }
  const int64_t parse_only = testing_alloc::Stop();

  VKX::privt::setLogClockForTesting(&FrozenLogClock);
  frozen_log_ms += 10000;  // a fresh second for the decoder's line
  testing::internal::CaptureStderr();
  // The decoder's line fills its second (50 lines) and floods once.
  for (int i = 0; i < VKX::RepeatLimiter::kLinesPerSecond + 1; ++i) MsgDecoder warm(small.data(), small.size());
  // Counting starts after the small frames have used up the limit, so just the decode of the
  // stuffed frame is measured.
  testing_alloc::Start();
  int64_t left_out_decode = 0;
  {
    MsgDecoder dec(stuffed.data(), stuffed.size());
    // Stopped before the assertion and before the decoder is destroyed, so neither affects the
    // count.
    left_out_decode = testing_alloc::Stop();
    EXPECT_EQ(ME_OK, dec.result());
  }
  const std::string log = testing::internal::GetCapturedStderr();
  // Puts the normal clock back, so that later tests are not left with a frozen one.
  VKX::privt::setLogClockForTesting(nullptr);
  // Building the dump of this frame takes far more than a few allocations;
  // the decoder's own copies of head and body take a few.
  std::printf("decode of a left-out frame: %lld allocations, parse alone %lld\n", static_cast<long long>(left_out_decode),
              static_cast<long long>(parse_only));
  // The allowance of 8 covers the decoder's small extras, such as its copy of the head and the
  // type name.
  EXPECT_LE(left_out_decode, parse_only + 8);
  EXPECT_EQ(std::string::npos, log.find("more bytes left out]"));
}

}  // namespace
