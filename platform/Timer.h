#pragma once
// Repeating timers on the main thread, behind an interface so that animated
// tools can be driven by a manual clock in tests.

#include <functional>
#include <memory>
#include <vector>

namespace mv {

class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;  // destroying a timer stops it
  virtual void invalidate() = 0;
  virtual bool isValid() const = 0;
};

class TimerScheduler {
 public:
  virtual ~TimerScheduler() = default;
  // Calls fire every `seconds` until the timer is invalidated or destroyed.
  virtual std::unique_ptr<RepeatingTimer> scheduleRepeating(double seconds, std::function<void()> fire) = 0;
};

// QTimer on the calling (main) thread's event loop.
class QtTimerScheduler : public TimerScheduler {
 public:
  std::unique_ptr<RepeatingTimer> scheduleRepeating(double seconds, std::function<void()> fire) override;
};
TimerScheduler& defaultTimerScheduler();

// A clock that moves only when told: advance() fires every due tick in time order.
class ManualTimerScheduler : public TimerScheduler {
 public:
  std::unique_ptr<RepeatingTimer> scheduleRepeating(double seconds, std::function<void()> fire) override;
  void advance(double seconds);
  double now() const { return now_; }
  std::size_t activeTimers() const;

 private:
  struct Entry {
    double interval;
    double next;
    std::function<void()> fire;
    bool valid = true;
  };
  class Handle;
  std::vector<std::shared_ptr<Entry>> entries_;
  double now_ = 0;
};

// A seeded pseudo-random source (31-bit values, like random()).
class RandomGenerator {
 public:
  explicit RandomGenerator(unsigned seed = 1) { this->seed(seed); }
  void seed(unsigned s) { state_ = s ? s : 1u; }
  long next() {
    // xorshift32: small, fast and the same on every platform.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return long(state_ & 0x7fffffffu);
  }

 private:
  unsigned state_ = 1;
};

}  // namespace mv
