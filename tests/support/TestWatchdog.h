// A watchdog for the Qt test programs: when the main thread serves no events
// for a while during a test (a call that blocks it, such as a wait for a
// thread the test itself holds back), the program ends at once with a
// message that names the test, instead of hanging until CTest's timeout or
// for ever when run on its own. The tests' own waits serve events, so a
// test may wait as long as it likes; only a blocked main thread trips it.
//
// Installed once by the test program's main, after its application object:
//   testsupport::installWatchdog();
// MORVANE_TEST_WATCHDOG_SECONDS sets the limit (0 turns it off, for a debugger).
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class Watchdog : public ::testing::EmptyTestEventListener {
public:
    explicit Watchdog(std::chrono::seconds limit) : m_limit(limit)
    {
        // Beats whenever the main thread's event loop runs its timers.
        m_beat = new QTimer(QCoreApplication::instance());
        QObject::connect(m_beat, &QTimer::timeout, m_beat, [this] { m_lastBeat = now(); });
        m_beat->start(50);
        m_thread = std::thread([this] { watch(); });
    }
    ~Watchdog() override { stop(); }

    void OnTestStart(const ::testing::TestInfo& test) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_test = std::string(test.test_suite_name()) + "." + test.name();
        m_lastBeat = now();
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_test.clear();
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override
    {
        stop();
        delete m_beat;  // while the application is still there
    }

private:
    using Clock = std::chrono::steady_clock;
    static long long now() { return Clock::now().time_since_epoch().count(); }

    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            m_changed.wait_for(lock, std::chrono::milliseconds(200));
            if (m_stop || m_test.empty())
                continue;
            const Clock::duration quiet(now() - m_lastBeat.load());
            if (quiet < m_limit)
                continue;
            std::fprintf(stderr,
                         "\n[ WATCHDOG ] %s: the main thread has served no events for %lld s (blocked in a call "
                         "that waits?); the test program ends here.\n",
                         m_test.c_str(), static_cast<long long>(m_limit.count()));
            std::fflush(nullptr);
            std::abort();
        }
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    const std::chrono::seconds m_limit;
    std::atomic<long long> m_lastBeat{now()};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_test;  // the test that runs, or empty
    bool m_stop = false;
    std::thread m_thread;
    QPointer<QTimer> m_beat;
};

// Installs the watchdog with a limit of seconds, unless
// MORVANE_TEST_WATCHDOG_SECONDS says otherwise. Needs the application object.
inline void installWatchdog(int seconds = 20)
{
    bool set = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("MORVANE_TEST_WATCHDOG_SECONDS", &set);
    if (set)
        seconds = fromEnvironment;
    if (seconds <= 0)
        return;
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(std::chrono::seconds(seconds)));
}

}  // namespace testsupport
