// Opening a picture without ever holding the window: the file is decoded, and
// the bitmaps a new picture needs are made, on a thread of its own. start()
// returns at once; the outcome comes back later as a queued call on the
// loader's thread (the main thread).
//
// Only the newest load delivers. A load that a later start() or shutdown()
// supersedes delivers nothing: its picture is freed on its own thread when
// its decode ends. Nothing on the loader's thread waits for a decoding
// thread, not even the destructor: a read that never returns (a stalled
// mount, a pipe) keeps only its own threads, which touch nothing but state
// they share, and the program can still end.
//
// Every load that start() accepts ends in one delivery unless it is
// superseded: when memory runs out on the way (the reader's allocations, the
// threads, or the hand-over of the picture itself), the delivery is a failed
// load that says so.
#ifndef MORVANE_KV_IMAGE_LOADER_H
#define MORVANE_KV_IMAGE_LOADER_H

#include "Bitmap.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Everything an opened picture needs, made off the main thread.
struct KVLoadedImage {
    bool ok = false;   // image, mask and the engine's copies are all there
    mv::Bitmap image;  // the picture, top row first
    mv::Bitmap mask;   // an empty mask bitmap of the picture's size
    std::shared_ptr<const std::vector<unsigned char>> engineImage;  // the picture as the engine takes it
    std::vector<unsigned char> engineMask;  // the empty mask as the engine takes it
    QString error;     // why it failed
    QString warning;   // decoded, but something was lost on the way
};

// What the previous picture leaves behind when another one opens: freeing
// buffers of this size takes the main thread tens of milliseconds, so a
// thread of their own frees them.
struct KVLeftovers {
    std::vector<mv::Bitmap> bitmaps;
    std::vector<std::shared_ptr<const void>> shared;
};

class KVImageLoader : public QObject {
    Q_OBJECT
public:
    // Decodes a file into a bitmap; reason and warning as mv::readImageFile.
    using Reader = std::function<std::optional<mv::Bitmap>(const QString& path, QString* error, QString* warning)>;
    // Receives the outcome of a load on the loader's thread.
    using Done = std::function<void(KVLoadedImage&& loaded)>;

    // The reason given when memory runs out while a picture is made.
    static QString notEnoughMemoryText();

    // reader: empty means mv::readImageFile.
    explicit KVImageLoader(Reader reader = {}, QObject* parent = nullptr);
    // Supersedes what is loading; does not wait for any decoding thread.
    ~KVImageLoader() override;

    // Starts loading path on a thread of its own and returns at once: true
    // when it started (false after shutdown(), or when memory is so short
    // that not even its failure can be posted). Supersedes every earlier
    // load. done runs later on this object's thread, once, unless this load
    // is superseded first.
    bool start(const QString& path, Done done);

    // True from start() until its outcome is delivered or it is superseded
    // by shutdown().
    bool isLoading() const { return m_loading; }

    // Supersedes every load; later loads do not start.
    void shutdown();

    // Frees the buffers on a thread of their own.
    static void freeLater(KVLeftovers leftovers);

    // Loads of every loader whose threads have not all ended yet. The program
    // must not run its static destructors under one of them (the decoders'
    // own state goes with them), so it ends without them while this is not 0
    // (endProgram). A load is counted until its threads have ended, their
    // thread-local state included.
    static int decodesInFlight();

    // Where a load allocates outside its reader: starting its threads, and
    // posting its outcome (the picture's hand-over, or the failure) to the
    // loader's thread.
    enum class Allocation { Thread, HandOver };
    // For tests: of the allocations at point from now on, the first skip
    // succeed and the next count throw std::bad_alloc. (0, 0) disarms.
    static void failAllocationsForTesting(Allocation point, int skip, int count);

private:
    struct Shared;
    void deliver(std::uint64_t id, KVLoadedImage&& loaded);
    void deliverFailure(std::uint64_t id, const QString& reason);

    Reader m_reader;
    std::shared_ptr<Shared> m_shared;  // also held by every decoding thread
    Done m_done;                       // of the newest load
    bool m_loading = false;
    bool m_shutDown = false;
};

#endif
