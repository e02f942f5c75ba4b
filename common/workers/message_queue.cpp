// The message queue of VKX::Thread: posting, delayed posts, sends, the wait
// on the wake-up pipe and the message loop.
#include "common/workers/message_queue.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "common/clock/monotonic_clock.h"
#include "common/io/time.h"
#include "common/logging/debug.h"
#include "common/logging/message_logger.h"
#include "common/report/report.h"
#include "common/threads/global_static.h"
#include "common/threads/wait_condition.h"
#include "common/workers/thread.h"
#include "common/workers/thread_p.h"

namespace VKX {

// Lives as long as the process: a handler destroyed while the process exits
// still purges its messages (a thread still taking messages would otherwise
// hand them to the destroyed handler), and a thread destroyed then still
// leaves the list that handlers walk.
VK_GLOBAL_STATIC_NEVER_DESTROYED(MessageQueueManager, theMessageQueueManager)

MessageQueueManager* messageQueueManager() { return theMessageQueueManager(); }

namespace {

// Latency budget of a time-sensitive message, in milliseconds.
constexpr uint32_t kLatencyBudgetMs = 150;

bool Matches(const Message& m, MessageHandler* h, uint32_t id) {
  return (h == nullptr || m.handler == h) && (id == AnyMessageId || m.id == id);
}

// After every lock is left: a payload's destructor may post to, or clear,
// the queue it came from.
void DeletePayloads(const std::list<Message>& taken) {
  for (const Message& m : taken) delete m.data;
}

// After every lock is left, one send after the other, in queue order: its
// payload is deleted (or put into `removed`) and then its sender released.
// A released sender's send() returns and its frame, which the payload may
// use, goes; a payload's destructor may wait for the senders released
// before it. The caller of clear holds `removed` only once every sender
// taken was released.
void EndTakenSends(const std::list<SendEntry>& senders, std::list<Message>* removed) {
  for (const SendEntry& entry : senders) {
    if (removed != nullptr) {
      removed->push_back(entry.message);
    } else {
      delete entry.message.data;
    }
    ThreadPrivate::releaseSender(entry, false);
  }
}

}  // namespace

MessageData::~MessageData() = default;

MessageHandler::~MessageHandler() {
  std::list<Message> taken;
  std::list<SendEntry> senders;
  MessageQueueManager* registry = messageQueueManager();
  registry->mutex.lock();
  for (ssize i = 0; i < registry->threads.size(); ++i) {
    ThreadPrivate* d = ThreadPrivate::getImplementation(registry->threads.at(i));
    d->queueMutex.lock();
    d->takeMatching(this, AnyMessageId, &taken, &senders);
    d->queueMutex.unlock();
  }
  registry->mutex.unlock();
  EndTakenSends(senders, nullptr);
  DeletePayloads(taken);
}

void MessageQueueManager::add(Thread* thread) {
  mutex.lock();
  threads.append(thread);
  mutex.unlock();
}

void MessageQueueManager::remove(Thread* thread) {
  mutex.lock();
  const ssize i = threads.indexOf(thread);
  if (i != -1) threads.removeAt(i);
  mutex.unlock();
}

bool ThreadPrivate::ensureWakePipe() {
  wakeMutex.lock();
  bool ok = wakeFds[0] >= 0;
  if (!ok) ok = pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) == 0;
  if (!ok) wakeFds[0] = wakeFds[1] = -1;
  wakeMutex.unlock();
  return ok;
}

void ThreadPrivate::closeWakePipe() {
  wakeMutex.lock();
  const int fds[2] = {wakeFds[0], wakeFds[1]};
  wakeFds[0] = wakeFds[1] = -1;
  wakePending = false;
  wakeMutex.unlock();
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

void ThreadPrivate::ensureActive(Thread* self) {
  if (!queueActive.load()) {
    if (ensureWakePipe()) {
      queueActive.store(true);
      messageQueueManager()->add(self);
    } else {
      VKX_REPORT(nullptr).error("ensure message queue active: pipe failed");
    }
  }
  queueMutex.lock();
  receiving = queueActive.load();
  queueMutex.unlock();
}

void ThreadPrivate::deactivateQueue(Thread* self) {
  messageQueueManager()->remove(self);
  queueMutex.lock();
  queueActive.store(false);
  queueMutex.unlock();
  self->clear(nullptr, AnyMessageId, nullptr);
}

void ThreadPrivate::wakeUpLocked() {
  if (wakePending || wakeFds[1] < 0) return;
  const char byte = 0;
  if (write(wakeFds[1], &byte, 1) == 1) wakePending = true;
}

void ThreadPrivate::wakeUp() {
  wakeMutex.lock();
  wakeUpLocked();
  wakeMutex.unlock();
}

bool ThreadPrivate::wait(int waitMs, bool) {
  wakeMutex.lock();
  const int fd = wakeFds[0];
  wakeMutex.unlock();
  if (fd < 0) return false;  // no queue to wait on
  const long long deadline = waitMs == -1 ? -1 : vk_monotonic_ms() + waitMs;
  int timeout = waitMs < -1 ? 0 : waitMs;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    const int r = poll(&p, 1, timeout);
    if (r == 0) return true;
    if (r < 0) {
      const int error = errno;
      if (error != EINTR) {
        VKX_REPORT(nullptr).error("Message Queue wait error: select errno = %d", error);
        return false;
      }
      // Interrupted: wait again for what is left.
      if (deadline != -1) {
        const long long left = deadline - vk_monotonic_ms();
        timeout = left > 0 ? static_cast<int>(left) : 0;
      }
      continue;
    }
    if (!(p.revents & POLLIN)) {
      VKX_REPORT(nullptr).error("Message Queue wait error: poll revents = %d", p.revents);
      return false;
    }
    wakeMutex.lock();
    char buf[4];
    if (read(fd, buf, sizeof(buf)) < 0 && errno != EAGAIN) {
      // Nothing to drain: the byte was read already.
    }
    wakePending = false;
    wakeMutex.unlock();
    return true;
  }
}

void ThreadPrivate::releaseSender(const SendEntry& entry, bool handled) {
  ThreadPrivate* s = entry.sender;
  s->wakeMutex.lock();
  entry.state->handled = handled;
  entry.state->ready = true;
  s->wakeUpLocked();
  s->wakeMutex.unlock();
}

void ThreadPrivate::receiveSends() {
  queueMutex.lock();
  while (!sendList.empty()) {
    SendEntry entry = sendList.front();
    sendList.pop_front();
    queueMutex.unlock();
    const bool handled = entry.message.handler != nullptr;
    if (handled) {
      entry.message.handler->onMessage(&entry.message);
    } else {
      delete entry.message.data;
    }
    releaseSender(entry, handled);
    queueMutex.lock();
  }
  queueMutex.unlock();
}

void ThreadPrivate::stopReceiving() {
  std::list<SendEntry> pending;
  queueMutex.lock();
  receiving = false;
  pending.swap(sendList);
  queueMutex.unlock();
  EndTakenSends(pending, nullptr);
}

// Once the message is queued, its handler may run and delete the thread's
// object (and, once the thread has ended, this part but for `p`): the wake-up
// is done under the queue's lock, and nothing of the object is read after.
void Thread::post(MessageHandler* h, uint32_t id, MessageData* data, bool timeSensitive) {
  const ThreadPrivateHold p(d);
  if (p->stopRequested.load() || !p->queueActive.load()) {
    delete data;
    return;
  }
  Message m;
  m.handler = h;
  m.data = data;
  m.id = id;
  p->queueMutex.lock();
  if (!p->queueActive.load()) {  // the object is being destroyed
    p->queueMutex.unlock();
    delete data;
    return;
  }
  if (timeSensitive) {
    m.latencyDeadline = Time::getMillisecondCounter() + kLatencyBudgetMs;
    if (m.latencyDeadline == 0) m.latencyDeadline = 1;  // 0 means "not time-sensitive"
  }
  p->posted.push_back(m);
  p->wakeUp();
  p->queueMutex.unlock();
}

void Thread::doDelayPost(int delayMs, uint32_t triggerTime, MessageHandler* h, uint32_t id, MessageData* data) {
  const ThreadPrivateHold p(d);
  if (p->stopRequested.load() || !p->queueActive.load()) {
    delete data;
    return;
  }
  DelayedMessage dm;
  dm.delay = delayMs;
  dm.triggerTime = triggerTime;
  dm.message.handler = h;
  dm.message.data = data;
  dm.message.id = id;
  p->queueMutex.lock();
  if (!p->queueActive.load()) {  // the object is being destroyed
    p->queueMutex.unlock();
    delete data;
    return;
  }
  dm.sequence = p->delayedSequence++;
  p->delayed.push_back(dm);
  std::push_heap(p->delayed.begin(), p->delayed.end());
  p->wakeUp();
  p->queueMutex.unlock();
}

bool Thread::send(MessageHandler* h, uint32_t id, MessageData* data) {
  const ThreadPrivateHold p(d);
  Thread* current = Thread::currentThread();
  // No object of its own: a thread whose object was deleted on it.
  if (p->stopRequested.load() || current == nullptr) {
    delete data;
    return false;
  }
  Message m;
  m.handler = h;
  m.data = data;
  m.id = id;
  if (current == this) {
    if (h == nullptr) {
      delete data;
      return false;
    }
    h->onMessage(&m);
    return true;
  }
  // A handler this thread runs while it waits may delete `current`: its
  // private part lives on until this call is over, and the receiver's entry
  // names only that part.
  const ThreadPrivateHold self(current->d);
  // The sender sleeps on its own pipe (made on demand for adopted threads).
  if (!self->ensureWakePipe()) {
    delete data;
    return false;
  }
  SendState state;
  p->queueMutex.lock();
  if (!p->receiving) {
    p->queueMutex.unlock();
    delete data;
    return false;
  }
  p->sendList.push_back(SendEntry{self.get(), &state, m});
  p->wakeUp();
  p->queueMutex.unlock();

  bool waited = false;
  for (;;) {
    self->wakeMutex.lock();
    const bool ready = state.ready;
    self->wakeMutex.unlock();
    if (ready) break;
    // Sends to this thread run meanwhile: two threads sending to each other
    // do not wait for ever.
    self->receiveSends();
    self->wait(-1, false);
    waited = true;
  }
  // The wait may have taken a wake-up meant for a post to this thread.
  if (waited) self->wakeUp();
  return state.handled;
}

bool Thread::get(Message* msg, int waitMs, bool processIO) { return d->get(msg, waitMs, processIO); }

bool ThreadPrivate::get(Message* msg, int waitMs, bool processIO) {
  queueMutex.lock();
  if (peekHeld) {
    *msg = peekedMessage;
    peekHeld = false;
    queueMutex.unlock();
    return true;
  }
  queueMutex.unlock();

  const uint32_t start = Time::getMillisecondCounter();
  uint32_t current = start;
  int elapsed = 0;
  for (;;) {
    receiveSends();
    if (orphaned) return false;  // a handler deleted the thread's object
    int nextDue = -1;
    bool first = true;
    for (;;) {
      queueMutex.lock();
      if (first) {
        first = false;
        while (!delayed.empty()) {
          const int32_t due = static_cast<int32_t>(delayed.front().triggerTime - current);
          if (due > 0) {
            nextDue = due;
            break;
          }
          posted.push_back(delayed.front().message);
          std::pop_heap(delayed.begin(), delayed.end());
          delayed.pop_back();
        }
      }
      if (posted.empty()) {
        queueMutex.unlock();
        break;
      }
      *msg = posted.front();
      posted.pop_front();
      queueMutex.unlock();
      if (msg->latencyDeadline != 0) {
        const int32_t lateness = static_cast<int32_t>(current - msg->latencyDeadline);
        if (lateness > 0) {
          VKX_LOGGER(nullptr).warning() << "id: " << msg->id << "  delay: " << lateness + kLatencyBudgetMs << "ms";
        }
      }
      if (msg->id != DisposeMessageId) return true;
      delete msg->data;
      *msg = Message();
      if (orphaned) return false;  // the payload deleted the thread's object
    }
    if (stopRequested.load()) return false;
    int timeout = nextDue;
    if (waitMs != -1) {
      const int remaining = waitMs - elapsed > 0 ? waitMs - elapsed : 0;
      if (nextDue == -1 || remaining < nextDue) timeout = remaining;
    }
    if (!wait(timeout, processIO)) return false;
    current = Time::getMillisecondCounter();
    elapsed = static_cast<int32_t>(current - start);
    if (waitMs != -1 && elapsed >= waitMs) return false;
  }
}

bool Thread::peek(Message* msg, int waitMs) {
  d->queueMutex.lock();
  if (d->peekHeld) {
    *msg = d->peekedMessage;
    d->queueMutex.unlock();
    return true;
  }
  d->queueMutex.unlock();
  if (!get(msg, waitMs, true)) return false;
  d->queueMutex.lock();
  d->peekedMessage = *msg;
  d->peekHeld = true;
  d->queueMutex.unlock();
  return true;
}

void ThreadPrivate::takeMatching(MessageHandler* h, uint32_t id, std::list<Message>* out,
                                 std::list<SendEntry>* senders) {
  for (auto it = sendList.begin(); it != sendList.end();) {
    if (!Matches(it->message, h, id)) {
      ++it;
      continue;
    }
    auto next = std::next(it);
    senders->splice(senders->end(), sendList, it);
    it = next;
  }
  if (peekHeld && Matches(peekedMessage, h, id)) {
    out->push_back(peekedMessage);
    peekHeld = false;
  }
  for (auto it = posted.begin(); it != posted.end();) {
    if (!Matches(*it, h, id)) {
      ++it;
      continue;
    }
    out->push_back(*it);
    it = posted.erase(it);
  }
  auto kept = delayed.begin();
  for (auto it = delayed.begin(); it != delayed.end(); ++it) {
    if (Matches(it->message, h, id)) {
      out->push_back(it->message);
    } else {
      *kept++ = *it;
    }
  }
  if (kept != delayed.end()) {
    delayed.erase(kept, delayed.end());
    std::make_heap(delayed.begin(), delayed.end());
  }
}

void Thread::clear(MessageHandler* h, uint32_t id, std::list<Message>* removed) {
  std::list<Message> taken;
  std::list<SendEntry> senders;
  {
    const ThreadPrivateHold p(d);
    p->queueMutex.lock();
    p->takeMatching(h, id, &taken, &senders);
    p->queueMutex.unlock();
  }
  EndTakenSends(senders, removed);
  if (removed != nullptr) {
    removed->splice(removed->end(), taken);
  } else {
    DeletePayloads(taken);
  }
}

int64_t Thread::getMessageQueueSize() const {
  const ThreadPrivateHold p(d);
  p->queueMutex.lock();
  const int64_t n = static_cast<int64_t>(p->posted.size() + p->delayed.size()) + (p->peekHeld ? 1 : 0);
  p->queueMutex.unlock();
  return n;
}

int32_t Thread::getDelay() const {
  const ThreadPrivateHold p(d);
  p->queueMutex.lock();
  int32_t delay = -1;
  if (!p->posted.empty()) {
    delay = 0;
  } else if (!p->delayed.empty()) {
    const int32_t due = static_cast<int32_t>(p->delayed.front().triggerTime - Time::getMillisecondCounter());
    delay = due > 0 ? due : 0;
  }
  p->queueMutex.unlock();
  return delay;
}

int32_t Thread::exec() { return d->exec(); }

int32_t ThreadPrivate::exec() {
  stateMutex.lock();
  if (stopRequested.load()) {
    stopRequested.store(false);
    const int code = exitCode;
    stateMutex.unlock();
    return code;
  }
  stateMutex.unlock();

  Message msg;
  while (get(&msg, -1, true)) {
    if (msg.handler != nullptr) {
      msg.handler->onMessage(&msg);
    } else {
      delete msg.data;
    }
    if (orphaned) return -1;  // the thread's object was deleted meanwhile
  }
  if (orphaned) return -1;

  stateMutex.lock();
  stopRequested.store(false);
  exitCode = -1;
  stateMutex.unlock();
  return -1;
}

void Thread::exit(int code) {
  const ThreadPrivateHold p(d);
  p->stateMutex.lock();
  const bool already = p->stopRequested.exchange(true);
  p->exitCode = code;
  if (!already && p->queueActive.load()) p->wakeUp();
  p->stateMutex.unlock();
}

}  // namespace VKX
