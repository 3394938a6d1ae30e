#include "KVThreadInfo.h"

#include <opencv2/core.hpp>

#include <cstring>
#include <algorithm>
#include <exception>
#include <utility>

struct KVEngineWorker::RunContext {
    KVEngineWorker* worker = nullptr;
    KVThreadInfo* request = nullptr;
    int lastProgress = -1;
    int translucent = -1;  // whether the picture has pixels that are not opaque; -1 until known
};

void imageInpaintingProgressCallback(int code, int width, int height, void* rgba, void* userData)
{
    auto* run = static_cast<KVEngineWorker::RunContext*>(userData);
    if (run == nullptr || run->request->isCancelled())
        return;
    run->worker->deliver(*run, code, width, height, static_cast<const unsigned char*>(rgba));
}

KVEngineWorker::KVEngineWorker(KVEngineFunction engine, KVEventSink sink, KVResultHandOver* buffers)
    : m_engine(std::move(engine)), m_sink(std::move(sink)), m_buffers(buffers)
{
    m_thread = std::thread([this] { threadMain(); });
}

KVEngineWorker::~KVEngineWorker()
{
    shutdown();
}

void KVEngineWorker::submit(std::shared_ptr<KVThreadInfo> request)
{
    if (!request)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        std::shared_ptr<KVThreadInfo>& slot = request->m_isForFirst ? m_pendingFirst : m_pendingNormal;
        if (slot)
            slot->cancel();
        slot = std::move(request);
    }
    m_wake.notify_one();
}

void KVEngineWorker::cancelAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto* slot : {&m_pendingFirst, &m_pendingNormal}) {
        if (*slot) {
            (*slot)->cancel();
            slot->reset();
        }
    }
    if (m_running)
        m_running->cancel();
}

void KVEngineWorker::cancelAllBesidesFirst()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pendingNormal) {
        m_pendingNormal->cancel();
        m_pendingNormal.reset();
    }
    if (m_running && !m_running->m_isForFirst)
        m_running->cancel();
}

void KVEngineWorker::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        for (auto* slot : {&m_pendingFirst, &m_pendingNormal}) {
            if (*slot) {
                (*slot)->cancel();
                slot->reset();
            }
        }
        if (m_running)
            m_running->cancel();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool KVEngineWorker::isIdle() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_pendingFirst && !m_pendingNormal && !m_running;
}

int KVEngineWorker::engineCalls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engineCalls;
}

// A waiting first pass always goes first; a normal request only once the
// caches hold the first pass of its own image.
std::shared_ptr<KVThreadInfo> KVEngineWorker::takeRunnableLocked()
{
    if (m_pendingFirst)
        return std::exchange(m_pendingFirst, nullptr);
    if (m_pendingNormal && m_firstPassDoneGeneration != 0
        && m_pendingNormal->generation == m_firstPassDoneGeneration)
        return std::exchange(m_pendingNormal, nullptr);
    return nullptr;
}

void KVEngineWorker::threadMain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        std::shared_ptr<KVThreadInfo> request;
        m_wake.wait(lock, [&] {
            if (m_stop)
                return true;
            request = takeRunnableLocked();
            return request != nullptr;
        });
        if (m_stop)
            return;
        m_running = request;
        if (request->m_isForFirst)
            m_firstPassDoneGeneration = 0;  // the run below overwrites the caches
        lock.unlock();

        runRequest(request);

        lock.lock();
        m_running.reset();
    }
}

void KVEngineWorker::runRequest(const std::shared_ptr<KVThreadInfo>& request)
{
    if (request->isCancelled())
        return;

    inpaintParameter* parameter = request->m_inpaintParameters.get();
    RunContext run;
    run.worker = this;
    run.request = request.get();
    parameter->userData = &run;

    const auto event = [&](KVEngineEvent::Kind kind) {
        KVEngineEvent e;
        e.kind = kind;
        e.requestId = request->requestId;
        e.generation = request->generation;
        e.isFirstPass = request->m_isForFirst;
        return e;
    };

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_engineCalls;
    }
    m_sink(event(KVEngineEvent::Kind::Started));

    const std::size_t pixels = static_cast<std::size_t>(request->width) * static_cast<std::size_t>(request->height);
    if (request->width > 0 && request->height > 0 && request->rgba && request->rgba->size() == pixels * 4
        && request->mask.size() == pixels) {
        try {
            // The engine's entry takes a mutable pointer but only reads the buffer.
            m_engine(const_cast<unsigned char*>(request->rgba->data()), 4, request->height, request->width, request->mask.data(), nullptr,
                     parameter, &imageInpaintingProgressCallback);
        } catch (const cv::Exception& error) {
            // err is the reason the engine gives; what() adds file, line and function.
            KVEngineEvent failed = event(KVEngineEvent::Kind::Failed);
            failed.message = error.err.empty() ? std::string(error.what()) : error.err;
            failed.detail = error.what();
            m_sink(std::move(failed));
        } catch (const std::exception& error) {
            KVEngineEvent failed = event(KVEngineEvent::Kind::Failed);
            failed.message = error.what();
            failed.detail = error.what();
            m_sink(std::move(failed));
        } catch (...) {
            KVEngineEvent failed = event(KVEngineEvent::Kind::Failed);
            failed.message = "Unknown error in the inpainting engine.";
            m_sink(std::move(failed));
        }
    } else {
        KVEngineEvent failed = event(KVEngineEvent::Kind::Failed);
        failed.message = "The request holds no usable image.";
        m_sink(std::move(failed));
    }

    parameter->userData = nullptr;
    m_sink(event(KVEngineEvent::Kind::Finished));
}

void KVEngineWorker::deliver(RunContext& run, int code, int width, int height, const unsigned char* rgba)
{
    KVThreadInfo& request = *run.request;
    KVEngineEvent e;
    e.requestId = request.requestId;
    e.generation = request.generation;
    e.isFirstPass = request.m_isForFirst;
    e.code = code;

    if (rgba == nullptr) {
        if (code > 100) {
            if (!request.m_isForFirst)
                return;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_firstPassDoneGeneration = request.generation;
            }
            e.kind = KVEngineEvent::Kind::FirstPassDone;
        } else {
            if (code == run.lastProgress)
                return;  // the engine repeats values; the bar would not move
            run.lastProgress = code;
            e.kind = KVEngineEvent::Kind::Progress;
        }
        // A normal request waiting for this first pass is picked up when the
        // run ends: the worker loop re-checks before it sleeps.
        m_sink(std::move(e));
        return;
    }

    if (width != request.width || height != request.height || width <= 0 || height <= 0)
        return;
    e.kind = KVEngineEvent::Kind::Result;
    e.width = width;
    e.height = height;
    // The result view's bitmap is written here once, every byte of it, so a
    // recycled one needs no clearing.
    e.bitmap = m_buffers ? m_buffers->takeBuffer(width, height) : mv::Bitmap(width, height);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const unsigned char* source = request.rgba->data();
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (run.translucent < 0) {
        run.translucent = 0;
        for (std::size_t i = 0; i < count; ++i)
            if (source[4 * i + 3] != 255) {
                run.translucent = 1;
                break;
            }
    }
    int minX = width, maxX = -1, minY = height, maxY = -1;
    for (int y = 0; y < height; ++y) {
        // The engine's rows are bottom first, like the picture it was given;
        // the window's bitmaps are top first.
        const std::size_t engineRow = rowBytes * static_cast<std::size_t>(height - 1 - y);
        const unsigned char* from = source + engineRow;
        unsigned char* to = e.bitmap.row(y);
        std::memcpy(to, rgba + engineRow, rowBytes);
        // The engine fills colour only and answers every pixel opaque. A pixel
        // it gave back unchanged keeps the picture's own alpha, so that the parts
        // of a translucent picture nobody marked stay exactly as they were.
        if (run.translucent == 1) {
            for (int x = 0; x < width; ++x)
                if (from[4 * x + 3] != 255 && to[4 * x] == from[4 * x] && to[4 * x + 1] == from[4 * x + 1]
                    && to[4 * x + 2] == from[4 * x + 2])
                    to[4 * x + 3] = from[4 * x + 3];
        }
        // Where the result differs from the picture: the main thread redraws only that.
        if (std::memcmp(to, from, rowBytes) == 0)
            continue;
        int left = 0, right = width - 1;
        while (std::memcmp(to + 4 * left, from + 4 * left, 4) == 0)
            ++left;
        while (std::memcmp(to + 4 * right, from + 4 * right, 4) == 0)
            --right;
        minX = std::min(minX, left);
        maxX = std::max(maxX, right);
        minY = std::min(minY, y);
        maxY = y;
    }
    if (maxX >= 0)
        e.changed = KVChangedRect{minX, minY, maxX - minX + 1, maxY - minY + 1};
    m_sink(std::move(e));
}
