#pragma once
// Named notifications posted to whoever listens, synchronously and in the
// order the observers were added. An observation lasts as long as the
// Connection it hands back, so an observer that keeps it as a member stops
// listening when it is destroyed. Main thread only.

#include <QString>
#include <any>
#include <functional>
#include <map>
#include <memory>

#include "Signal.h"

namespace mv {

struct Notification {
  QString name;
  std::any object;                       // what the poster attached (a colour, ...), may be empty
  std::map<QString, std::any> userInfo;  // further values by key
};

class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;

  // The process-wide centre, created on first use and never destroyed.
  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Observes every notification of that name, whoever posts it.
  [[nodiscard]] Connection addObserver(const QString& name, Observer observer);

  void post(const Notification& notification);
  void post(const QString& name, std::any object = {}, std::map<QString, std::any> userInfo = {});

  std::size_t observerCount(const QString& name) const;

 private:
  std::map<QString, std::unique_ptr<Signal<const Notification&>>> signals_;
};

}  // namespace mv
