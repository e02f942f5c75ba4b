/*
 * Checks the sender against fake transports that write what they receive into a shared log, so one
 * vector shows content, channel and order across transports. The cases cover an empty sender,
 * fan-out, the returned result, deregistration between sends and during one, and the dump file.
 * The deregistration during a send runs on a second thread from within a transport's call, under a
 * time limit. The dump test reads the written file back and checks its size and both ends.
 */
#include "webrtc/video_engine/vie_sender/vie_sender.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/watchdog/finish_within.h"

namespace webrtc {
namespace {

class FakeTransport : public Transport {
 public:
  // With the default result of -2 the transport reports the full length as sent; another value is
  // returned as it is, which lets a test play a failure (-1) or a short send (3).
  FakeTransport(std::vector<std::string>* log, const char* name, int result = -2)
      : log_(log), name_(name), result_(result) {}
  int SendPacket(int channel, const void* data, int len) override {
    return Record("rtp", channel, data, len);
  }
  int SendRTCPPacket(int channel, const void* data, int len) override {
    return Record("rtcp", channel, data, len);
  }

 private:
  int Record(const char* kind, int channel, const void* data, int len) {
    log_->push_back(std::string(name_) + " " + kind + " " + std::to_string(channel) + " " +
                    std::string(static_cast<const char*>(data), len));
    return result_ == -2 ? len : result_;
  }
  std::vector<std::string>* log_;
  const char* name_;
  int result_;
};

// Starts like an RTP packet: version 2, payload type 125, sequence number 258. The hex escape \x02
// ends at the p because that is no hex digit; a letter from a to f there would become part of it.
const char kPacket[] = "\x80\x7d\x01\x02payload";
// Leaves out the terminating zero: 4 header bytes and 7 of text make 11.
const int kLen = sizeof(kPacket) - 1;

TEST(ViESenderTest, NothingRegistered) {
  ViESender sender(7);
  EXPECT_EQ(-1, sender.SendPacket(0, kPacket, kLen));
  EXPECT_EQ(-1, sender.SendRTCPPacket(0, kPacket, kLen));
  EXPECT_EQ(-1, sender.DeregisterSendTransport());
  EXPECT_EQ(-1, sender.StopRTPDump());
  EXPECT_EQ(-1, sender.RegisterExternalEncryption(nullptr));
  EXPECT_EQ(-1, sender.DeregisterExternalEncryption());
}

TEST(ViESenderTest, EveryTransportGetsTheSameBytesInOrder) {
  std::vector<std::string> log;
  FakeTransport a(&log, "a"), b(&log, "b");
  ViESender sender(7);
  ASSERT_EQ(0, sender.RegisterSendTransport(&a));
  ASSERT_EQ(0, sender.RegisterSendTransport(nullptr));  // takes a slot, skipped
  ASSERT_EQ(0, sender.RegisterSendTransport(&b));
  ASSERT_EQ(0, sender.RegisterSendTransport(&a));  // twice: receives twice
  EXPECT_EQ(-1, sender.RegisterSendTransport(&b));  // fifth
  // The channel passed in, 99, is ignored: the log shows the sender's own 7.
  EXPECT_EQ(kLen, sender.SendPacket(99, kPacket, kLen));
  EXPECT_EQ(kLen, sender.SendRTCPPacket(99, kPacket, kLen));
  const std::string body(kPacket, kLen);
  EXPECT_EQ((std::vector<std::string>{"a rtp 7 " + body, "b rtp 7 " + body, "a rtp 7 " + body,
                                      "a rtcp 7 " + body, "b rtcp 7 " + body, "a rtcp 7 " + body}),
            log);
}

TEST(ViESenderTest, ResultIsThatOfTheLastTransport) {
  std::vector<std::string> log;
  FakeTransport fails(&log, "x", -1), works(&log, "y"), short_send(&log, "z", 3);
  struct Case {
    const char* name;
    std::vector<Transport*> transports;
    int result;
  } cases[] = {
      {"fail then ok", {&fails, &works}, kLen},
      {"ok then fail", {&works, &fails}, -1},
      {"short last", {&works, &short_send}, 3},
      {"only empty slot", {nullptr}, 0},
  };
  // The row with only a null slot expects 0, Send's starting result, and not -1, because a filled
  // slot counts as registered even when it holds null.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViESender sender(1);
    for (Transport* t : c.transports) ASSERT_EQ(0, sender.RegisterSendTransport(t));
    log.clear();
    EXPECT_EQ(c.result, sender.SendPacket(0, kPacket, kLen));
    EXPECT_EQ(c.result, sender.SendRTCPPacket(0, kPacket, kLen));
    size_t expected = 0;
    // Two entries for each real transport, one from the RTP send and one from the RTCP send; null
    // slots add none.
    for (Transport* t : c.transports) expected += t != nullptr ? 2 : 0;
    EXPECT_EQ(expected, log.size());  // a failure does not stop the loop
  }
}

TEST(ViESenderTest, DeregisterEmptiesAllSlots) {
  std::vector<std::string> log;
  FakeTransport a(&log, "a"), b(&log, "b");
  ViESender sender(2);
  sender.RegisterSendTransport(&a);
  sender.RegisterSendTransport(&b);
  EXPECT_EQ(0, sender.DeregisterSendTransport());
  EXPECT_EQ(-1, sender.SendPacket(0, kPacket, kLen));
  EXPECT_EQ(-1, sender.DeregisterSendTransport());
  // The list is usable again after being emptied, and the log must then hold b alone, with nothing
  // from the refused send before it.
  ASSERT_EQ(0, sender.RegisterSendTransport(&b));
  EXPECT_EQ(kLen, sender.SendPacket(0, kPacket, kLen));
  EXPECT_EQ(std::vector<std::string>{"b rtp 2 " + std::string(kPacket, kLen)}, log);
}

// A transport whose call runs `during` first (once).
class CallingTransport : public FakeTransport {
 public:
  CallingTransport(std::vector<std::string>* log, const char* name, std::function<void()> during)
      : FakeTransport(log, name), during_(std::move(during)) {}
  int SendPacket(int channel, const void* data, int len) override {
    Run();
    return FakeTransport::SendPacket(channel, data, len);
  }
  int SendRTCPPacket(int channel, const void* data, int len) override {
    Run();
    return FakeTransport::SendRTCPPacket(channel, data, len);
  }

 private:
  void Run() {
    std::function<void()> during;
    // Takes the action out before running it, so a second send, or one made from inside the
    // action, finds nothing to run.
    during.swap(during_);
    if (during) during();
  }
  std::function<void()> during_;
};

// While a transport is called no lock of the sender is held: a
// deregistration on another thread returns during the call (the transport
// waits for it here), and the running send calls no further transport.
TEST(ViESenderTest, DeregistrationDuringACallReturnsAndStopsTheSend) {
  for (bool rtcp : {false, true}) {
    SCOPED_TRACE(rtcp ? "rtcp" : "rtp");
    std::vector<std::string> log;
    ViESender sender(3);
    // Starts at a value DeregisterSendTransport does not return, so the 0 expected below proves
    // that the other thread's call ran.
    int deregistered = 1;
    CallingTransport first(&log, "a", [&] {
      std::thread other([&] { deregistered = sender.DeregisterSendTransport(); });
      // Joining inside the transport's call is the point of the test: if Send still held its lock
      // here, the other thread would wait for it and neither would finish.
      other.join();
    });
    FakeTransport second(&log, "b");
    ASSERT_EQ(0, sender.RegisterSendTransport(&first));
    ASSERT_EQ(0, sender.RegisterSendTransport(&second));
    testing_watchdog::FinishWithin(std::chrono::seconds(30), "a deregistration during a send", [&] {
      // The full length comes from the first transport, which completed its call; the loop ends
      // before the second and keeps that result.
      EXPECT_EQ(kLen, rtcp ? sender.SendRTCPPacket(0, kPacket, kLen) : sender.SendPacket(0, kPacket, kLen));
    });
    EXPECT_EQ(0, deregistered);
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0u, log[0].find("a "));
    EXPECT_EQ(-1, sender.SendPacket(0, kPacket, kLen));
  }
}

TEST(ViESenderTest, RtpDumpRecordsPackets) {
  std::vector<std::string> log;
  FakeTransport a(&log, "a");
  SimulatedClock clock(1000000);
  ViESender sender(2, &clock);
  sender.RegisterSendTransport(&a);
  // The process id keeps test runs going on at the same time from sharing a file.
  const std::string path = ::testing::TempDir() + "vie_sender_dump_" + std::to_string(getpid()) + ".rtp";
  // A start that fails must not prevent the next one from succeeding.
  EXPECT_EQ(-1, sender.StartRTPDump("/nonexistent-dir/x.rtp"));
  ASSERT_EQ(0, sender.StartRTPDump(path.c_str()));
  // Opening the file again truncates it, so the size checked below has room for one header only.
  ASSERT_EQ(0, sender.StartRTPDump(path.c_str()));  // restarted on the file
  sender.SendPacket(0, kPacket, kLen);
  ASSERT_EQ(0, sender.StopRTPDump());
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  std::vector<char> bytes(4096);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  std::remove(path.c_str());
  const std::string head = "#!rtpplay1.0 0.0.0.0/0\n";
  // Text line of 23 bytes, file header of 16, record header of 8 and packet of 11: 58 bytes in
  // all.
  ASSERT_EQ(head.size() + 16 + 8 + kLen, bytes.size());
  EXPECT_EQ(head, std::string(bytes.data(), head.size()));
  EXPECT_EQ(std::string(kPacket, kLen), std::string(bytes.end() - kLen, bytes.end()));
}

}  // namespace
}  // namespace webrtc
