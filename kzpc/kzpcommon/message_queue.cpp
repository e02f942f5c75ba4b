/*
 * Each queue keeps two stores, a list of messages ready to go and a heap of messages waiting for
 * their trigger time. Posts of either kind pass through Enqueue, which registers the queue before
 * the first one is stored. Get moves due messages from the heap to the back of the list, returns
 * the front one, or waits in the socket server for a bounded slice and looks again. A process-wide
 * registry of queues lets a dying handler have its messages pulled from each of them. Removal has
 * two phases: Take collects under the locks, and payloads are deleted after those locks are
 * released.
 */
#include "kzpc/kzpcommon/message_queue.h"

#include <algorithm>
#include <iterator>

#include "kzpc/kzpcommon/daily_log.h"

#include "kzpc/kzpcommon/physical_socket_server.h"

// ---- MessageQueueManager ----
// One registry for the process. It lives until the process ends: deleting it
// with its last queue would race with handlers destroyed on other threads.

MessageQueueManager* MessageQueueManager::Instance() {
  // C++ runs this initializer once, even when several threads arrive here together.
  static MessageQueueManager* instance = new MessageQueueManager();
  return instance;
}

void MessageQueueManager::Add(MessageQueue* message_queue) { Instance()->AddInternal(message_queue); }

void MessageQueueManager::Remove(MessageQueue* message_queue) { Instance()->RemoveInternal(message_queue); }

void MessageQueueManager::Clear(MessageHandler* handler) { Instance()->ClearInternal(handler); }

void MessageQueueManager::AddInternal(MessageQueue* message_queue) {
  OsMutexLock lock(&crit_);
  message_queues_.push_back(message_queue);
}

bool MessageQueueManager::RemoveInternal(MessageQueue* message_queue) {
  OsMutexLock lock(&crit_);
  auto it = std::find(message_queues_.begin(), message_queues_.end(), message_queue);
  if (it != message_queues_.end()) message_queues_.erase(it);
  return message_queues_.empty();
}

void MessageQueueManager::ClearInternal(MessageHandler* handler) {
  MessageList removed;
  std::vector<std::function<void()>> after;
  {
    // Held for the whole walk. An active queue's destructor must pass through Remove, which needs
    // this same lock, so no queue in the list can be freed while Take works on it.
    OsMutexLock lock(&crit_);
    for (MessageQueue* queue : message_queues_) queue->Take(handler, ANY_MESSAGE_ID, &removed, &after);
  }
  // After the walk and outside the lock: a payload's destructor may post
  // (registering a queue) or destroy another handler.
  MessageQueue::DeleteTaken(&removed, after);
}

// This finds only messages still queued or kept by Peek. One that Get has already handed out is in
// no list, so the handler must outlive its dispatch.
MessageHandler::~MessageHandler() { MessageQueueManager::Clear(this); }

// ---- MessageQueue ----

MessageQueue::MessageQueue(SocketServer* ss, MsClock* clock)
    : ss_(ss), clock_(clock != nullptr ? clock : MsClock::Monotonic()) {
  if (ss_ == nullptr) {
    default_ss_.reset(new PhysicalSocketServer());
    ss_ = default_ss_.get();
  }
  ss_->SetMessageQueue(this);
}

// Unregistering comes before Clear, so the registry stops walking this queue before its contents
// go. A queue that never became active has stored nothing and skips both steps. Virtual calls made
// here resolve to this class, so a derived class with its own Take must clear in its own
// destructor.
MessageQueue::~MessageQueue() {
  SignalDestroyed.emit();
  if (active_) {
    MessageQueueManager::Remove(this);
    Clear(nullptr);
  }
  if (ss_ != nullptr) ss_->SetMessageQueue(nullptr);
}

// Null switches back to the queue's own server, which is created on first need and then kept for
// reuse.
void MessageQueue::set_socketserver(SocketServer* ss) {
  ss_ = ss != nullptr ? ss : default_ss_.get();
  if (ss_ == nullptr) {
    default_ss_.reset(new PhysicalSocketServer());
    ss_ = default_ss_.get();
  }
  ss_->SetMessageQueue(this);
}

void MessageQueue::Quit() {
  {
    OsMutexLock lock(&crit_);
    fStop_ = true;
  }
  ss_->WakeUp();
}

bool MessageQueue::IsQuitting() {
  OsMutexLock lock(&crit_);
  return fStop_;
}

void MessageQueue::Restart() {
  OsMutexLock lock(&crit_);
  fStop_ = false;
}

// The message is taken out with Get and kept aside, so repeated calls return the same one until
// Get or a matching Clear consumes it. The copy shares the payload pointer, so a caller that only
// peeks must not delete it.
bool MessageQueue::Peek(Message* pmsg, int cmsWait) {
  if (fPeekKeep_) {
    *pmsg = msgPeek_;
    return true;
  }
  if (!Get(pmsg, cmsWait)) return false;
  msgPeek_ = *pmsg;
  fPeekKeep_ = true;
  return true;
}

bool MessageQueue::Get(Message* pmsg, int cmsWait, bool process_io) {
  if (fPeekKeep_) {
    *pmsg = msgPeek_;
    fPeekKeep_ = false;
    return true;
  }

  // Dispose payloads are deleted outside the lock (their destructors may post).
  std::vector<MessageData*> disposed;
  // Runs on every return path. The lock lives in an inner scope and is released first, even when
  // returning from inside it.
  struct DeleteDisposed {
    std::vector<MessageData*>* data;
    ~DeleteDisposed() {
      for (MessageData* d : *data) delete d;
    }
  } delete_disposed{&disposed};

  int cmsTotal = cmsWait;
  int cmsElapsed = 0;
  uint32_t msStart = clock_->Now();
  uint32_t msCurrent = msStart;
  while (true) {
    ReceiveSends();

    int cmsDelayNext = WAIT_FOREVER;
    {
      OsMutexLock lock(&crit_);
      // Due delayed messages go behind the posted ones, in heap order.
      while (!dmsgq_.empty()) {
        if (TimeIsLater(msCurrent, dmsgq_.top().msTrigger_)) {
          cmsDelayNext = TimeDiff(dmsgq_.top().msTrigger_, msCurrent);
          break;
        }
        // With posts 1 and 4 queued and delayed messages 2 (5 ms overdue) and 3 (100 ms overdue),
        // the order becomes 1, 4, 3, 2.
        msgq_.push_back(dmsgq_.top().msg_);
        dmsgq_.pop();
      }
      while (!msgq_.empty()) {
        *pmsg = msgq_.front();
        msgq_.pop_front();
        if (pmsg->message_id == DISPOSE_MESSAGE_ID) {
          disposed.push_back(pmsg->pdata);
          *pmsg = Message();
          continue;
        }
        return true;
      }
      // Tested only once the ready list is empty, so a quitting queue still delivers what was
      // posted or already due. Delayed messages not yet due stay in the heap.
      if (fStop_) return false;
    }

    int cmsNext;
    if (cmsWait == WAIT_FOREVER) {
      cmsNext = cmsDelayNext;
    } else {
      // The wait is the smallest of the time left, the time to the next trigger and the slice
      // limit. Get(30) on an idle queue waits 20, then 10; an unlimited Get with a message due in
      // 47 waits 20, 20, 7.
      cmsNext = std::max(0, cmsTotal - cmsElapsed);
      if (cmsDelayNext != WAIT_FOREVER && cmsDelayNext < cmsNext) cmsNext = cmsDelayNext;
    }
    if (cmsNext == WAIT_FOREVER || cmsNext > kMaxSliceMs) cmsNext = kMaxSliceMs;

    if (!ss_->Wait(cmsNext, process_io)) return false;

    msCurrent = clock_->Now();
    cmsElapsed = TimeDiff(msCurrent, msStart);
    // Ends without another look at the queues: a message that arrived during the last wait stays
    // for the next call.
    if (cmsWait != WAIT_FOREVER && cmsElapsed >= cmsWait) return false;
  }
}

// Empty hook for derived classes. Get calls it at the start of every pass, without holding the
// lock.
void MessageQueue::ReceiveSends() {}

void MessageQueue::EnsureActive() {
  // Registers without holding this queue's lock: the manager takes the queue
  // locks while holding its own (MessageQueueManager::Clear), so taking them
  // in the other order could deadlock.
  bool first = false;
  {
    OsMutexLock lock(&crit_);
    first = !active_;
    active_ = true;
  }
  if (first) MessageQueueManager::Add(this);
}

void MessageQueue::Post(MessageHandler* phandler, uint32_t id, MessageData* pdata, bool time_sensitive) {
  Enqueue(phandler, id, pdata, time_sensitive, nullptr);
}

void MessageQueue::PostDelayed(int cmsDelay, MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  // The unsigned cast lets a negative delay wrap to a past trigger: -5 at time 100 gives 95.
  DoDelayPost(cmsDelay, clock_->Now() + static_cast<uint32_t>(cmsDelay), phandler, id, pdata);
}

void MessageQueue::PostAt(uint32_t tstamp, MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  DoDelayPost(TimeDiff(tstamp, clock_->Now()), tstamp, phandler, id, pdata);
}

void MessageQueue::DoDelayPost(int cmsDelay, uint32_t tstamp, MessageHandler* phandler, uint32_t id,
                               MessageData* pdata) {
  const DelayedPost delay = {cmsDelay, tstamp};
  Enqueue(phandler, id, pdata, false, &delay);
}

void MessageQueue::Enqueue(MessageHandler* phandler, uint32_t id, MessageData* pdata, bool time_sensitive,
                           const DelayedPost* delay) {
  // A refused payload is deleted here, outside the lock: nobody else will
  // reclaim it.
  if (phandler == nullptr && id != DISPOSE_MESSAGE_ID) {
    KZP_LOG(ERROR) << "Post with a null handler refused";
    delete pdata;
    return;
  }
  if (IsQuitting()) {
    delete pdata;
    return;
  }
  EnsureActive();
  if (!EnqueueLocked(phandler, id, pdata, time_sensitive, delay)) delete pdata;
}

bool MessageQueue::EnqueueLocked(MessageHandler* phandler, uint32_t id, MessageData* pdata, bool time_sensitive,
                                 const DelayedPost* delay) {
  OsMutexLock lock(&crit_);
  // Checked again under the lock that guards the insertion, since Quit may have run after
  // Enqueue's first check.
  if (fStop_) return false;
  Message msg;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  if (delay == nullptr) {
    msg.ts_deadline = time_sensitive ? clock_->Now() + 150 : 0;
    msgq_.push_back(msg);
  } else {
    dmsgq_.push(DelayedMessage(delay->cmsDelay, delay->tstamp, dmsgq_next_num_, msg));
    ++dmsgq_next_num_;
  }
  ss_->WakeUp();
  return true;
}

int MessageQueue::GetDelay() {
  OsMutexLock lock(&crit_);
  if (!msgq_.empty()) return 0;
  if (!dmsgq_.empty()) {
    int delay = TimeDiff(dmsgq_.top().msTrigger_, clock_->Now());
    return delay < 0 ? 0 : delay;
  }
  return WAIT_FOREVER;
}

void MessageQueue::Clear(MessageHandler* phandler, uint32_t id, MessageList* removed) {
  // The walk only collects; payloads are deleted after it, outside the lock,
  // since a payload's destructor may post to this very queue (which would
  // change the lists under the walk).
  MessageList taken;
  std::vector<std::function<void()>> after;
  Take(phandler, id, &taken, &after);
  if (removed != nullptr) {
    // Handed over: the caller deletes the payloads.
    removed->splice(removed->end(), taken);
    for (const std::function<void()>& step : after) {
      if (step) step();
    }
  } else {
    DeleteTaken(&taken, after);
  }
}

void MessageQueue::DeleteTaken(MessageList* taken, const std::vector<std::function<void()>>& after) {
  auto step = after.begin();
  for (Message& msg : *taken) {
    delete msg.pdata;
    if (step != after.end()) {
      if (*step) (*step)();
      ++step;
    }
  }
}

void MessageQueue::Take(MessageHandler* phandler, uint32_t id, MessageList* taken,
                        std::vector<std::function<void()>>* after) {
  // The registry passes the same lists through several queues, so only the growth counts: with 3
  // messages already taken and 2 matching here, two steps are added.
  const size_t before = taken->size();
  {
    OsMutexLock lock(&crit_);
    if (fPeekKeep_ && msgPeek_.Match(phandler, id)) {
      taken->push_back(msgPeek_);
      fPeekKeep_ = false;
    }
    for (auto it = msgq_.begin(); it != msgq_.end();) {
      auto next = std::next(it);
      if (it->Match(phandler, id)) taken->splice(taken->end(), msgq_, it);
      it = next;
    }
    // Kept entries slide down over removed ones, which breaks the heap order. Without the reheap,
    // top() might not be the earliest trigger.
    auto& c = dmsgq_.container();
    auto keep = c.begin();
    for (auto it = c.begin(); it != c.end(); ++it) {
      if (it->msg_.Match(phandler, id)) {
        taken->push_back(it->msg_);
      } else {
        *keep++ = *it;
      }
    }
    c.erase(keep, c.end());
    dmsgq_.reheap();
  }
  // Nothing to do after these payloads: an empty step for each.
  after->resize(after->size() + (taken->size() - before));
}

void MessageQueue::Dispatch(Message* pmsg) {
  if (pmsg->phandler == nullptr) {
    // Post refuses these; a caller's own message may still lack a handler.
    KZP_LOG(ERROR) << "Dispatch without a handler: message dropped";
    delete pmsg->pdata;
    return;
  }
  pmsg->phandler->OnMessage(pmsg);
}

bool MessageQueue::empty() { return size() == 0u; }

size_t MessageQueue::size() {
  OsMutexLock lock(&crit_);
  // The peeked message has left the list but is still undelivered, so it counts.
  return msgq_.size() + dmsgq_.size() + (fPeekKeep_ ? 1u : 0u);
}
