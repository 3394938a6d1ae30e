#pragma once
// Small synchronous signals for observable settings and models.
//
// A Signal calls every connected slot before fire() returns, in connection
// order. connect() hands back a Connection; the connection lasts as long as
// that object, so an observer that keeps its Connections as members stops
// observing when it is destroyed. Slots may connect, disconnect or destroy
// other connections (and emit again) while an emission runs: a slot removed
// during an emission is not called afterwards, a slot added is called from
// the next emission on.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace mv {

namespace detail {
struct SlotBase {
  bool alive = true;
};
struct SignalCore {
  std::vector<std::shared_ptr<SlotBase>> entries;
  void remove(const SlotBase* slot) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->get() == slot) {
        (*it)->alive = false;
        entries.erase(it);
        return;
      }
    }
  }
};
}  // namespace detail

// Ends its connection when destroyed or reset. Movable, not copyable.
class Connection {
 public:
  Connection() = default;
  Connection(std::weak_ptr<detail::SignalCore> core, std::weak_ptr<detail::SlotBase> slot)
      : core_(std::move(core)), slot_(std::move(slot)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept
      : core_(std::move(other.core_)), slot_(std::move(other.slot_)) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      disconnect();
      core_ = std::move(other.core_);
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~Connection() { disconnect(); }

  void disconnect() {
    auto core = core_.lock();
    auto slot = slot_.lock();
    if (core && slot) core->remove(slot.get());
    core_.reset();
    slot_.reset();
  }
  bool connected() const {
    auto slot = slot_.lock();
    return !core_.expired() && slot && slot->alive;
  }

 private:
  std::weak_ptr<detail::SignalCore> core_;
  std::weak_ptr<detail::SlotBase> slot_;
};

// Keeps any number of connections and ends them all together.
class ConnectionList {
 public:
  void add(Connection c) { list_.push_back(std::move(c)); }
  ConnectionList& operator+=(Connection c) {
    add(std::move(c));
    return *this;
  }
  void clear() { list_.clear(); }
  std::size_t size() const { return list_.size(); }

 private:
  std::vector<Connection> list_;
};

template <typename... Args>
class Signal {
 public:
  using Slot = std::function<void(Args...)>;

  Signal() : core_(std::make_shared<detail::SignalCore>()) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() {
    for (auto& s : core_->entries) s->alive = false;
  }

  [[nodiscard]] Connection connect(Slot slot) {
    auto entry = std::make_shared<Entry>();
    entry->fn = std::move(slot);
    core_->entries.push_back(entry);
    return Connection(core_, entry);
  }

  void fire(Args... args) const {
    // Work on a snapshot so that slots may change the connections.
    auto core = core_;
    const auto snapshot = core->entries;
    for (const auto& base : snapshot) {
      if (!base->alive) continue;
      static_cast<Entry*>(base.get())->fn(args...);
    }
  }
  void operator()(Args... args) const { fire(std::forward<Args>(args)...); }

  std::size_t connectionCount() const { return core_->entries.size(); }

 private:
  struct Entry : detail::SlotBase {
    Slot fn;
  };
  std::shared_ptr<detail::SignalCore> core_;
};

// A value that tells its observers on every set, also when the value is unchanged.
template <typename T>
class Observable {
 public:
  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}

  const T& get() const { return value_; }
  operator const T&() const { return value_; }
  void set(T value) {
    value_ = std::move(value);
    changed.fire(value_);
  }
  Observable& operator=(T value) {
    set(std::move(value));
    return *this;
  }

  Signal<const T&> changed;

 private:
  T value_{};
};

}  // namespace mv
