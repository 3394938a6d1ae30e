// The notification centre the framework's widgets and text tool talk through.
#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <vector>

#include "NotificationCenter.h"

namespace {

TEST(NotificationCenter, DeliversByNameInOrderWithObjectAndUserInfo) {
  mv::NotificationCenter center;
  std::vector<int> order;
  std::optional<int> object;
  QString text;
  // The connections are held in named variables because an observation lasts only as long as its
  // connection object; a discarded return value would end it at once.
  mv::Connection a = center.addObserver("A", [&](const mv::Notification& n) {
    order.push_back(1);
    object = std::any_cast<int>(n.object);
    text = std::any_cast<QString>(n.userInfo.at("k"));
  });
  mv::Connection b = center.addObserver("A", [&](const mv::Notification&) { order.push_back(2); });
  mv::Connection other = center.addObserver("B", [&](const mv::Notification&) { order.push_back(9); });
  // std::any_cast throws unless the stored type matches exactly, so the object has to be an int
  // and the value a QString.
  center.post("A", std::any(42), {{"k", std::any(QStringLiteral("v"))}});
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(object, 42);
  EXPECT_EQ(text, "v");
  center.post("Nobody listens");
  EXPECT_EQ(order.size(), 2u);
}

TEST(NotificationCenter, AnObservationEndsWithItsConnectionEvenDuringAPost) {
  mv::NotificationCenter center;
  int first = 0, second = 0;
  // Declared ahead of a so that the first callback can capture it, and filled in after a so that
  // its observer comes second in the order of calls.
  mv::Connection b;
  mv::Connection a = center.addObserver("N", [&](const mv::Notification&) {
    ++first;
    b.disconnect();  // the later observer is not called once removed
  });
  b = center.addObserver("N", [&](const mv::Notification&) { ++second; });
  center.post("N");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  {
    mv::Connection scoped = center.addObserver("N", [&](const mv::Notification&) { ++second; });
    // Counts a and scoped; b was disconnected during the post.
    EXPECT_EQ(center.observerCount("N"), 2u);
  }
  EXPECT_EQ(center.observerCount("N"), 1u);
  center.post("N");
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);
}

}  // namespace
