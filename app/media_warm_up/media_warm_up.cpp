#include "app/media_warm_up/media_warm_up.h"

#include <gst/gst.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "app/log4z/app_log.h"
#include "app/log4z/log4z.h"

namespace {

struct WarmUpState {
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  // Readable from the moment the set-up has ended, for as long as the process
  // runs (never read, never closed): each waiting context watches it.
  int done_fd = -1;
};

// Never destroyed: the set-up's thread may still run while the process exits.
WarmUpState& State() {
  static WarmUpState* const state = new WarmUpState;
  return *state;
}

// What the application log's writer gets to write out its last lines when
// the process ends while the set-up runs (a few lines; the window is gone).
constexpr std::chrono::milliseconds kLogFlushBound{1000};

int64_t MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void MarkDone(WarmUpState& state) {
  state.done.store(true);
  if (state.done_fd < 0) return;
  const uint64_t one = 1;
  // An eventfd's counter cannot overflow from one write; nothing to retry
  // but an interrupted call.
  while (write(state.done_fd, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

// The elements the engine's player makes on the window's thread as a page's
// media starts (its pipeline, its sinks, its rate and volume filters, the
// automatic audio sink's last resort); what an installation lacks is skipped.
const char* const kPlayerElements[] = {"playbin", "appsink", "autoaudiosink", "audioconvert", "audioresample",
                                       "volume", "scaletempo", "fakesink", "fakeaudiosink"};

void LoadFeature(GstPluginFeature* feature) {
  GstPluginFeature* loaded = gst_plugin_feature_load(feature);
  if (loaded != nullptr) gst_object_unref(loaded);
}

// Loads the plugins of the player's elements and of every audio sink the
// automatic one may try, so that the window's thread finds them in memory:
// each is a file read from disk (and linked) at its first use.
void LoadPlayerPlugins() {
  GstRegistry* registry = gst_registry_get();
  for (const char* name : kPlayerElements) {
    GstPluginFeature* feature = gst_registry_lookup_feature(registry, name);
    if (feature == nullptr) continue;
    LoadFeature(feature);
    gst_object_unref(feature);
  }
  GList* sinks =
      gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO,
                                            GST_RANK_MARGINAL);
  for (GList* l = sinks; l != nullptr; l = l->next) LoadFeature(GST_PLUGIN_FEATURE(l->data));
  gst_plugin_feature_list_free(sinks);
  // The media types are told by the type finders, which the page's first
  // media asks for.
  GstPlugin* typefinders = gst_plugin_load_by_name("typefindfunctions");
  if (typefinders != nullptr) gst_object_unref(typefinders);
}

void* RunWarmUp(void*) {
  WarmUpState& state = State();
  const int64_t begun = MonotonicMs();
  GError* error = nullptr;
  if (gst_init_check(nullptr, nullptr, &error)) {
    LoadPlayerPlugins();
    APP_LOG_DEBUG("media set-up ended in %lld ms", static_cast<long long>(MonotonicMs() - begun));
  } else {
    // The engine then goes without media, as it would have on its own.
    APP_LOG_WARN("media set-up failed: %s", error != nullptr ? error->message : "no reason given");
    g_clear_error(&error);
  }
  MarkDone(state);
  return nullptr;
}

// Runs in every exit() of the process from the set-up's start on, before
// the libraries' finalisers: the dynamic linker registered those as the
// process started, and exit() runs its handlers last registered first.
// While the set-up runs, its thread may be loading a library or setting the
// back end up; a library loaded once the finalisers have begun sets up again
// those they have finished (GObject then registers its types a second time
// and the process aborts). So the process ends here, with the status exit()
// was given, after the application log and the standard streams have been
// written out, and no finaliser runs. Once the set-up has ended its thread
// loads nothing more, and the exit goes on as it would have.
void EndBeforeTheFinalisers(int status, void*) {
  if (State().done.load()) return;
  APP_LOG_DEBUG("the media set-up still runs: the process ends before the libraries' finalisers");
  ILog4zManager::GetInstance()->Flush(std::chrono::steady_clock::now() + kLogFlushBound);
  fflush(nullptr);
  _exit(status);
}

}  // namespace

void MediaWarmUp::Start() {
  WarmUpState& state = State();
  if (state.started.exchange(true)) return;
  state.done_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state.done_fd < 0) {
    const int error = errno;
    APP_LOG_WARN("media set-up left to the engine: no event descriptor (%s)", std::strerror(error));
    MarkDone(state);
    return;
  }
  // Before the thread starts, and kept for the rest of the process: every
  // exit() from now on meets it.
  if (on_exit(&EndBeforeTheFinalisers, nullptr) != 0) {
    APP_LOG_WARN("media set-up left to the engine: no exit handler");
    MarkDone(state);
    return;
  }
  pthread_attr_t attr;
  pthread_t thread;
  int error = pthread_attr_init(&attr);
  if (error == 0) {
    error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (error == 0) error = pthread_create(&thread, &attr, RunWarmUp, nullptr);
    pthread_attr_destroy(&attr);
  }
  if (error != 0) {
    APP_LOG_WARN("media set-up left to the engine: no thread (%s)", std::strerror(error));
    MarkDone(state);
    return;
  }
  pthread_setname_np(thread, "MediaWarmUp");
}

bool MediaWarmUp::Done() { return State().done.load(); }

void MediaWarmUp::WhenDone(QObject* context, std::function<void()> done) {
  Start();
  WarmUpState& state = State();
  if (state.done.load() || state.done_fd < 0) {
    QTimer::singleShot(0, context, std::move(done));
    return;
  }
  // Level-triggered: fires once the descriptor is readable, also when it
  // already was as the notifier was made. The notifier goes with `context`,
  // and `done` runs from a call of its own, so that it may delete `context`.
  auto* notifier = new QSocketNotifier(state.done_fd, QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, context, done = std::move(done)] {
    notifier->setEnabled(false);
    notifier->deleteLater();
    QTimer::singleShot(0, context, done);
  });
}
