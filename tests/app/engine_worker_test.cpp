// The engine worker with a fake engine and a plain event sink (no Qt), so
// these tests also run under ThreadSanitizer.
#include "KVThreadInfo.h"
#include "fake_engine.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using Kind = KVEngineEvent::Kind;

namespace {

// Collects the worker's events; tests wait for what they expect.
class EventLog {
public:
    // The returned sink keeps a pointer to this log, so the log must outlive the worker; the tests
    // declare it first for that reason. The lock is needed because the test reads the list while
    // the worker may still be adding to it.
    KVEventSink sink()
    {
        return [this](KVEngineEvent&& e) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(e));
            m_changed.notify_all();
        };
    }

    // Returns the last answer of the condition, so false means the timeout passed without it
    // holding. The condition runs with the mutex held: it must use the vector it is given, as
    // calling events() or kindsOf() from inside would lock the same mutex twice.
    bool waitFor(const std::function<bool(const std::vector<KVEngineEvent>&)>& done,
                 std::chrono::milliseconds timeout = 5000ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return done(m_events); });
    }

    // Looks through the whole log, so it returns at once when the event came before the call. No
    // event is missed by starting to wait late.
    bool waitForEvent(std::uint64_t id, Kind kind)
    {
        return waitFor([&](const std::vector<KVEngineEvent>& events) {
            return std::any_of(events.begin(), events.end(),
                               [&](const KVEngineEvent& e) { return e.requestId == id && e.kind == kind; });
        });
    }

    // Hands out a copy, so a test can loop over it without holding the lock while further events
    // arrive.
    std::vector<KVEngineEvent> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    std::vector<Kind> kindsOf(std::uint64_t id) const
    {
        std::vector<Kind> kinds;
        for (const KVEngineEvent& e : events())
            if (e.requestId == id)
                kinds.push_back(e.kind);
        return kinds;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<KVEngineEvent> m_events;
};

// Builds a w x h request; the engine sees it as rows = h and cols = w. Several tests give a
// request its own height so that the fake engine can tell by rows which one it is running.
std::shared_ptr<KVThreadInfo> makeRequest(std::uint64_t id, std::uint64_t generation, bool first, int w = 4,
                                          int h = 3, int mode = 0, float power = 0, float angle = 0)
{
    auto r = std::make_shared<KVThreadInfo>();
    r->requestId = id;
    r->generation = generation;
    r->m_isForFirst = first;
    r->width = w;
    r->height = h;
    r->rgba = std::make_shared<const std::vector<unsigned char>>(static_cast<std::size_t>(w) * h * 4, 0);
    r->mask.assign(static_cast<std::size_t>(w) * h, 255);
    // Every mask byte is its own index, so a flipped or shifted mask would differ from the
    // original. The values stay distinct up to 256 pixels; the largest request here has 7 * 5 =
    // 35.
    for (std::size_t i = 0; i < r->mask.size(); ++i)
        r->mask[i] = static_cast<unsigned char>(i);
    inpaintParameter& p = *r->m_inpaintParameters;
    // The kind is stored twice and both must agree: m_isForFirst in the request, and isFirstPass
    // in the parameters, which is what the fake engines read.
    p.isFirstPass = first ? 1 : 0;
    p.filterMode = mode;
    p.directionPower = power;
    p.skewAngle = angle;
    return r;
}

// A first pass that reports a little progress and its end; a normal pass that
// sends one result whose row y is filled with the value y.
void standardBehaviour(FakeEngine&, unsigned char*, int rows, int cols, inpaintParameter* p,
                       InpaintProgressCallback cb)
{
    if (p->isFirstPass) {
        for (int code : {0, 0, 40, 99})
            cb(code, 0, 0, nullptr, p->userData);
        // The end code is what opens the way for normal requests of the same generation. A first
        // pass that returns without it leaves them waiting.
        cb(150, 0, 0, nullptr, p->userData);
        return;
    }
    // With the row number in all four channels, a test can see from any byte which engine row it
    // came from, and so whether the rows were flipped.
    std::vector<unsigned char> result(static_cast<std::size_t>(rows) * cols * 4);
    for (int y = 0; y < rows; ++y)
        std::fill_n(result.begin() + static_cast<std::ptrdiff_t>(y) * cols * 4, cols * 4,
                    static_cast<unsigned char>(y));
    // Width goes before height here, while the engine function itself takes rows before cols. The
    // buffer is a local, so the worker has to copy the pixels before this call returns.
    cb(1, cols, rows, result.data(), p->userData);
}

}  // namespace

TEST(KVEngineWorker, FirstPassDeliversProgressEndAndFinishInOrder)
{
    EventLog log;
    FakeEngine engine(standardBehaviour);
    KVEngineWorker worker(engine.function(), log.sink());

    worker.submit(makeRequest(1, 1, true));
    // Finished is the last event of a run, so after this wait the list for request 1 is complete
    // and can be compared as a whole.
    ASSERT_TRUE(log.waitForEvent(1, Kind::Finished));

    EXPECT_EQ(log.kindsOf(1), (std::vector<Kind>{Kind::Started, Kind::Progress, Kind::Progress, Kind::Progress,
                                                 Kind::FirstPassDone, Kind::Finished}));
    std::vector<int> codes;
    for (const KVEngineEvent& e : log.events())
        if (e.kind == Kind::Progress)
            codes.push_back(e.code);
    EXPECT_EQ(codes, (std::vector<int>{0, 40, 99}));  // the repeated 0 moves nothing
    for (const KVEngineEvent& e : log.events()) {
        EXPECT_EQ(e.generation, 1u);
        EXPECT_TRUE(e.isFirstPass);
    }
    ASSERT_EQ(engine.calls().size(), 1u);
    EXPECT_EQ(engine.calls()[0].channels, 4);
    // Width 4 and height 3 differ, so swapped rows and columns would be noticed.
    EXPECT_EQ(engine.calls()[0].rows, 3);
    EXPECT_EQ(engine.calls()[0].cols, 4);
}

TEST(KVEngineWorker, NormalRequestCarriesItsRecordAndResultRowsComeBackTopFirst)
{
    EventLog log;
    FakeEngine engine(standardBehaviour);
    KVEngineWorker worker(engine.function(), log.sink());

    worker.submit(makeRequest(1, 1, true));
    auto normal = makeRequest(2, 1, false, 5, 4, 3, 0.5f, 30.0f);
    // Copied before submitting, because from then on the request is shared with the worker.
    const std::vector<unsigned char> mask = normal->mask;
    worker.submit(normal);
    ASSERT_TRUE(log.waitForEvent(2, Kind::Finished));

    const auto calls = engine.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].firstPass);
    EXPECT_FALSE(calls[1].firstPass);
    EXPECT_EQ(calls[1].filterMode, 3);
    EXPECT_FLOAT_EQ(calls[1].power, 0.5f);
    EXPECT_FLOAT_EQ(calls[1].angle, 30.0f);
    // The mask is passed on byte for byte; only the result is flipped on its way back.
    EXPECT_EQ(calls[1].mask, mask);

    EXPECT_EQ(log.kindsOf(2), (std::vector<Kind>{Kind::Started, Kind::Result, Kind::Finished}));
    for (const KVEngineEvent& e : log.events()) {
        if (e.kind != Kind::Result)
            continue;
        ASSERT_EQ(e.width, 5);
        ASSERT_EQ(e.height, 4);
        ASSERT_EQ(e.bitmap.width(), 5);
        ASSERT_EQ(e.bitmap.height(), 4);
        // 5 * 4 pixels of 4 bytes make 80, so the bitmap's rows have no padding.
        ASSERT_EQ(e.bitmap.byteCount(), 5u * 4u * 4u);
        // Engine row y holds y; the window's row 0 is the engine's last row.
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(e.bitmap.row(y)[0], 3 - y) << "row " << y;
    }
}

TEST(KVEngineWorker, NormalRequestWaitsForTheFirstPassOfItsOwnImage)
{
    EventLog log;
    // First passes of generation 1 end; the first pass of generation 2 is held.
    FakeEngine engine([](FakeEngine& self, unsigned char* rgba, int rows, int cols, inpaintParameter* p,
                         InpaintProgressCallback cb) {
        // Height 7 marks the requests of generation 2, and only their first pass is held. The hold
        // returns true when it ended by cancellation, in which case the pass leaves without its
        // end code.
        if (p->isFirstPass && rows == 7 && self.holdUntilOpenOrCancelled(p))
            return;
        standardBehaviour(self, rgba, rows, cols, p, cb);
    });
    KVEngineWorker worker(engine.function(), log.sink());

    // A normal request before any first pass does not reach the engine.
    worker.submit(makeRequest(1, 1, false));
    // A call that must not happen sends no event to wait for, so the test pauses and then checks
    // the counter. The same pause serves below.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(worker.engineCalls(), 0);

    worker.submit(makeRequest(2, 1, true));
    // Request 1 was submitted before request 2 but runs after it: the first pass goes ahead, and
    // its end releases the waiting request. That makes two engine calls.
    ASSERT_TRUE(log.waitForEvent(1, Kind::Finished));
    EXPECT_EQ(worker.engineCalls(), 2);

    // Generation 1's first pass is done; a request of generation 2 still waits.
    worker.submit(makeRequest(3, 2, false, 4, 7));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(worker.engineCalls(), 2);
    // A request that is merely waiting already keeps the worker from being idle.
    EXPECT_FALSE(worker.isIdle());

    worker.submit(makeRequest(4, 2, true, 4, 7));
    // Makes sure the engine is inside the call; without this the counter could still read 2.
    ASSERT_TRUE(engine.waitUntilHeld());
    EXPECT_EQ(worker.engineCalls(), 3);  // while generation 2's first pass runs, request 3 still waits
    engine.open();
    ASSERT_TRUE(log.waitForEvent(3, Kind::Finished));
    const auto calls = engine.calls();
    ASSERT_EQ(calls.size(), 4u);
    // Each normal pass comes directly after the first pass of its own generation, although both
    // were submitted ahead of it.
    EXPECT_EQ((std::vector<bool>{calls[0].firstPass, calls[1].firstPass, calls[2].firstPass, calls[3].firstPass}),
              (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(calls[3].rows, 7);
}

TEST(KVEngineWorker, FirstPassThatEndsWithoutItsEndCodeLeavesNormalRequestsWaiting)
{
    EventLog log;
    // The first pass of generation 1 returns without reporting its end, as a
    // cancelled engine does.
    FakeEngine engine([](FakeEngine& self, unsigned char* rgba, int rows, int cols, inpaintParameter* p,
                         InpaintProgressCallback cb) {
        // Height 3 singles out request 1, as request 2 has the same height but is no first pass.
        // Request 3 is 5 high and therefore reports its end normally.
        if (p->isFirstPass && rows == 3)
            return;
        standardBehaviour(self, rgba, rows, cols, p, cb);
    });
    KVEngineWorker worker(engine.function(), log.sink());
    worker.submit(makeRequest(1, 1, true));
    worker.submit(makeRequest(2, 1, false));
    ASSERT_TRUE(log.waitForEvent(1, Kind::Finished));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(worker.engineCalls(), 1);
    // No events at all, not even Started: that one is sent when a run begins, not when a request
    // is submitted.
    EXPECT_EQ(log.kindsOf(2), std::vector<Kind>{});

    // A later first pass of the same image that ends lets it through.
    worker.submit(makeRequest(3, 1, true, 4, 5));
    ASSERT_TRUE(log.waitForEvent(2, Kind::Finished));
    // Requests 1, 3 and 2, in that order.
    EXPECT_EQ(worker.engineCalls(), 3);
}

TEST(KVEngineWorker, SupersededRunIsCancelledAndItsLateResultsAreDropped)
{
    EventLog log;
    // Normal request 2 is held until cancelled, then still tries to deliver a
    // result, as an engine might between two polls.
    FakeEngine engine([](FakeEngine& self, unsigned char* rgba, int rows, int cols, inpaintParameter* p,
                         InpaintProgressCallback cb) {
        if (!p->isFirstPass && rows == 6) {
            // True means the hold was ended by the cancellation and not by open(), which this test
            // never calls.
            EXPECT_TRUE(self.holdUntilOpenOrCancelled(p));
            std::vector<unsigned char> late(static_cast<std::size_t>(rows) * cols * 4, 9);
            cb(1, cols, rows, late.data(), p->userData);
            return;
        }
        standardBehaviour(self, rgba, rows, cols, p, cb);
    });
    KVEngineWorker worker(engine.function(), log.sink());

    worker.submit(makeRequest(1, 1, true));
    auto running = makeRequest(2, 1, false, 4, 6);
    worker.submit(running);
    // Request 2 must be inside the engine before it is cancelled. If it were still waiting, it
    // would be dropped without a Started event and the late result would never be tried.
    ASSERT_TRUE(engine.waitUntilHeld());

    // A new stroke: cancel all but the first pass, then the new request.
    worker.cancelAllBesidesFirst();
    worker.submit(makeRequest(3, 1, false, 4, 5));
    ASSERT_TRUE(log.waitForEvent(3, Kind::Finished));

    EXPECT_TRUE(running->isCancelled());
    // The cancellation reaches a running engine through this flag in its parameters, apart from
    // the mark on the request itself.
    EXPECT_EQ(running->m_inpaintParameters->cancelRequested.load(), 1);
    // The late result is swallowed, yet Finished still arrives, so whoever waits for the end of a
    // cancelled run is not left hanging.
    EXPECT_EQ(log.kindsOf(2), (std::vector<Kind>{Kind::Started, Kind::Finished}));
    EXPECT_EQ(log.kindsOf(3), (std::vector<Kind>{Kind::Started, Kind::Result, Kind::Finished}));
    // Request 3 did not start until the cancelled call had returned; the engine is never entered
    // twice at once.
    EXPECT_EQ(engine.maxActive(), 1);
}

TEST(KVEngineWorker, OnlyTheLatestWaitingRequestOfEachKindRuns)
{
    EventLog log;
    FakeEngine engine([](FakeEngine& self, unsigned char* rgba, int rows, int cols, inpaintParameter* p,
                         InpaintProgressCallback cb) {
        // Holding the first pass keeps the normal requests waiting, so that each new one meets an
        // older one in the queue.
        if (p->isFirstPass && rows == 3)
            self.holdUntilOpenOrCancelled(p);
        standardBehaviour(self, rgba, rows, cols, p, cb);
    });
    KVEngineWorker worker(engine.function(), log.sink());

    worker.submit(makeRequest(1, 1, true));
    ASSERT_TRUE(engine.waitUntilHeld());
    auto olderNormal = makeRequest(2, 1, false);
    worker.submit(olderNormal);
    worker.submit(makeRequest(3, 1, false));
    // Cancelled by the submission of request 3 itself, while the first pass is still held and
    // before the worker could pick either up.
    EXPECT_TRUE(olderNormal->isCancelled());

    // cancelAllBesidesFirst leaves the running first pass alone.
    worker.cancelAllBesidesFirst();
    worker.submit(makeRequest(4, 1, false));
    engine.open();
    // Request 4 can run only after the first pass has ended, so the events of request 1 are
    // complete as well.
    ASSERT_TRUE(log.waitForEvent(4, Kind::Finished));

    EXPECT_EQ(log.kindsOf(1).back(), Kind::Finished);
    EXPECT_NE(std::find(log.kindsOf(1).begin(), log.kindsOf(1).end(), Kind::FirstPassDone), log.kindsOf(1).end());
    // A request replaced or cancelled while waiting leaves no trace in the log, unlike one
    // cancelled during its run, which still gets Started and Finished.
    EXPECT_TRUE(log.kindsOf(2).empty());
    EXPECT_TRUE(log.kindsOf(3).empty());
    // Just requests 1 and 4 got as far as the engine.
    EXPECT_EQ(worker.engineCalls(), 2);
}

TEST(KVEngineWorker, CancelAllStopsARunningFirstPassAndNothingOfItArrivesLater)
{
    EventLog log;
    FakeEngine engine([](FakeEngine& self, unsigned char*, int, int, inpaintParameter* p,
                         InpaintProgressCallback cb) {
        // Sent before the hold, so exactly one Progress is delivered ahead of the cancellation.
        // The 60 and the 150 after it must not arrive.
        cb(5, 0, 0, nullptr, p->userData);
        self.holdUntilOpenOrCancelled(p);
        // Late reports of a cancelled first pass.
        cb(60, 0, 0, nullptr, p->userData);
        cb(150, 0, 0, nullptr, p->userData);
    });
    KVEngineWorker worker(engine.function(), log.sink());
    worker.submit(makeRequest(1, 1, true));
    ASSERT_TRUE(engine.waitUntilHeld());
    worker.submit(makeRequest(2, 1, false));
    worker.cancelAll();
    ASSERT_TRUE(log.waitForEvent(1, Kind::Finished));
    EXPECT_EQ(log.kindsOf(1), (std::vector<Kind>{Kind::Started, Kind::Progress, Kind::Finished}));
    // Leaves time for an event or an engine call that should not come.
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(worker.isIdle());
    EXPECT_EQ(worker.engineCalls(), 1);  // its 150 did not count, and the normal request was dropped
}

TEST(KVEngineWorker, EngineExceptionsEndTheRunWithAFailureAndTheWorkerGoesOn)
{
    struct Case {
        const char* name;
        bool inFirstPass;
        // A function instead of a stored exception, so that each case can throw its own type, even
        // a plain int.
        std::function<void()> raise;
        const char* message;
        const char* detailPart;  // what the detail must hold besides, or null
    };
    const std::vector<Case> cases = {
        {"standard exception in the first pass", true, [] { throw std::runtime_error("bad first pass"); },
         "bad first pass", "bad first pass"},
        {"standard exception in a normal pass", false, [] { throw std::logic_error("bad normal pass"); },
         "bad normal pass", "bad normal pass"},
        {"non-standard exception in a normal pass", false, [] { throw 42; }, nullptr, nullptr},
        // The user reads only the reason; the console gets file, line and function as well.
        {"OpenCV exception in a normal pass", false,
         [] { throw cv::Exception(cv::Error::StsError, "No part of the picture can fill the marked area", "shiftMap",
                                  "shiftmap.hpp", 321); },
         "No part of the picture can fill the marked area", "shiftmap.hpp:321"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog log;
        // The engine lambda refers to this flag and to the case. The worker is declared after them
        // and so is destroyed first at the end of each round.
        std::atomic<bool> armed{true};
        FakeEngine engine([&](FakeEngine& self, unsigned char* rgba, int rows, int cols, inpaintParameter* p,
                              InpaintProgressCallback cb) {
            // Throws once per case. The kind of pass is tested first, so the first pass of a
            // normal-pass case does not use up the shot.
            if ((p->isFirstPass != 0) == c.inFirstPass && armed.exchange(false))
                c.raise();
            standardBehaviour(self, rgba, rows, cols, p, cb);
        });
        KVEngineWorker worker(engine.function(), log.sink());
        worker.submit(makeRequest(1, 1, true));
        worker.submit(makeRequest(2, 1, false));
        // When the first pass fails, generation 1 never gets its end code and request 2 stays
        // waiting, so the test must wait for request 1 instead.
        const std::uint64_t failing = c.inFirstPass ? 1 : 2;
        ASSERT_TRUE(log.waitForEvent(failing, Kind::Finished));
        const auto kinds = log.kindsOf(failing);
        // Started, Failed and Finished at least; this also guards the index size() - 2 below.
        ASSERT_GE(kinds.size(), 3u);
        EXPECT_EQ(kinds[kinds.size() - 2], Kind::Failed);
        EXPECT_EQ(kinds.back(), Kind::Finished);
        for (const KVEngineEvent& e : log.events()) {
            if (e.kind != Kind::Failed)
                continue;
            if (c.message) {
                EXPECT_EQ(e.message, c.message);
            } else {
                // An int carries no text, so the worker has to supply a message of its own.
                EXPECT_FALSE(e.message.empty());
            }
            if (c.detailPart) {
                EXPECT_NE(e.detail.find(c.detailPart), std::string::npos) << e.detail;
                EXPECT_NE(e.detail.find(e.message), std::string::npos) << e.detail;
            }
        }

        // The worker is still usable: a new image's first pass and a fill run.
        worker.submit(makeRequest(3, 2, true));
        worker.submit(makeRequest(4, 2, false));
        ASSERT_TRUE(log.waitForEvent(4, Kind::Result));
    }
}

TEST(KVEngineWorker, ShutdownDuringARunningEngineCallCancelsAndJoins)
{
    EventLog log;
    // Written inside the engine call and read by the test, hence atomic.
    std::atomic<bool> sawCancel{false};
    FakeEngine engine([&](FakeEngine& self, unsigned char* rgba, int rows, int cols, inpaintParameter* p,
                          InpaintProgressCallback cb) {
        if (!p->isFirstPass) {
            sawCancel = self.holdUntilOpenOrCancelled(p);
            return;
        }
        standardBehaviour(self, rgba, rows, cols, p, cb);
    });
    // Held by pointer so that the worker can be destroyed in mid-test, while the log and the
    // engine live on to be examined.
    auto worker = std::make_unique<KVEngineWorker>(engine.function(), log.sink());
    worker->submit(makeRequest(1, 1, true));
    auto running = makeRequest(2, 1, false);
    worker->submit(running);
    // Ensures that the shutdown meets a call in progress and not a request that has yet to start.
    ASSERT_TRUE(engine.waitUntilHeld());
    auto waiting = makeRequest(3, 1, false);
    worker->submit(waiting);

    worker.reset();  // cancels, joins, destroys

    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(waiting->isCancelled());
    // Destroying the worker joined its thread, so the log is final and needs no waiting.
    EXPECT_EQ(log.kindsOf(2).back(), Kind::Finished);
    EXPECT_TRUE(log.kindsOf(3).empty());
    EXPECT_EQ(engine.maxActive(), 1);
}

TEST(KVEngineWorker, SubmitAfterShutdownIsIgnored)
{
    EventLog log;
    FakeEngine engine(standardBehaviour);
    KVEngineWorker worker(engine.function(), log.sink());
    worker.shutdown();
    worker.submit(makeRequest(1, 1, true));
    // Repeating the shutdown must be harmless, since the destructor ends the worker once more
    // afterwards.
    worker.shutdown();
    EXPECT_TRUE(worker.isIdle());
    EXPECT_EQ(worker.engineCalls(), 0);
    EXPECT_TRUE(log.events().empty());
}

TEST(KVEngineWorker, WaitingRequestDoesNotSpinTheWorker)
{
    EventLog log;
    FakeEngine engine(standardBehaviour);
    KVEngineWorker worker(engine.function(), log.sink());
    worker.submit(makeRequest(1, 1, false));  // cannot run: no first pass yet

    clockid_t clock;
    // This clock counts the CPU time of the worker's thread alone, so neither the test's own work
    // nor other threads disturb the measurement.
    ASSERT_EQ(pthread_getcpuclockid(worker.nativeHandle(), &clock), 0);
    const auto cpu = [&] {
        timespec t{};
        clock_gettime(clock, &t);
        // In milliseconds: 2 s and 500000 ns give 2000.5.
        return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
    };
    const double before = cpu();
    std::this_thread::sleep_for(300ms);
    // A thread polling without pause would use close to the full 300 ms; one blocked on a
    // condition uses almost none. The limit of a tenth leaves room for a slow machine.
    EXPECT_LT(cpu() - before, 30.0) << "milliseconds of CPU spent while waiting";
}

TEST(KVEngineWorker, MalformedRequestFailsWithoutCallingTheEngine)
{
    EventLog log;
    FakeEngine engine(standardBehaviour);
    KVEngineWorker worker(engine.function(), log.sink());
    auto broken = makeRequest(1, 1, true);
    // Leaves 11 mask bytes for a 4 x 3 picture that needs 12.
    broken->mask.pop_back();
    worker.submit(broken);
    ASSERT_TRUE(log.waitForEvent(1, Kind::Finished));
    // The failure is framed by Started and Finished like any other run, so waiting for Finished
    // works for bad requests too.
    EXPECT_EQ(log.kindsOf(1), (std::vector<Kind>{Kind::Started, Kind::Failed, Kind::Finished}));
    EXPECT_TRUE(engine.calls().empty());
}

// ---------------------------------------------------------------------------
// The hand-over of results to the main thread

namespace {

mv::Bitmap filled(int w, int h, std::uint8_t value)
{
    mv::Bitmap b(w, h);
    std::fill(b.bytes(), b.bytes() + b.byteCount(), value);
    return b;
}

// Takes the bitmap by value and moves it on, so its pixel buffer keeps its address. The hand-over
// tests rely on that to recognise a bitmap.
KVResultImage resultOf(std::uint64_t id, mv::Bitmap bitmap)
{
    KVResultImage r;
    r.requestId = id;
    r.generation = 1;
    r.bitmap = std::move(bitmap);
    return r;
}

}  // namespace

TEST(KVResultHandOver, KeepsOnlyTheNewestResultAndTellsOncePerWaitingResult)
{
    KVResultHandOver handOver;
    EXPECT_FALSE(handOver.take().has_value());

    mv::Bitmap first = filled(3, 2, 1);
    // Noted before the move below, after which the source bitmap can no longer be asked.
    const std::uint8_t* firstBytes = first.bytes();
    mv::Bitmap second = filled(3, 2, 2);
    const std::uint8_t* secondBytes = second.bytes();

    EXPECT_TRUE(handOver.post(resultOf(1, std::move(first))));    // the receiver must be told
    EXPECT_FALSE(handOver.post(resultOf(2, std::move(second))));  // already told; this one replaces it
    EXPECT_EQ(handOver.waitingBytes(), secondBytes);
    EXPECT_EQ(handOver.spareBytes(), firstBytes);  // the replaced bitmap is kept for the next result

    std::optional<KVResultImage> taken = handOver.take();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->requestId, 2u);
    EXPECT_EQ(taken->bitmap.bytes(), secondBytes);
    EXPECT_EQ(taken->bitmap.pixel(2, 1), (mv::Rgba8{2, 2, 2, 2}));
    EXPECT_FALSE(handOver.take().has_value());
    EXPECT_TRUE(handOver.post(resultOf(3, filled(3, 2, 3))));  // empty again: tell again
}

TEST(KVResultHandOver, BuffersAreReusedOnlyAtTheirOwnSize)
{
    struct Case {
        const char* name;
        int spareW, spareH, wantW, wantH;
        bool reused;
    };
    // Width and height must both match. 4 x 5 and 5 x 4 each hold 20 pixels in 80 bytes, yet a
    // buffer of one shape may not serve for the other.
    const std::vector<Case> cases = {
        {"same size", 5, 4, 5, 4, true},
        {"other width", 5, 4, 4, 4, false},
        {"other height", 5, 4, 5, 5, false},
        {"same pixel count, other shape", 4, 5, 5, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVResultHandOver handOver;
        mv::Bitmap spare = filled(c.spareW, c.spareH, 9);
        const std::uint8_t* spareBytes = spare.bytes();
        handOver.recycle(std::move(spare));
        EXPECT_EQ(handOver.spareBytes(), spareBytes);

        mv::Bitmap buffer = handOver.takeBuffer(c.wantW, c.wantH);
        EXPECT_EQ(buffer.width(), c.wantW);
        EXPECT_EQ(buffer.height(), c.wantH);
        // The same address means the spare itself was handed out; a different one means a new
        // bitmap was made.
        EXPECT_EQ(buffer.bytes() == spareBytes, c.reused);
        EXPECT_EQ(handOver.spareBytes(), nullptr);  // taken either way
    }

    // One spare at a time: a second one is let go, the first stays.
    KVResultHandOver handOver;
    mv::Bitmap a = filled(2, 2, 1), b = filled(2, 2, 2);
    const std::uint8_t* aBytes = a.bytes();
    handOver.recycle(std::move(a));
    handOver.recycle(std::move(b));
    EXPECT_EQ(handOver.spareBytes(), aBytes);
    // Forgets the spare as well as a waiting result.
    handOver.clear();
    EXPECT_EQ(handOver.spareBytes(), nullptr);
    EXPECT_FALSE(handOver.hasWaiting());
}

TEST(KVEngineWorker, ResultIsWrittenIntoTheRecycledBitmapWithEveryByteReplaced)
{
    EventLog log;
    FakeEngine engine(standardBehaviour);
    KVResultHandOver handOver;
    // The log copies events; the bitmap's own address is taken as it arrives.
    std::atomic<const std::uint8_t*> arrivedBytes{nullptr};
    KVEventSink logSink = log.sink();
    // Wraps the log's sink to note the buffer address before the event is moved on, since the
    // copies the log hands out have addresses of their own.
    KVEngineWorker worker(engine.function(), [&](KVEngineEvent&& e) {
        if (e.kind == Kind::Result)
            arrivedBytes = e.bitmap.bytes();
        logSink(std::move(e));
    }, &handOver);

    // A spare full of stale bytes, of the request's size.
    mv::Bitmap stale = filled(5, 4, 0xAB);
    const std::uint8_t* staleBytes = stale.bytes();
    handOver.recycle(std::move(stale));

    worker.submit(makeRequest(1, 1, true, 5, 4));
    worker.submit(makeRequest(2, 1, false, 5, 4));
    ASSERT_TRUE(log.waitForEvent(2, Kind::Finished));

    const auto events = log.events();
    const auto result = std::find_if(events.begin(), events.end(), [](const KVEngineEvent& e) { return e.kind == Kind::Result; });
    ASSERT_NE(result, events.end());
    EXPECT_EQ(arrivedBytes.load(), staleBytes);
    // The worker took the spare out for the result and did not put it back; returning it is up to
    // the receiver.
    EXPECT_EQ(handOver.spareBytes(), nullptr);
    // All 80 bytes are checked. Window row 0 shows the engine's row 3 and so holds 3 in every
    // channel.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(result->bitmap.pixel(x, y), (mv::Rgba8{std::uint8_t(3 - y), std::uint8_t(3 - y),
                                                             std::uint8_t(3 - y), std::uint8_t(3 - y)}))
                << x << ", " << y;
}

TEST(KVEngineWorker, ResultSaysWhereItDiffersFromThePicture)
{
    // The picture is 0 everywhere; the engine changes the pixels it is told
    // to (engine coordinates: rows bottom first).
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> enginePixels;  // (x, engine row)
        KVChangedRect expected;                          // window coordinates, rows top first
    };
    // With 5 rows, engine row r is window row 4 - r. The block covers x 2 to 4 and engine rows 2
    // and 3, which are window rows 2 and 1: {2, 1, 3, 2}. An unchanged picture gives the default,
    // empty rectangle.
    const std::vector<Case> cases = {
        {"nothing changed", {}, KVChangedRect{}},
        {"one pixel", {{3, 1}}, KVChangedRect{3, 3, 1, 1}},
        {"two corners", {{0, 0}, {6, 4}}, KVChangedRect{0, 0, 7, 5}},
        {"a block", {{2, 2}, {4, 2}, {3, 3}}, KVChangedRect{2, 1, 3, 2}},
        {"last pixel of a row", {{6, 2}}, KVChangedRect{6, 2, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog log;
        FakeEngine engine([&](FakeEngine&, unsigned char* rgba, int rows, int cols, inpaintParameter* p,
                              InpaintProgressCallback cb) {
            if (p->isFirstPass) {
                cb(150, 0, 0, nullptr, p->userData);
                return;
            }
            // Starts from the picture the engine was given, so the result differs from it only at
            // the listed pixels.
            std::vector<unsigned char> result(rgba, rgba + static_cast<std::size_t>(rows) * cols * 4);
            // Changes the second byte of a pixel and no other, so comparing only the first channel
            // would miss it. For (3, 1) the index is (1 * 7 + 3) * 4 + 1 = 41.
            for (const auto& [x, row] : c.enginePixels)
                result[(static_cast<std::size_t>(row) * cols + x) * 4 + 1] = 200;
            cb(1, cols, rows, result.data(), p->userData);
        });
        KVEngineWorker worker(engine.function(), log.sink());
        worker.submit(makeRequest(1, 1, true, 7, 5));
        worker.submit(makeRequest(2, 1, false, 7, 5));
        ASSERT_TRUE(log.waitForEvent(2, Kind::Finished));
        // Counted because the loop below would also pass if no result had arrived.
        int results = 0;
        for (const KVEngineEvent& e : log.events()) {
            if (e.kind != Kind::Result)
                continue;
            ++results;
            EXPECT_EQ(e.changed, c.expected)
                << e.changed.x << "," << e.changed.y << " " << e.changed.width << "x" << e.changed.height;
        }
        EXPECT_EQ(results, 1);
    }
}
