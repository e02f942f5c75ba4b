// The box channel and the box connection on their own, on the test's thread
// (no session thread runs): a second connect, and the error lines of what they
// refuse or drop. Connects go to loopback peers of the test's own.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <string>

#include "kzpc/kzpcommon/msg_codec.h"
#include "kzpc/session/ds/p2p_ds_client_channel.h"
#include "kzpc/session/ds/p2p_ds_client_connection.h"
#include "kzpc/session/ds/p2p_ds_client_session.h"
#include "protoc_out/kzpgpb/kzp_c2ds.pb.h"
#include "testing/log_lines/log_lines.h"
#include "testing/loopback/loopback_listener.h"

namespace {

constexpr int kWarning = VKX::VkWarningMsg;
constexpr int kError = VKX::VkErrorMsg;

// Counts the messages a connection decodes.
class MessageSink : public os_sigslot::has_slots<os_sigslot::single_threaded> {
 public:
  void OnMessage(kzp::KzpHead*, google::protobuf::Message*) { ++messages; }
  int messages = 0;
};

// True once the peer of accepted connection `fd` has closed it (end of
// stream); the wait only bounds a failure.
bool PeerClosed(int fd) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

TEST(BoxChannelTest, ASecondConnectClosesTheFirstConnection) {
  testing_loopback::LoopbackListener box;
  P2PDsClientSession session(nullptr);
  P2PDsClientChannel channel(&session);
  ASSERT_EQ(0, channel.connect("127.0.0.1", box.port()));
  int first = box.Accept();
  ASSERT_EQ(0, channel.connect("127.0.0.1", box.port()));
  int second = box.Accept();
  EXPECT_TRUE(PeerClosed(first));
  EXPECT_TRUE(channel.connected());
  EXPECT_EQ("127.0.0.1", channel.serverIp());
  EXPECT_EQ(0, channel.disConnect());
  EXPECT_TRUE(PeerClosed(second));
}

TEST(BoxConnectionTest, RefusedSendsAndUndecodableFramesAreLogged) {
  testing_loopback::LoopbackListener box;
  kzp::ProjectionHeartBeat beat;
  beat.set_self_ip("127.9.9.9");
  MsgEncoder encoded(kzp::DS_HEART_BEAT, &beat);
  ASSERT_EQ(ME_OK, encoded.result());
  const std::string length = std::to_string(encoded.frame_len());
  // A frame whose head announces a start answer (2323) but whose body is no
  // such message.
  const char broken[] = {0x0D, 0x13, 0x09, 0x00, 0x00, 0x15, 0x02, 0x00, 0x00, 0x00, '\xFF', '\xFF'};
  struct Case {
    const char* name;
    std::function<void(P2PDsClientConnection*)> act;
    std::string line;
  } cases[] = {
      {"send without a client",
       [&](P2PDsClientConnection* c) { EXPECT_EQ(-1, c->sendKzpcMessage(kzp::DS_HEART_BEAT, &beat)); },
       "sendBuffer failed,socket is null,msgtype=2325 msglen=" + length},
      {"send before the connection is up",
       [&](P2PDsClientConnection* c) {
         ASSERT_EQ(0, c->connect());
         EXPECT_EQ(-1, c->sendKzpcMessage(kzp::DS_HEART_BEAT, &beat));
       },
       "sendBuffer failed,msgtype=2325 msglen=" + length + ",error_code=-1"},
      {"send after disConnect",
       [&](P2PDsClientConnection* c) {
         ASSERT_EQ(0, c->connect());
         EXPECT_EQ(0, c->disConnect());
         EXPECT_EQ(-1, c->sendKzpcMessage(kzp::DS_HEART_BEAT, &beat));
       },
       "sendBuffer failed,socket is null,msgtype=2325 msglen=" + length},
      {"undecodable frame", [&](P2PDsClientConnection* c) { c->on_client_read_packet(nullptr, broken, sizeof(broken)); },
       "on_client_read_packet,parse msg failed,error="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_log::LogLines log;
    MessageSink sink;
    P2PDsClientConnection connection("127.0.0.1", box.port());
    connection.SignalRecvMessage.connect(&sink, &MessageSink::OnMessage);
    c.act(&connection);
    EXPECT_EQ(1, log.Count(c.line, kError)) << c.line;
    EXPECT_EQ(0, sink.messages);
  }
}

TEST(BoxChannelTest, DroppedMessagesAndAConnectThatCannotStartAreLogged) {
  kzp::KzpHead head;
  kzp::StartProjectionRequestInNoStreamMode no_stream_start;
  no_stream_start.set_self_ip("127.0.0.5");
  no_stream_start.set_file_url("http://viewer.test/doc");
  kzp::StartProjectionResponse odd_answer;
  odd_answer.set_self_ip("127.0.0.5");
  odd_answer.set_code(static_cast<kzp::ErrorCode>(5));
  struct Case {
    const char* name;
    std::function<void(P2PDsClientChannel*)> act;
    std::string line;
    int type;
  } cases[] = {
      // A multicast address: the system refuses the TCP connect at once,
      // before anything is sent.
      {"connect that cannot start", [](P2PDsClientChannel* ch) { EXPECT_EQ(-1, ch->connect("224.0.0.1", 11222)); },
       "connect ds server faild", kError},
      {"message without head and body", [](P2PDsClientChannel* ch) { ch->onReceiveMessage(nullptr, nullptr); },
       "receive message from ds box , parse error", kError},
      {"a type the channel does not take",
       [&](P2PDsClientChannel* ch) {
         head.set_msg_type(kzp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM);
         ch->onReceiveMessage(&head, &no_stream_start);
       },
       "unknown from ps message received", kError},
      {"a start answer of another code",
       [&](P2PDsClientChannel* ch) {
         head.set_msg_type(kzp::DS_START_PROJECTION_RESPONSE);
         ch->onReceiveMessage(&head, &odd_answer);
       },
       "unknown response, ignore the start projection request", kWarning},
  };
  // The session only owns the channel here: none of these cases calls it.
  P2PDsClientSession session(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_log::LogLines log;
    P2PDsClientChannel channel(&session);
    c.act(&channel);
    EXPECT_EQ(1, log.Count(c.line, c.type)) << c.line;
  }
}

}  // namespace
