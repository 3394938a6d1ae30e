/*
 * Keeps one Signal per notification name, made when the name gets its first observer; posting
 * looks up that signal and fires it synchronously.
 */
#include "NotificationCenter.h"

namespace mv {

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may end their connections during static destruction.
  static NotificationCenter* center = new NotificationCenter();
  return *center;
}

Connection NotificationCenter::addObserver(const QString& name, Observer observer) {
  auto& signal = signals_[name];
  // A new name starts as a null pointer; post() dereferences what it finds unchecked, so fill it
  // here.
  if (!signal) signal = std::make_unique<Signal<const Notification&>>();
  return signal->connect(std::move(observer));
}

void NotificationCenter::post(const Notification& notification) {
  auto it = signals_.find(notification.name);
  if (it == signals_.end()) return;
  it->second->fire(notification);
}

void NotificationCenter::post(const QString& name, std::any object, std::map<QString, std::any> userInfo) {
  post(Notification{name, std::move(object), std::move(userInfo)});
}

std::size_t NotificationCenter::observerCount(const QString& name) const {
  auto it = signals_.find(name);
  // An entry outlives its last observer, so a found name can also count 0.
  return it == signals_.end() ? 0 : it->second->connectionCount();
}

}  // namespace mv
