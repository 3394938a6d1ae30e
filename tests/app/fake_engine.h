// A scripted stand-in for the engine entry, shared by the worker and window tests.
#ifndef MORVANE_TESTS_FAKE_ENGINE_H
#define MORVANE_TESTS_FAKE_ENGINE_H

#include "KVThreadInfo.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// What the fake engine saw of one call.
struct EngineCall {
    int rows = 0;
    int cols = 0;
    int channels = 0;
    bool firstPass = false;
    int filterMode = -1;
    float power = -1;
    float angle = -1;
    std::vector<unsigned char> mask;
    std::vector<unsigned char> rgba;
};

// A fake engine whose behaviour per call is scripted by the test. Calls can be
// held at a gate until the test opens it or the request is cancelled, the way
// the real engine polls its cancel flag.
class FakeEngine {
public:
    using Behaviour = std::function<void(FakeEngine&, unsigned char* rgba, int rows, int cols,
                                         inpaintParameter* p, InpaintProgressCallback cb)>;

    explicit FakeEngine(Behaviour behaviour) : m_behaviour(std::move(behaviour)) {}

    KVEngineFunction function()
    {
        return [this](unsigned char* rgba, int channels, int rows, int cols, unsigned char* mask,
                      unsigned char*, inpaintParameter* p, InpaintProgressCallback cb) {
            const int now = ++m_active;
            int seen = m_maxActive.load();
            while (now > seen && !m_maxActive.compare_exchange_weak(seen, now)) {
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                EngineCall call;
                call.rows = rows;
                call.cols = cols;
                call.channels = channels;
                call.firstPass = p->isFirstPass != 0;
                call.filterMode = p->filterMode;
                call.power = p->directionPower;
                call.angle = p->skewAngle;
                call.mask.assign(mask, mask + static_cast<std::size_t>(rows) * cols);
                call.rgba.assign(rgba, rgba + static_cast<std::size_t>(rows) * cols * 4);
                m_calls.push_back(std::move(call));
                m_changed.notify_all();
            }
            struct Leave {
                std::atomic<int>& active;
                ~Leave() { --active; }
            } leave{m_active};
            m_behaviour(*this, rgba, rows, cols, p, cb);
        };
    }

    // Blocks until the gate opens or the request is cancelled; true if cancelled.
    bool holdUntilOpenOrCancelled(inpaintParameter* p)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_held;
        m_changed.notify_all();
        while (!m_open && p->cancelRequested.load() == 0)
            m_changed.wait_for(lock, std::chrono::milliseconds(1));  // the real engine polls the flag as well
        --m_held;
        return p->cancelRequested.load() != 0;
    }

    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }

    bool isHeld() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held > 0;
    }

    std::size_t callCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size();
    }

    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_held > 0; });
    }

    std::vector<EngineCall> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    int maxActive() const { return m_maxActive.load(); }

private:
    Behaviour m_behaviour;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<EngineCall> m_calls;
    bool m_open = false;
    int m_held = 0;
    std::atomic<int> m_active{0};
    std::atomic<int> m_maxActive{0};
};

#endif
