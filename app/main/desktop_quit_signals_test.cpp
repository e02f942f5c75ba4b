// The desktop's quit signals reach the UI thread's event loop as
// quitRequested, from whichever thread the kernel delivers them to; ignored
// ones stay ignored, and the previous dispositions come back afterwards.
// (The test binary's QApplication comes from auto_updater_test.cpp.)
#include "app/main/desktop_quit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <thread>

namespace {

void PreviousHandler(int) {}

void (*HandlerOf(int signal_number))(int) {
  struct sigaction now = {};
  EXPECT_EQ(0, sigaction(signal_number, nullptr, &now));
  return now.sa_handler;
}

TEST(DesktopQuitSignalsTest, EachSignalBecomesOneQuitRequestOnTheOwnerThread) {
  const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int s : kSignals) signal(s, PreviousHandler);
  {
    DesktopQuitSignals quit;
    ASSERT_TRUE(quit.ok());
    QThread* seen_on = nullptr;
    QObject::connect(&quit, &DesktopQuitSignals::quitRequested, &quit,
                     [&seen_on] { seen_on = QThread::currentThread(); });
    QSignalSpy spy(&quit, &DesktopQuitSignals::quitRequested);
    for (int s : kSignals) {
      SCOPED_TRACE(s);
      spy.clear();
      seen_on = nullptr;
      // Sent to the process from another thread, as kill does; any thread may take it.
      std::thread([s] { kill(getpid(), s); }).join();
      ASSERT_TRUE(spy.wait(5000));
      ASSERT_EQ(1, spy.count());
      EXPECT_EQ(s, spy.at(0).at(0).toInt());
      EXPECT_EQ(QThread::currentThread(), seen_on);
    }
  }
  for (int s : kSignals) {
    EXPECT_EQ(&PreviousHandler, HandlerOf(s)) << s;
    signal(s, SIG_DFL);
  }
}

// As the client takes its first quit signal: every later one, during the
// shutdown and after the object is gone, does nothing; with the default
// disposition back any of them would end this test process.
TEST(DesktopQuitSignalsTest, AfterTheFirstRequestEveryQuitSignalIsAbsorbedUntilExit) {
  const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int s : kSignals) signal(s, SIG_DFL);
  {
    DesktopQuitSignals quit;
    ASSERT_TRUE(quit.ok());
    QObject::connect(&quit, &DesktopQuitSignals::quitRequested, &quit, [&quit] { quit.absorbUntilExit(); });
    QSignalSpy spy(&quit, &DesktopQuitSignals::quitRequested);
    // Two at once: read with the first or after it, the second finds the
    // receiver absorbing.
    ASSERT_EQ(0, kill(getpid(), SIGTERM));
    ASSERT_EQ(0, kill(getpid(), SIGINT));
    ASSERT_TRUE(spy.wait(5000));
    for (int s : kSignals) ASSERT_EQ(0, kill(getpid(), s));
    EXPECT_FALSE(spy.wait(300));
    EXPECT_EQ(1, spy.count());
  }
  for (int s : kSignals) {
    SCOPED_TRACE(s);
    EXPECT_NE(SIG_DFL, HandlerOf(s));
    std::thread([s] { kill(getpid(), s); }).join();
  }
  for (int s : kSignals) signal(s, SIG_DFL);
}

std::atomic<int> g_hook_calls{0};
void CountHook() { g_hook_calls.fetch_add(1); }

// Sends each quit signal from another thread and waits (without running the
// event loop, as a UI thread held elsewhere) until the hook has seen `total`.
bool SignalAllAndWaitForTheHook(int total) {
  for (int s : {SIGTERM, SIGINT, SIGHUP}) std::thread([s] { kill(getpid(), s); }).join();
  for (int waited = 0; g_hook_calls.load() < total; waited += 10) {
    if (waited >= 10000) return false;
    QThread::msleep(10);
  }
  return g_hook_calls.load() == total;
}

// The hook hears every quit signal from the handler itself, whatever the UI
// thread does, also once the signals are absorbed and after the object went
// while absorbing; with the previous dispositions back it hears none.
TEST(DesktopQuitSignalsTest, EverySignalReachesTheHookAlsoWhileAbsorbing) {
  const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int s : kSignals) signal(s, PreviousHandler);
  g_hook_calls = 0;
  {
    DesktopQuitSignals quit(nullptr, CountHook);
    ASSERT_TRUE(quit.ok());
    EXPECT_TRUE(SignalAllAndWaitForTheHook(3));
  }
  for (int s : kSignals) raise(s);
  EXPECT_EQ(3, g_hook_calls.load());
  {
    DesktopQuitSignals quit(nullptr, CountHook);
    ASSERT_TRUE(quit.ok());
    EXPECT_TRUE(SignalAllAndWaitForTheHook(6));
    quit.absorbUntilExit();
    EXPECT_TRUE(SignalAllAndWaitForTheHook(9));
  }
  EXPECT_TRUE(SignalAllAndWaitForTheHook(12));
  for (int s : kSignals) signal(s, SIG_DFL);
}

TEST(DesktopQuitSignalsTest, AnIgnoredSignalStaysIgnored) {
  signal(SIGHUP, SIG_IGN);
  {
    DesktopQuitSignals quit;
    ASSERT_TRUE(quit.ok());
    EXPECT_EQ(SIG_IGN, HandlerOf(SIGHUP));
    EXPECT_NE(SIG_DFL, HandlerOf(SIGTERM));
  }
  EXPECT_EQ(SIG_IGN, HandlerOf(SIGHUP));
  EXPECT_EQ(SIG_DFL, HandlerOf(SIGTERM));
  signal(SIGHUP, SIG_DFL);
}

}  // namespace
