// Opening a picture without freezing the window: the file is decoded, and the
// bitmaps a new picture needs are made, on a thread of its own while the
// main thread keeps serving its event loop (repaints, timers, queued calls).
//
// load() looks synchronous to its caller: it returns when the picture is
// ready or has failed. A load started while another one waits supersedes it:
// the older load() returns Superseded (after the newer one has returned, as
// the event loops nest) and its picture, once decoded, is thrown away.
#ifndef MORVANE_KV_IMAGE_LOADER_H
#define MORVANE_KV_IMAGE_LOADER_H

#include "Bitmap.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Everything an opened picture needs, made off the main thread.
struct KVLoadedImage {
    mv::Bitmap image;  // the picture, top row first
    mv::Bitmap mask;   // an empty mask bitmap of the picture's size
    std::shared_ptr<const std::vector<unsigned char>> engineImage;  // the picture as the engine takes it
    std::vector<unsigned char> engineMask;  // the empty mask as the engine takes it
    QString error;     // why it failed
    QString warning;   // decoded, but something was lost on the way
};

// What the previous picture leaves behind when another one opens: freeing
// buffers of this size takes the main thread tens of milliseconds, so the
// loading thread frees them.
struct KVLeftovers {
    std::vector<mv::Bitmap> bitmaps;
    std::vector<std::shared_ptr<const void>> shared;
};

class KVImageLoader : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Loaded, Failed, Superseded };

    // Decodes a file into a bitmap; reason and warning as mv::readImageFile.
    using Reader = std::function<std::optional<mv::Bitmap>(const QString& path, QString* error, QString* warning)>;

    // reader: empty means mv::readImageFile.
    explicit KVImageLoader(Reader reader = {}, QObject* parent = nullptr);
    // Supersedes what is loading and waits for the decoding threads.
    ~KVImageLoader() override;

    // Loads the file on a thread of its own and serves the event loop until
    // it is done. Loaded: *out holds the picture. Failed: out->error says why.
    // Superseded: a later load (or shutdown) took over; *out is untouched.
    // leftovers are freed on the loading thread first.
    Outcome load(const QString& path, KVLoadedImage* out, KVLeftovers leftovers = {});

    // True while a load() waits for its thread.
    bool isLoading() const { return !m_waiting.empty(); }

    // Supersedes every waiting load; later loads fail at once.
    void shutdown();

private:
    struct Job;
    void reapFinishedThreads();

    Reader m_reader;
    std::vector<std::shared_ptr<Job>> m_waiting;  // main thread only; the newest last
    std::vector<std::pair<std::shared_ptr<Job>, std::thread>> m_threads;
    bool m_shutDown = false;
};

#endif
