// Typed signals connected to member functions (header only).
//
// signal0 .. signal3 call every connected member synchronously, on the
// emitting thread, in connection order. Objects whose members are connected
// derive from has_slots<>; destroying either side breaks the connections, so
// neither outlives the other's pointers. During an emission a slot may
// disconnect itself or other targets, destroy its own object (however often
// that object is connected) or emit again: a connection removed meanwhile is
// not called any more, and is freed once the outermost emission of its
// signal has ended (also when a slot throws). An emission calls only the
// connections that existed when it began. A slot must not destroy the
// emitting signal itself.
//
// Threading: the single_threaded policy takes no lock; users serialise all
// operations on one signal and its targets (in this runtime: the session
// thread).
#ifndef KZPC_KZPCOMMON_SIGSLOT_H_
#define KZPC_KZPCOMMON_SIGSLOT_H_

#include <cstddef>
#include <iterator>
#include <list>
#include <set>
#include <vector>

namespace os_sigslot {

class single_threaded {
 public:
  virtual ~single_threaded() = default;
  virtual void lock() {}
  virtual void unlock() {}
};

template <class mt_policy>
class lock_block {
 public:
  explicit lock_block(mt_policy* m) : m_(m) { m_->lock(); }
  ~lock_block() { m_->unlock(); }

 private:
  mt_policy* m_;
};

class has_slots_interface;

class _signal_base_interface {
 public:
  virtual void slot_disconnect(has_slots_interface* slot) = 0;
  virtual void slot_duplicate(const has_slots_interface* oldtarget, has_slots_interface* newtarget) = 0;

 protected:
  virtual ~_signal_base_interface() = default;
};

class has_slots_interface {
 public:
  virtual void signal_connect(_signal_base_interface* sender) = 0;
  virtual void signal_disconnect(_signal_base_interface* sender) = 0;
  virtual ~has_slots_interface() = default;
  virtual void disconnect_all() = 0;
};

template <class mt_policy = single_threaded>
class has_slots : public has_slots_interface, public mt_policy {
 public:
  has_slots() = default;
  has_slots(const has_slots& other) : has_slots_interface(), mt_policy() {
    lock_block<mt_policy> lock(this);
    for (_signal_base_interface* s : other.senders_) {
      s->slot_duplicate(&other, this);
      senders_.insert(s);
    }
  }
  has_slots& operator=(const has_slots&) = delete;
  ~has_slots() override { disconnect_all(); }

  void signal_connect(_signal_base_interface* sender) override {
    lock_block<mt_policy> lock(this);
    senders_.insert(sender);
  }
  void signal_disconnect(_signal_base_interface* sender) override {
    lock_block<mt_policy> lock(this);
    senders_.erase(sender);
  }
  void disconnect_all() override {
    lock_block<mt_policy> lock(this);
    for (_signal_base_interface* s : senders_) s->slot_disconnect(this);
    senders_.clear();
  }

 private:
  std::set<_signal_base_interface*> senders_;
};

// One connection of an N-argument signal (N = number of Args).
template <class... Args>
class _connection_base {
 public:
  virtual ~_connection_base() = default;
  virtual has_slots_interface* getdest() const = 0;
  virtual void emit(Args... args) = 0;
  virtual _connection_base* clone() = 0;
  virtual _connection_base* duplicate(has_slots_interface* newobj) = 0;
};

template <class dest_type, class... Args>
class _connection : public _connection_base<Args...> {
 public:
  _connection(dest_type* obj, void (dest_type::*pmemfun)(Args...)) : dest_(obj), pmemfun_(pmemfun) {}
  has_slots_interface* getdest() const override { return dest_; }
  void emit(Args... args) override { (static_cast<dest_type*>(dest_)->*pmemfun_)(args...); }
  _connection_base<Args...>* clone() override { return new _connection(*this); }
  _connection_base<Args...>* duplicate(has_slots_interface* newobj) override {
    return new _connection(newobj, pmemfun_);
  }

 private:
  // Kept as the interface and cast back only when called: a duplicate is
  // made while the copied target is still being constructed.
  _connection(has_slots_interface* obj, void (dest_type::*pmemfun)(Args...)) : dest_(obj), pmemfun_(pmemfun) {}

  has_slots_interface* dest_;
  void (dest_type::*pmemfun_)(Args...);
};

template <class mt_policy, class... Args>
class _signal_base : public _signal_base_interface, public mt_policy {
 public:
  using connection = _connection_base<Args...>;

  _signal_base() = default;
  _signal_base(const _signal_base& other) : _signal_base_interface(), mt_policy() {
    lock_block<mt_policy> lock(this);
    for (const entry& e : other.connected_slots_) {
      e.conn->getdest()->signal_connect(this);
      append(e.conn->clone());
    }
  }
  _signal_base& operator=(const _signal_base&) = delete;
  ~_signal_base() override { disconnect_all(); }

  void disconnect_all() {
    lock_block<mt_policy> lock(this);
    for (auto it = connected_slots_.begin(); it != connected_slots_.end();) {
      auto next = std::next(it);
      it->conn->getdest()->signal_disconnect(this);
      remove(it);
      it = next;
    }
  }

  void disconnect(has_slots_interface* pclass) {
    lock_block<mt_policy> lock(this);
    for (auto it = connected_slots_.begin(); it != connected_slots_.end(); ++it) {
      if (it->conn->getdest() == pclass) {
        remove(it);
        // The target keeps this signal in its set while another connection
        // still aims at it, so that its destructor removes that one too.
        for (const entry& e : connected_slots_) {
          if (e.conn->getdest() == pclass) return;
        }
        pclass->signal_disconnect(this);
        return;
      }
    }
  }

  void slot_disconnect(has_slots_interface* pslot) override {
    lock_block<mt_policy> lock(this);
    for (auto it = connected_slots_.begin(); it != connected_slots_.end();) {
      auto next = std::next(it);
      if (it->conn->getdest() == pslot) remove(it);
      it = next;
    }
  }

  void slot_duplicate(const has_slots_interface* oldtarget, has_slots_interface* newtarget) override {
    lock_block<mt_policy> lock(this);
    size_t n = connected_slots_.size();
    auto it = connected_slots_.begin();
    for (size_t i = 0; i < n; ++i, ++it) {
      if (it->conn->getdest() == oldtarget) append(it->conn->duplicate(newtarget));
    }
  }

  template <class desttype>
  void connect(desttype* pclass, void (desttype::*pmemfun)(Args...)) {
    lock_block<mt_policy> lock(this);
    append(new _connection<desttype, Args...>(pclass, pmemfun));
    pclass->signal_connect(this);
  }

  // Calls the connections that exist when the emission begins, in order; one
  // connected meanwhile waits for the next emission. A slot may remove any
  // connection (its object's destructor removes all of that object's): the
  // walk steps over what was removed, and a removed connection is freed once
  // the outermost emission has ended, so none is freed while it is called.
  void emit(Args... args) {
    lock_block<mt_policy> lock(this);
    emission walk(this);
    while (walk.next != connected_slots_.end() && walk.next->serial < walk.end_serial) {
      connection* c = walk.next->conn;
      ++walk.next;  // remembered before the call: the slot may remove c
      c->emit(args...);
    }
  }
  void operator()(Args... args) { emit(args...); }

 protected:
  struct entry {
    connection* conn;
    unsigned long long serial;  // order of connection; the list is sorted by it
  };
  std::list<entry> connected_slots_;

 private:
  // One emission on the stack: where its walk goes on, and the first serial
  // it does not call. The walk's state is restored however it ends (a slot
  // that throws included), and the outermost one frees what was removed
  // meanwhile.
  struct emission {
    explicit emission(_signal_base* s)
        : signal(s), outer(s->emissions_), next(s->connected_slots_.begin()), end_serial(s->next_serial_) {
      s->emissions_ = this;
    }
    ~emission() {
      signal->emissions_ = outer;
      if (outer == nullptr) {
        for (connection* c : signal->removed_) delete c;
        signal->removed_.clear();
      }
    }
    emission(const emission&) = delete;
    emission& operator=(const emission&) = delete;

    _signal_base* signal;
    emission* outer;
    typename std::list<entry>::iterator next;
    unsigned long long end_serial;
  };

  void append(connection* c) { connected_slots_.push_back(entry{c, next_serial_++}); }

  // Takes the connection at `it` out of the list. A walk that was to go on
  // there goes on with the entry after it; while an emission runs, the
  // connection itself waits in removed_ (it may be the one being called).
  void remove(typename std::list<entry>::iterator it) {
    for (emission* e = emissions_; e != nullptr; e = e->outer) {
      if (e->next == it) ++e->next;
    }
    if (emissions_ != nullptr) {
      removed_.push_back(it->conn);
    } else {
      delete it->conn;
    }
    connected_slots_.erase(it);
  }

  unsigned long long next_serial_ = 0;
  emission* emissions_ = nullptr;     // innermost emission of this signal on the stack
  std::vector<connection*> removed_;  // removed during an emission; freed when the outermost ends
};

template <class mt_policy = single_threaded>
class signal0 : public _signal_base<mt_policy> {};

template <class A1, class mt_policy = single_threaded>
class signal1 : public _signal_base<mt_policy, A1> {};

template <class A1, class A2, class mt_policy = single_threaded>
class signal2 : public _signal_base<mt_policy, A1, A2> {};

template <class A1, class A2, class A3, class mt_policy = single_threaded>
class signal3 : public _signal_base<mt_policy, A1, A2, A3> {};

}  // namespace os_sigslot

#endif  // KZPC_KZPCOMMON_SIGSLOT_H_
