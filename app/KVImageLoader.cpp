#include "KVImageLoader.h"

#include "ImageFile.h"
#include "KVEngineMask.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Hands a buffer's pages back to the system a few megabytes at a time before
// it is freed. Unmapping a large buffer in one go holds the process's memory
// map lock long enough to stall the main thread (its page faults wait for
// it); giving the pages back this way only reads the map.
void releasePages(std::uint8_t* bytes, std::size_t size)
{
#ifdef __linux__
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(bytes) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(bytes) + size) / page * page;
    constexpr std::uintptr_t kChunk = std::uintptr_t(4) << 20;
    while (begin < end) {
        const std::uintptr_t n = std::min(kChunk, end - begin);
        madvise(reinterpret_cast<void*>(begin), n, MADV_DONTNEED);
        begin += n;
    }
#else
    (void)bytes;
    (void)size;
#endif
}

void releasePages(KVLeftovers& leftovers)
{
    for (mv::Bitmap& bitmap : leftovers.bitmaps)
        if (bitmap.byteCount() >= (std::size_t(1) << 20))
            releasePages(bitmap.bytes(), bitmap.byteCount());
}

}  // namespace

struct KVImageLoader::Job {
    QString path;
    std::atomic<bool> done{false};
    KVLoadedImage result;       // written by the thread before done, read by the main thread after
    bool ok = false;
    bool superseded = false;    // main thread only
    QEventLoop* loop = nullptr; // main thread only: the loop load() serves while it waits
};

KVImageLoader::KVImageLoader(Reader reader, QObject* parent) : QObject(parent), m_reader(std::move(reader))
{
    if (!m_reader)
        m_reader = [](const QString& path, QString* error, QString* warning) {
            return mv::readImageFile(path, error, warning);
        };
}

KVImageLoader::~KVImageLoader()
{
    shutdown();
    for (auto& [job, thread] : m_threads)
        if (thread.joinable())
            thread.join();
}

void KVImageLoader::shutdown()
{
    m_shutDown = true;
    for (const auto& job : m_waiting) {
        job->superseded = true;
        if (job->loop)
            job->loop->quit();
    }
}

void KVImageLoader::reapFinishedThreads()
{
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if (it->first->done.load()) {
            it->second.join();
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

KVImageLoader::Outcome KVImageLoader::load(const QString& path, KVLoadedImage* out, KVLeftovers leftovers)
{
    reapFinishedThreads();
    if (m_shutDown) {
        out->error = "The application is shutting down.";
        return Outcome::Failed;
    }
    // A newer load takes over from every one still waiting.
    for (const auto& older : m_waiting) {
        older->superseded = true;
        if (older->loop)
            older->loop->quit();
    }

    auto job = std::make_shared<Job>();
    job->path = path;
    // The destructor joins this thread, so the loader outlives it.
    auto garbage = std::make_shared<KVLeftovers>(std::move(leftovers));
    std::thread thread([this, job, reader = m_reader, garbage]() mutable {
        releasePages(*garbage);
        garbage.reset();
        KVLoadedImage& r = job->result;
        std::optional<mv::Bitmap> decoded = reader(job->path, &r.error, &r.warning);
        if (decoded && !decoded->isNull()) {
            r.image = std::move(*decoded);
            r.mask = mv::Bitmap(r.image.width(), r.image.height());
            r.engineImage = std::make_shared<const std::vector<unsigned char>>(engineImageFromBitmap(
                r.image.bytes(), r.image.width(), r.image.height(), r.image.bytesPerRow()));
            r.engineMask = engineMaskFromMaskBitmap(r.mask.bytes(), r.mask.width(), r.mask.height(), r.mask.bytesPerRow());
            job->ok = true;
        } else if (r.error.isEmpty()) {
            r.error = "The picture could not be decoded.";
        }
        job->done.store(true);
        // Wakes the waiting load().
        QMetaObject::invokeMethod(this, [job] {
            if (job->loop)
                job->loop->quit();
        }, Qt::QueuedConnection);
    });
    m_threads.emplace_back(job, std::move(thread));
    m_waiting.push_back(job);

    QEventLoop loop;
    job->loop = &loop;
    while (!job->done.load() && !job->superseded) {
        loop.exec();  // an application quit ends it early too: serve on until the picture is in
    }
    job->loop = nullptr;
    std::erase(m_waiting, job);

    if (job->superseded)
        return Outcome::Superseded;
    // done was set after the thread's last write to the result.
    if (!job->ok) {
        out->error = job->result.error;
        return Outcome::Failed;
    }
    *out = std::move(job->result);
    return Outcome::Loaded;
}
