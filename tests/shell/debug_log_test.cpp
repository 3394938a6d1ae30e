// The console line: thread name or identity, function, file name, line, message.
#include <gtest/gtest.h>

#include "DebugLog.h"

#include <QThread>

namespace {

TEST(DebugLog, NamedThreadLineWithFileNameOnlyAndOneLineFeed)
{
    std::string line;
    QThread* thread = QThread::create([&line] {
        line = DebugLogLine("/some/where/Source/Thing.cpp", 42, "doWork", "%d items of %s", 3, "paint");
    });
    thread->setObjectName("worker");
    thread->start();
    ASSERT_TRUE(thread->wait(5000));
    delete thread;
    EXPECT_EQ(line, "worker/doWork (Thing.cpp:42) 3 items of paint\n");

    // A format that already ends a line gets no second line feed.
    QThread* second = QThread::create([&line] { line = DebugLogLine("Thing.cpp", 7, "f", "done\n"); });
    second->setObjectName("worker");
    second->start();
    ASSERT_TRUE(second->wait(5000));
    delete second;
    EXPECT_EQ(line, "worker/f (Thing.cpp:7) done\n");
}

TEST(DebugLog, UnnamedThreadShowsItsIdentity)
{
    std::string line;
    const void* id = nullptr;
    QThread* thread = QThread::create([&] {
        id = QThread::currentThreadId();
        line = DebugLogLine("a/b.cpp", 1, "g", "x");
    });
    thread->start();
    ASSERT_TRUE(thread->wait(5000));
    delete thread;
    char expected[128];
    std::snprintf(expected, sizeof expected, "%p/g (b.cpp:1) x\n", id);
    EXPECT_EQ(line, expected);
}

}  // namespace
