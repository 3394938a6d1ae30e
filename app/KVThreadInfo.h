// Processing requests and the one engine worker thread that runs them.
//
// This file uses the standard library and plain bitmaps only (no Qt event
// loop, thread or lock), so the worker and its hand-over protocol can be
// tested, also under ThreadSanitizer, with a fake engine and a plain event sink.
//
// Protocol:
//  - Every request carries an id and the generation of the image it belongs
//    to (the main window bumps the generation on every open). The main thread
//    makes the run's copies of the picture (once per picture, shared) and of
//    the engine mask when it creates the request, so the worker never touches
//    a widget, bitmap or model.
//  - At most one first pass and one normal request wait; submitting a newer
//    one of the same kind cancels the older one.
//  - A normal request reaches the engine only after a first pass of the same
//    generation has reported its end (the engine's first-pass caches belong
//    to that image).
//  - The worker waits on a condition variable, never polls, and never waits
//    on the main thread: its events go to the sink, which only queues them.
//  - Each result is prepared here, on the worker, as the bitmap the result
//    view shows (see KVResultHandOver.h); the main thread only swaps it in.
//  - An engine exception ends the run with a Failed event; the worker goes on.
//    An OpenCV exception's short reason (its err) is the message for the user,
//    its full text (file, line, function) the detail for the console.
//  - shutdown() (also run by the destructor) cancels everything and joins.
#ifndef MORVANE_KV_THREAD_INFO_H
#define MORVANE_KV_THREAD_INFO_H

#include "KVEngineInterface.h"
#include "KVResultHandOver.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One processing request: the engine record plus the run's own copies of the
// image and the engine mask, rows bottom first as the engine expects them.
struct KVThreadInfo {
    std::uint64_t requestId = 0;
    std::uint64_t generation = 0;
    std::atomic<bool> m_bCancel{false};
    bool m_bFinished = false;  // main thread only: set when the run's end arrives
    bool m_bFailed = false;    // main thread only: set when the run's failure arrives
    bool m_isForFirst = false;
    // Owned by the request; outlives every thread that may write its cancel
    // field, because the request is shared by the list and the worker.
    std::unique_ptr<inpaintParameter> m_inpaintParameters = std::make_unique<inpaintParameter>();

    int width = 0;
    int height = 0;
    // width * height * 4 bytes, bottom row first. Shared by the requests of one
    // picture: the engine reads it and never writes it, and nobody else does.
    std::shared_ptr<const std::vector<unsigned char>> rgba;
    std::vector<unsigned char> mask;  // width * height bytes, bottom row first

    // Safe from any thread.
    void cancel()
    {
        m_inpaintParameters->cancelRequested.store(1, std::memory_order_relaxed);
        m_bCancel.store(true, std::memory_order_relaxed);
    }
    bool isCancelled() const { return m_bCancel.load(std::memory_order_relaxed); }
};

// What the worker reports. The bitmap of a Result is top row first (flipped
// back on arrival) and ready to be shown as it is.
struct KVEngineEvent {
    enum class Kind {
        Started,        // the request reached the engine
        Progress,       // first-pass progress, code 0..100
        FirstPassDone,  // the first pass finished (engine code above 100)
        Result,         // a full-resolution result
        Failed,         // the engine raised an exception; message says why, detail the rest
        Finished,       // the run has ended (after Started, always)
    };
    Kind kind = Kind::Started;
    std::uint64_t requestId = 0;
    std::uint64_t generation = 0;
    bool isFirstPass = false;
    int code = 0;
    int width = 0;
    int height = 0;
    mv::Bitmap bitmap;      // Result: width x height
    KVChangedRect changed;  // Result: where the bitmap differs from the request's picture
    std::string message;    // Failed: the reason, short enough for the user
    std::string detail;     // Failed: the full diagnostic, for the console
};

// Same signature as inpaintWithShiftMapAlgorithm, so tests can inject a fake.
using KVEngineFunction = std::function<void(unsigned char* rgba, int channels, int rows, int cols,
                                            unsigned char* mask, unsigned char* reserved,
                                            inpaintParameter* parameter, InpaintProgressCallback callback)>;

// Called on the worker thread; must not block on the main thread.
using KVEventSink = std::function<void(KVEngineEvent&&)>;

// The engine's progress and result callback. userData is the worker's run
// context; events of a cancelled request are dropped here already.
void imageInpaintingProgressCallback(int code, int width, int height, void* rgba, void* userData);

class KVEngineWorker {
public:
    // buffers: where result bitmaps come from (recycled ones); without it
    // every result gets a new bitmap. It must outlive the worker.
    KVEngineWorker(KVEngineFunction engine, KVEventSink sink, KVResultHandOver* buffers = nullptr);
    ~KVEngineWorker();

    KVEngineWorker(const KVEngineWorker&) = delete;
    KVEngineWorker& operator=(const KVEngineWorker&) = delete;

    // Queues a request. A first pass replaces (and cancels) a waiting first
    // pass; a normal request replaces a waiting normal one.
    void submit(std::shared_ptr<KVThreadInfo> request);

    // Cancels the running and the waiting requests.
    void cancelAll();
    // The same, but leaves first passes alone.
    void cancelAllBesidesFirst();

    // Cancels everything and joins the thread. Idempotent.
    void shutdown();

    // True while nothing waits and nothing runs (for tests and shutdown).
    bool isIdle() const;

    // Number of engine calls made so far.
    int engineCalls() const;

    // The worker thread, for tests that look at its CPU time.
    std::thread::native_handle_type nativeHandle() { return m_thread.native_handle(); }

private:
    friend void imageInpaintingProgressCallback(int, int, int, void*, void*);
    struct RunContext;

    void threadMain();
    std::shared_ptr<KVThreadInfo> takeRunnableLocked();
    void runRequest(const std::shared_ptr<KVThreadInfo>& request);
    void deliver(RunContext& run, int code, int width, int height, const unsigned char* rgba);

    KVEngineFunction m_engine;
    KVEventSink m_sink;
    KVResultHandOver* m_buffers = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<KVThreadInfo> m_pendingFirst;
    std::shared_ptr<KVThreadInfo> m_pendingNormal;
    std::shared_ptr<KVThreadInfo> m_running;
    std::uint64_t m_firstPassDoneGeneration = 0;  // 0: no first pass has finished for the loaded caches
    bool m_stop = false;
    int m_engineCalls = 0;
    std::thread m_thread;
};

#endif
