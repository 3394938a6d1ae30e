/*
 * Exercises signal delivery and connection lifetime through slots that write to local logs. Firing
 * calls the slots before it returns, so each test can compare its log straight afterwards. A
 * connection ties a slot to its owner, and slots may add or destroy connections while an emission
 * runs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Signal.h"

namespace {

struct Observer {
  std::vector<int> seen;
  // Declared after seen so that it is destroyed first: the slot is gone before the vector it
  // writes to. The slot captures this, so an Observer must stay at one address.
  mv::Connection connection;
  explicit Observer(mv::Signal<int>& s) { connection = s.connect([this](int v) { seen.push_back(v); }); }
};

TEST(Signal, DeliversSynchronouslyInConnectionOrder) {
  mv::Signal<int> s;
  std::vector<int> log;
  auto a = s.connect([&](int v) { log.push_back(100 + v); });
  auto b = s.connect([&](int v) { log.push_back(200 + v); });
  s.fire(7);
  EXPECT_EQ(log, (std::vector<int>{107, 207}));
}

TEST(Signal, ConnectionEndsWithItsObserver) {
  mv::Signal<int> s;
  auto observer = std::make_unique<Observer>(s);
  s.fire(1);
  EXPECT_EQ(s.connectionCount(), 1u);
  observer.reset();
  EXPECT_EQ(s.connectionCount(), 0u);
  s.fire(2);  // must not reach the destroyed observer
}

TEST(Signal, SlotRemovedDuringEmissionIsNotCalledAfterwards) {
  mv::Signal<int> s;
  std::unique_ptr<Observer> second;
  int firstCalls = 0;
  auto first = s.connect([&](int) {
    ++firstCalls;
    second.reset();  // destroys the next observer mid-emission
  });
  // Connected after first, so it is still waiting its turn when first destroys it.
  second = std::make_unique<Observer>(s);
  s.fire(3);
  EXPECT_EQ(firstCalls, 1);
  EXPECT_FALSE(second);
}

TEST(Signal, SlotAddedDuringEmissionStartsWithTheNextOne) {
  mv::Signal<int> s;
  std::vector<int> late;
  mv::Connection lateConnection;
  auto first = s.connect([&](int) {
    // The check keeps the second emission from replacing the slot: fire(1) connects it, fire(2)
    // delivers 2.
    if (!lateConnection.connected()) lateConnection = s.connect([&](int v) { late.push_back(v); });
  });
  s.fire(1);
  s.fire(2);
  EXPECT_EQ(late, std::vector<int>{2});
}

TEST(Signal, ConnectionOutlivingItsSignalIsHarmless) {
  mv::Connection c;
  {
    mv::Signal<int> s;
    c = s.connect([](int) {});
    EXPECT_TRUE(c.connected());
  }
  EXPECT_FALSE(c.connected());
  c.disconnect();
}

TEST(Observable, NotifiesOnEverySetEvenWhenUnchanged) {
  mv::Observable<int> value(5);
  std::vector<int> seen;
  auto c = value.changed.connect([&](const int& v) { seen.push_back(v); });
  value.set(5);
  // Assignment notifies just as set does.
  value = 6;
  value.set(6);
  EXPECT_EQ(seen, (std::vector<int>{5, 6, 6}));
  EXPECT_EQ(value.get(), 6);
}

}  // namespace
