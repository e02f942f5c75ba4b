#include "kzpc/kzpcommon/sigslot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using os_sigslot::has_slots;
using os_sigslot::signal0;
using os_sigslot::signal1;
using os_sigslot::signal2;
using os_sigslot::signal3;

std::vector<std::string> g_calls;

class Target : public has_slots<> {
 public:
  explicit Target(std::string name) : name_(std::move(name)) {}
  void On0() { g_calls.push_back(name_ + ":0"); }
  void On1(int a) { g_calls.push_back(name_ + ":1:" + std::to_string(a)); }
  void On3(int a, const char* b, size_t c) { g_calls.push_back(name_ + ":3:" + std::to_string(a) + b + std::to_string(c)); }
  void OnSelfDisconnect(int a) {
    g_calls.push_back(name_ + ":once:" + std::to_string(a));
    sig->disconnect(this);
  }
  void OnSelfDestroy(int a) {
    g_calls.push_back(name_ + ":die:" + std::to_string(a));
    owner->reset();
  }
  signal1<int>* sig = nullptr;
  std::unique_ptr<Target>* owner = nullptr;

 private:
  std::string name_;
};

class SigslotTest : public testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
};

TEST_F(SigslotTest, EmitsInConnectionOrderWithSameArguments) {
  signal0<> empty;
  empty.emit();  // no connections: nothing happens
  signal3<int, const char*, size_t> sig;
  Target a("a"), b("b");
  sig.connect(&a, &Target::On3);
  sig.connect(&b, &Target::On3);
  sig.emit(7, "x", 3);
  EXPECT_EQ((std::vector<std::string>{"a:3:7x3", "b:3:7x3"}), g_calls);
}

TEST_F(SigslotTest, SlotDisconnectingItselfDuringEmission) {
  signal1<int> sig;
  Target a("a"), b("b"), c("c");
  b.sig = &sig;
  sig.connect(&a, &Target::On1);
  sig.connect(&b, &Target::OnSelfDisconnect);
  sig.connect(&c, &Target::On1);
  sig.emit(1);
  sig.emit(2);
  EXPECT_EQ((std::vector<std::string>{"a:1:1", "b:once:1", "c:1:1", "a:1:2", "c:1:2"}), g_calls);
}

TEST_F(SigslotTest, SlotDestroyingItsObjectDuringEmission) {
  signal1<int> sig;
  Target a("a");
  std::unique_ptr<Target> dying(new Target("d"));
  dying->owner = &dying;
  sig.connect(dying.get(), &Target::OnSelfDestroy);
  sig.connect(&a, &Target::On1);
  sig.emit(1);
  EXPECT_EQ(nullptr, dying);
  sig.emit(2);
  EXPECT_EQ((std::vector<std::string>{"d:die:1", "a:1:1", "a:1:2"}), g_calls);
}

TEST_F(SigslotTest, DestroyingEitherSideBreaksConnections) {
  signal0<> s0;
  signal1<int> s1;
  auto s2 = std::make_unique<signal2<int, int>>();
  {
    Target t("t");
    s0.connect(&t, &Target::On0);
    s1.connect(&t, &Target::On1);
    s1.connect(&t, &Target::On1);  // twice: two calls
    s1.emit(4);
    EXPECT_EQ(2u, g_calls.size());
  }
  g_calls.clear();
  s0.emit();
  s1.emit(5);
  EXPECT_TRUE(g_calls.empty());

  // Signal destroyed first: the target lives on and can be destroyed later.
  auto t = std::make_unique<Target>("u");
  s0.connect(t.get(), &Target::On0);
  {
    signal1<int> short_lived;
    short_lived.connect(t.get(), &Target::On1);
  }
  s0.emit();
  t.reset();
  s0.emit();
  EXPECT_EQ((std::vector<std::string>{"u:0"}), g_calls);
}

TEST_F(SigslotTest, DisconnectRemovesOneAndSlotDisconnectRemovesAll) {
  signal1<int> sig;
  Target a("a"), never("n");
  sig.connect(&a, &Target::On1);
  sig.connect(&a, &Target::On1);
  sig.disconnect(&never);  // never connected: no change
  sig.disconnect(&a);      // first only
  sig.emit(1);
  EXPECT_EQ((std::vector<std::string>{"a:1:1"}), g_calls);
  sig.connect(&a, &Target::On1);
  sig.slot_disconnect(&a);
  g_calls.clear();
  sig.emit(2);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(SigslotTest, CopiesReceiveTheSameEmissions) {
  signal1<int> sig;
  Target a("a");
  sig.connect(&a, &Target::On1);
  signal1<int> copy(sig);
  copy.emit(3);
  Target b(a);  // copied holder: connected wherever a is
  sig.emit(4);
  EXPECT_EQ((std::vector<std::string>{"a:1:3", "a:1:4", "a:1:4"}), g_calls);
}

// A target whose slot runs a scripted action on its first call.
class Actor : public has_slots<> {
 public:
  explicit Actor(std::string name) : name_(std::move(name)) {}
  void On1(int a) {
    g_calls.push_back(name_ + ":" + std::to_string(a));
    if (action) {
      std::function<void()> run;
      run.swap(action);
      run();
    }
  }
  std::function<void()> action;

 private:
  std::string name_;
};

// What a slot may do to the emitting signal's connections while the emission
// walks them; the walk must neither call a removed connection nor step from a
// freed list entry (the sanitizer tree shows the latter).
TEST_F(SigslotTest, SlotsChangingTheConnectionsDuringEmission) {
  // Objects "a", "b", "c"; `order` connects them (a name twice: twice).
  struct Case {
    const char* name;
    const char* order;
    char actor;   // whose first call acts
    char victim;  // whom it acts on
    enum { kDelete, kDisconnect, kEmitThenDelete } what;
    std::vector<std::string> first, second;  // calls of two emissions
  } cases[] = {
      {"deletes itself, connected twice in a row", "aab", 'a', 'a', Case::kDelete, {"a:1", "b:1"}, {"b:2"}},
      {"deletes itself, connected twice apart", "aba", 'a', 'a', Case::kDelete, {"a:1", "b:1"}, {"b:2"}},
      {"deletes the next object", "abc", 'a', 'b', Case::kDelete, {"a:1", "c:1"}, {"a:2", "c:2"}},
      {"deletes an object connected twice", "abcb", 'a', 'b', Case::kDelete, {"a:1", "c:1"}, {"a:2", "c:2"}},
      {"disconnects the next target", "abc", 'a', 'b', Case::kDisconnect, {"a:1", "c:1"}, {"a:2", "c:2"}},
      {"emits again, then deletes itself", "aab", 'a', 'a', Case::kEmitThenDelete, {"a:1", "a:7", "a:7", "b:7", "b:1"},
       {"b:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    signal1<int> sig;
    std::map<char, std::unique_ptr<Actor>> objects;
    for (const char* n = c.order; *n != 0; ++n) {
      auto& obj = objects[*n];
      if (!obj) obj.reset(new Actor(std::string(1, *n)));
      sig.connect(obj.get(), &Actor::On1);
    }
    Actor* actor = objects[c.actor].get();
    Actor* victim = objects[c.victim].get();
    switch (c.what) {
      case Case::kDelete:
        actor->action = [&] { objects[c.victim].reset(); };
        break;
      case Case::kDisconnect:
        actor->action = [&sig, victim] { sig.disconnect(victim); };
        break;
      case Case::kEmitThenDelete:
        actor->action = [&] {
          sig.emit(7);
          objects[c.victim].reset();
        };
        break;
    }
    sig.emit(1);
    EXPECT_EQ(c.first, g_calls);
    g_calls.clear();
    sig.emit(2);
    EXPECT_EQ(c.second, g_calls);
  }
}

// A target connected twice and disconnected once is still reached once, and
// its destruction still removes that connection.
TEST_F(SigslotTest, TargetConnectedTwiceKeepsItsSecondConnectionTracked) {
  signal1<int> sig;
  auto a = std::make_unique<Actor>("a");
  sig.connect(a.get(), &Actor::On1);
  sig.connect(a.get(), &Actor::On1);
  sig.disconnect(a.get());
  sig.emit(1);
  a.reset();
  sig.emit(2);  // must not reach the destroyed target
  EXPECT_EQ((std::vector<std::string>{"a:1"}), g_calls);
}

// A signal whose entries the test can count: what disconnect walks.
class CountedSignal : public signal1<int> {
 public:
  size_t entries() const { return connected_slots_.size(); }
};

// A target whose slot runs its script on every call.
class Scripted : public has_slots<> {
 public:
  explicit Scripted(std::string name) : name_(std::move(name)) {}
  void On1(int a) {
    ++calls;
    g_calls.push_back(name_ + ":" + std::to_string(a));
    if (script) {
      std::function<void()> run = script;  // the script may replace itself
      run();
    }
  }
  std::function<void()> script;
  int calls = 0;

 private:
  std::string name_;
};

// Slots that change the emitting signal's connections while it walks them,
// emitted twice: an emission calls only the connections that existed when it
// began, each at most once (a slot that disconnects and reconnects itself
// would otherwise be called for ever); a slot that throws leaves the signal
// as after any emission; and connections removed during an emission are not
// left in the list the signal's operations walk (each removal would walk
// all earlier ones).
TEST_F(SigslotTest, EmissionCallsTheConnectionsItBeganWith) {
  // Many enough for the count to show kept entries; a slot that would be
  // called without end stops re-arming after kRunaway calls.
  static constexpr int kChurn = 10000;
  static constexpr int kRunaway = 100;
  struct Case {
    const char* name;
    std::function<void(CountedSignal&, Scripted& a, Scripted& c)> arm;  // a's script
    std::vector<std::string> first, second;
  } cases[] = {
      {"re-arms itself",
       [](CountedSignal& sig, Scripted& a, Scripted&) {
         a.script = [&sig, &a] {
           sig.disconnect(&a);
           if (a.calls < kRunaway) sig.connect(&a, &Scripted::On1);
         };
       },
       {"a:1", "b:1"},
       {"b:2", "a:2"}},
      {"connects another target",
       [](CountedSignal& sig, Scripted& a, Scripted& c) {
         a.script = [&sig, &a, &c] {
           a.script = nullptr;
           sig.connect(&c, &Scripted::On1);
         };
       },
       {"a:1", "b:1"},
       {"a:2", "b:2", "c:2"}},
      {"throws",
       [](CountedSignal&, Scripted& a, Scripted&) {
         a.script = [&a] {
           a.script = nullptr;
           throw 1;
         };
       },
       {"a:1"},
       {"a:2", "b:2"}},
      {"connects and disconnects another target many times",
       [](CountedSignal& sig, Scripted& a, Scripted& c) {
         a.script = [&sig, &a, &c] {
           a.script = nullptr;
           for (int i = 0; i < kChurn; ++i) {
             sig.connect(&c, &Scripted::On1);
             sig.disconnect(&c);
           }
         };
       },
       {"a:1", "b:1"},
       {"a:2", "b:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountedSignal sig;
    Scripted a("a"), b("b"), extra("c");
    sig.connect(&a, &Scripted::On1);
    sig.connect(&b, &Scripted::On1);
    c.arm(sig, a, extra);
    size_t most = 0;  // entries seen by b's calls
    b.script = [&sig, &most] { most = std::max(most, sig.entries()); };
    const std::vector<std::string>* expected[] = {&c.first, &c.second};
    for (int round = 1; round <= 2; ++round) {
      g_calls.clear();
      try {
        sig.emit(round);
      } catch (int) {
      }
      EXPECT_EQ(*expected[round - 1], g_calls) << "emission " << round;
      // Outside any emission, removals leave nothing behind.
      for (int i = 0; i < kChurn; ++i) {
        Scripted passing("p");
        sig.connect(&passing, &Scripted::On1);
      }
      most = std::max(most, sig.entries());
    }
    EXPECT_LE(most, 3u);
  }
}

}  // namespace
