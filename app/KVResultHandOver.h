// The hand-over of full-resolution results from the engine worker to the
// main thread.
//
// The worker writes each result straight into the bitmap the result view will
// show (rows top first, alpha of unchanged pixels restored) and posts it here.
// Only the newest waiting result is kept: a newer one replaces it, and the
// replaced bitmap is kept as the spare for the next result. The main thread
// takes the newest result, swaps its bitmap into the result view (no copy) and
// gives the bitmap it no longer shows back as the spare, so that a run of
// results neither allocates nor clears full-size buffers.
//
// Standard library and plain bitmaps only: no Qt event loop or lock, so the
// worker tests that use it also run under ThreadSanitizer.
#ifndef MORVANE_KV_RESULT_HAND_OVER_H
#define MORVANE_KV_RESULT_HAND_OVER_H

#include "Bitmap.h"

#include <cstdint>
#include <mutex>
#include <optional>

// The pixels of a result that differ from the picture it was made from.
struct KVChangedRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool isEmpty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const KVChangedRect&, const KVChangedRect&) = default;
};

// One result on its way to the main thread.
struct KVResultImage {
    std::uint64_t requestId = 0;
    std::uint64_t generation = 0;
    mv::Bitmap bitmap;      // what the result view shows
    KVChangedRect changed;  // where it differs from the request's picture
};

class KVResultHandOver {
public:
    // Worker: a bitmap of that size to write a whole result into; the spare
    // when it has that size (its old pixels are left as they are), else a new one.
    mv::Bitmap takeBuffer(int width, int height);

    // Worker: makes this the newest waiting result. True when nothing was
    // waiting, that is when the receiver has to be told.
    bool post(KVResultImage&& result);

    // Main thread: the newest waiting result, if any.
    std::optional<KVResultImage> take();

    // Main thread: a bitmap nobody shows any more, kept for the next result.
    void recycle(mv::Bitmap&& bitmap);

    // The spare, taken away (null when there is none), for the caller to free or use.
    mv::Bitmap takeSpare();

    // Drops the waiting result and the spare (a new picture, shutdown).
    void clear();

    // For tests.
    bool hasWaiting() const;
    const std::uint8_t* waitingBytes() const;
    const std::uint8_t* spareBytes() const;

private:
    mutable std::mutex m_mutex;
    std::optional<KVResultImage> m_waiting;
    mv::Bitmap m_spare;
};

#endif
