#include "KVImageLoader.h"

#include "ImageFile.h"
#include "KVEngineMask.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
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

}  // namespace

namespace {
std::atomic<int> g_decodesInFlight{0};
}

int KVImageLoader::decodesInFlight()
{
    return g_decodesInFlight.load();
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
    g_decodesInFlight.fetch_add(1);
    try {
        std::thread([shared = m_shared, reader = m_reader, path, id] {
        // Counted until the thread has let go of everything it holds.
        struct Ending {
            ~Ending() { g_decodesInFlight.fetch_sub(1); }
        } ending;
        KVLoadedImage loaded = decode(reader, path, shared->current, id);
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            if (shared->owner && shared->current.load() == id) {
                try {
                    auto box = std::make_shared<KVLoadedImage>(std::move(loaded));
                    KVImageLoader* owner = shared->owner;
                    // The lock keeps the loader alive while the call is posted;
                    // a call posted to a loader destroyed later is dropped.
                    QMetaObject::invokeMethod(
                        owner, [owner, id, box] { owner->deliver(id, std::move(*box)); }, Qt::QueuedConnection);
                    return;
                } catch (...) {
                    // Not even the hand-over fits: the waiting load hears nothing more.
                }
            }
        }
        discard(loaded);  // superseded: its picture goes here, off the main thread
        }).detach();
    } catch (const std::system_error&) {
        g_decodesInFlight.fetch_sub(1);
        // No thread to decode on: the load fails like a file that cannot be read.
        QMetaObject::invokeMethod(this, [this, id] {
            KVLoadedImage failed;
            failed.error = QStringLiteral("The picture could not be decoded.");
            deliver(id, std::move(failed));
        }, Qt::QueuedConnection);
    }
    return true;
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
