#include "KVImageLoader.h"

#include "ImageFile.h"
#include "KVEngineMask.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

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

void releasePages(mv::Bitmap& bitmap)
{
    if (bitmap.byteCount() >= (std::size_t(1) << 20))
        releasePages(bitmap.bytes(), bitmap.byteCount());
}

void releasePages(KVLeftovers& leftovers)
{
    for (mv::Bitmap& bitmap : leftovers.bitmaps)
        releasePages(bitmap);
}

// Frees what a load made, on the calling thread.
void discard(KVLoadedImage& loaded)
{
    releasePages(loaded.image);
    releasePages(loaded.mask);
    loaded = KVLoadedImage();
}

}  // namespace

// What the loader and its decoding threads share. A thread holds it for as
// long as it runs, so it outlives the loader when a read never returns.
struct KVImageLoader::Shared {
    // The newest load's number; a thread whose number it no longer is has
    // been superseded. Written by the main thread only.
    std::atomic<std::uint64_t> current{0};
    std::mutex mutex;
    KVImageLoader* owner = nullptr;  // under mutex; null once the loader is gone

    // A load's first thread: starts the thread that decodes and waits for it
    // to end, so that the load is counted until that thread has gone, with
    // its thread-local state (a thread's own copy of the reader's libraries'
    // state is freed after everything the thread function does).
    static void watch(std::shared_ptr<Shared> shared, Reader reader, QString path, std::uint64_t id);
    // The thread that decodes: the picture goes to the loader, or is freed here.
    static void decodeAndHandOver(std::shared_ptr<Shared> shared, Reader reader, QString path, std::uint64_t id);
    // Posts the outcome to the loader unless load id has been superseded;
    // false when the hand-over could not be allocated (loaded is then kept).
    bool handOver(std::uint64_t id, KVLoadedImage& loaded);
    // Posts a failed load unless it is superseded first; tries again until
    // the call can be allocated.
    void postFailure(std::uint64_t id, const QString& reason);
};

namespace {

// Decodes the file and makes the picture's bitmaps; never throws.
KVLoadedImage decode(const KVImageLoader::Reader& reader, const QString& path,
                     const std::atomic<std::uint64_t>& current, std::uint64_t id)
{
    KVLoadedImage r;
    try {
        std::optional<mv::Bitmap> decoded = reader(path, &r.error, &r.warning);
        if (!decoded || decoded->isNull()) {
            if (r.error.isEmpty())
                r.error = QStringLiteral("The picture could not be decoded.");
            return r;
        }
        if (current.load() != id)
            return r;  // superseded: the copies are not needed (decoded goes here)
        r.image = std::move(*decoded);
        r.mask = mv::Bitmap(r.image.width(), r.image.height());
        r.engineImage = std::make_shared<const std::vector<unsigned char>>(engineImageFromBitmap(
            r.image.bytes(), r.image.width(), r.image.height(), r.image.bytesPerRow()));
        r.engineMask = engineMaskFromMaskBitmap(r.mask.bytes(), r.mask.width(), r.mask.height(), r.mask.bytesPerRow());
        r.ok = true;
        return r;
    } catch (const std::bad_alloc&) {
        discard(r);  // what was made is given back before the reason is written
        r.error = KVImageLoader::notEnoughMemoryText();
    } catch (const std::exception& e) {
        discard(r);
        r.error = QString::fromLocal8Bit(e.what());
        if (r.error.isEmpty())
            r.error = QStringLiteral("The picture could not be decoded.");
    } catch (...) {
        discard(r);
        r.error = QStringLiteral("The picture could not be decoded.");
    }
    return r;
}

// Loads whose threads have not all ended, and the injected faults: atomics,
// trivially destructible, as decoding threads use them while the program ends.
std::atomic<int> g_decodesInFlight{0};
std::atomic<int> g_faultSkips[2];
std::atomic<int> g_faultCounts[2];

// Takes one from n unless it is 0; true when it did.
bool takeOne(std::atomic<int>& n)
{
    int v = n.load();
    while (v > 0 && !n.compare_exchange_weak(v, v - 1)) {
    }
    return v > 0;
}

// Throws std::bad_alloc where a test asks for it.
void mayFail(KVImageLoader::Allocation point)
{
    const auto i = static_cast<std::size_t>(point);
    if (!takeOne(g_faultSkips[i]) && takeOne(g_faultCounts[i]))
        throw std::bad_alloc();
}

QString noThreadText()
{
    return QStringLiteral("The picture could not be decoded.");
}

}  // namespace

void KVImageLoader::Shared::watch(std::shared_ptr<Shared> shared, Reader reader, QString path, std::uint64_t id)
{
    std::thread decoding;
    QString failure;
    try {
        mayFail(Allocation::Thread);
        decoding = std::thread(&Shared::decodeAndHandOver, shared, std::move(reader), std::move(path), id);
    } catch (const std::bad_alloc&) {
        failure = notEnoughMemoryText();
    } catch (...) {
        failure = noThreadText();
    }
    if (decoding.joinable())
        decoding.join();
    else
        shared->postFailure(id, failure);
}

void KVImageLoader::Shared::decodeAndHandOver(std::shared_ptr<Shared> shared, Reader reader, QString path,
                                              std::uint64_t id)
{
    KVLoadedImage loaded = decode(reader, path, shared->current, id);
    const bool handed = shared->handOver(id, loaded);
    // Superseded, or no room to hand it over: its picture goes here, off the
    // main thread, and gives back the memory a failure needs.
    discard(loaded);
    if (!handed)
        shared->postFailure(id, notEnoughMemoryText());
}

bool KVImageLoader::Shared::handOver(std::uint64_t id, KVLoadedImage& loaded)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!owner || current.load() != id)
        return true;  // superseded: no one waits for it
    std::shared_ptr<KVLoadedImage> box;
    try {
        mayFail(Allocation::HandOver);
        box = std::make_shared<KVLoadedImage>(std::move(loaded));
        KVImageLoader* to = owner;
        // The lock keeps the loader alive while the call is posted; a call
        // posted to a loader destroyed later is dropped.
        QMetaObject::invokeMethod(to, [to, id, box] { to->deliver(id, std::move(*box)); }, Qt::QueuedConnection);
        return true;
    } catch (...) {
        if (box)
            loaded = std::move(*box);
        return false;
    }
}

void KVImageLoader::Shared::postFailure(std::uint64_t id, const QString& reason)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!owner || current.load() != id)
                return;
            try {
                mayFail(Allocation::HandOver);
                KVImageLoader* to = owner;
                QMetaObject::invokeMethod(to, [to, id, reason] { to->deliverFailure(id, reason); },
                                          Qt::QueuedConnection);
                return;
            } catch (...) {
                // Not even that fits now.
            }
        }
        // Memory can come back (the picture's own has just gone); a newer
        // load, shutdown() or the loader's end stops the waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int KVImageLoader::decodesInFlight()
{
    return g_decodesInFlight.load();
}

void KVImageLoader::failAllocationsForTesting(Allocation point, int skip, int count)
{
    const auto i = static_cast<std::size_t>(point);
    g_faultCounts[i] = count;
    g_faultSkips[i] = skip;
}

QString KVImageLoader::notEnoughMemoryText()
{
    return QStringLiteral("Not enough memory for the picture.");
}

KVImageLoader::KVImageLoader(Reader reader, QObject* parent)
    : QObject(parent), m_reader(std::move(reader)), m_shared(std::make_shared<Shared>())
{
    if (!m_reader)
        m_reader = [](const QString& path, QString* error, QString* warning) {
            return mv::readImageFile(path, error, warning);
        };
    m_shared->owner = this;
}

KVImageLoader::~KVImageLoader()
{
    shutdown();
    // A thread that finishes from now on finds no one to deliver to.
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->owner = nullptr;
}

void KVImageLoader::shutdown()
{
    m_shutDown = true;
    m_loading = false;
    m_done = nullptr;
    m_shared->current.fetch_add(1);
}

bool KVImageLoader::start(const QString& path, Done done)
{
    if (m_shutDown)
        return false;
    const std::uint64_t id = m_shared->current.fetch_add(1) + 1;
    m_done = std::move(done);
    m_loading = true;
    QString failure;
    g_decodesInFlight.fetch_add(1);
    try {
        mayFail(Allocation::Thread);
        std::thread(
            [](std::shared_ptr<Shared> shared, Reader reader, QString file, std::uint64_t load) {
                Shared::watch(std::move(shared), std::move(reader), std::move(file), load);
                // Counted until the load's threads have let go of everything they hold.
                g_decodesInFlight.fetch_sub(1);
            },
            m_shared, m_reader, path, id)
            .detach();
        return true;
    } catch (const std::bad_alloc&) {
        failure = notEnoughMemoryText();
    } catch (...) {
        failure = noThreadText();
    }
    g_decodesInFlight.fetch_sub(1);
    // No thread to decode on: the load fails like a file that cannot be read.
    try {
        mayFail(Allocation::HandOver);
        QMetaObject::invokeMethod(this, [this, id, failure] { deliverFailure(id, failure); }, Qt::QueuedConnection);
        return true;
    } catch (...) {
        // Not even the failure can be posted: nothing started.
        m_loading = false;
        m_done = nullptr;
        return false;
    }
}

void KVImageLoader::deliverFailure(std::uint64_t id, const QString& reason)
{
    KVLoadedImage failed;
    failed.error = reason;
    deliver(id, std::move(failed));
}

void KVImageLoader::deliver(std::uint64_t id, KVLoadedImage&& loaded)
{
    if (m_shared->current.load() != id || !m_done) {
        // Superseded after its thread had posted it.
        if (loaded.image.byteCount() >= (std::size_t(1) << 20)) {
            KVLeftovers leftovers;
            leftovers.bitmaps.push_back(std::move(loaded.image));
            leftovers.bitmaps.push_back(std::move(loaded.mask));
            leftovers.shared.push_back(std::move(loaded.engineImage));
            freeLater(std::move(leftovers));
        }
        return;
    }
    m_loading = false;
    Done done = std::move(m_done);
    m_done = nullptr;
    done(std::move(loaded));
}

void KVImageLoader::freeLater(KVLeftovers leftovers)
{
    if (leftovers.bitmaps.empty() && leftovers.shared.empty())
        return;
    auto garbage = std::make_shared<KVLeftovers>(std::move(leftovers));
    try {
        std::thread([garbage]() mutable {
            releasePages(*garbage);
            garbage.reset();
        }).detach();
    } catch (const std::system_error&) {
        // Freed here, then.
    }
}
