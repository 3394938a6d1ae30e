/*
 * Runs repeating callbacks on two clocks: Qt's event loop, and a manual clock that moves only
 * inside advance(). On either one the caller owns the returned handle, and the ticks end when it
 * is invalidated or destroyed. On the manual clock the scheduler and the handle share an entry:
 * the handle merely clears its flag, and advance() removes the entry later.
 */
#include "Timer.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace mv {

namespace {
class QtRepeatingTimer : public RepeatingTimer {
 public:
  QtRepeatingTimer(double seconds, std::function<void()> fire) : timer_(new QTimer) {
    timer_->setTimerType(Qt::PreciseTimer);
    // Whole milliseconds, at least 1, since a QTimer with interval 0 fires on every pass of the
    // event loop: 0.0004 s rounds to 0 and becomes 1.
    timer_->setInterval(std::max(1, int(std::lround(seconds * 1000.0))));
    QObject::connect(timer_, &QTimer::timeout, timer_, [f = std::move(fire)] { f(); });
    timer_->start();
  }
  ~QtRepeatingTimer() override { invalidate(); }
  void invalidate() override {
    if (timer_) {
      timer_->stop();
      // Deferred so that a callback may invalidate its own timer while the QTimer is still
      // emitting.
      timer_->deleteLater();
      timer_ = nullptr;
    }
  }
  bool isValid() const override { return timer_ != nullptr; }

 private:
  QPointer<QTimer> timer_;
};
}  // namespace

std::unique_ptr<RepeatingTimer> QtTimerScheduler::scheduleRepeating(double seconds, std::function<void()> fire) {
  return std::make_unique<QtRepeatingTimer>(seconds, std::move(fire));
}

TimerScheduler& defaultTimerScheduler() {
  static QtTimerScheduler scheduler;
  return scheduler;
}

class ManualTimerScheduler::Handle : public RepeatingTimer {
 public:
  explicit Handle(std::shared_ptr<Entry> e) : entry_(std::move(e)) {}
  ~Handle() override { invalidate(); }
  void invalidate() override { entry_->valid = false; }
  bool isValid() const override { return entry_->valid; }

 private:
  std::shared_ptr<Entry> entry_;
};

std::unique_ptr<RepeatingTimer> ManualTimerScheduler::scheduleRepeating(double seconds, std::function<void()> fire) {
  auto entry = std::make_shared<Entry>();
  // With an interval of zero the same tick would stay due and advance() would never end.
  entry->interval = seconds > 0 ? seconds : 1e-3;
  entry->next = now_ + entry->interval;
  entry->fire = std::move(fire);
  entries_.push_back(entry);
  return std::make_unique<Handle>(entry);
}

void ManualTimerScheduler::advance(double seconds) {
  const double end = now_ + seconds;
  for (;;) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](auto& e) { return !e->valid; }),
                   entries_.end());
    std::shared_ptr<Entry> due;
    // Of ticks due together, the timer scheduled first wins. The slack absorbs rounding: three
    // steps of 0.1 give 0.30000000000000004, still due at 0.3.
    for (auto& e : entries_)
      if (e->next <= end + 1e-12 && (!due || e->next < due->next)) due = e;
    if (!due) break;
    now_ = due->next;
    due->next += due->interval;
    auto keep = due;  // the callback may invalidate or add timers
    keep->fire();
  }
  now_ = end;
}

std::size_t ManualTimerScheduler::activeTimers() const {
  return std::size_t(std::count_if(entries_.begin(), entries_.end(), [](auto& e) { return e->valid; }));
}

}  // namespace mv
