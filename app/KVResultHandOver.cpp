/*
 * Moves bitmaps between two threads through two slots, the waiting result and the spare, both
 * guarded by m_mutex. The lock is held just for short moves and reads; bitmaps to be freed go into
 * locals declared before the lock guard, which C++ destroys after it, so the other thread does not
 * wait for the freeing.
 */
#include "KVResultHandOver.h"

#include <utility>

mv::Bitmap KVResultHandOver::takeSpare()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_spare, mv::Bitmap());
}

mv::Bitmap KVResultHandOver::takeBuffer(int width, int height)
{
    // Called without the lock, since takeSpare() takes it and std::mutex is not recursive.
    mv::Bitmap spare = takeSpare();
    if (spare.width() == width && spare.height() == height)
        return spare;
    return mv::Bitmap(width, height);  // the unfitting spare goes here, off the main thread
}

bool KVResultHandOver::post(KVResultImage&& result)
{
    mv::Bitmap replaced;
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Read before the slot is filled: two posts to an empty slot without a take() between them
        // return true, then false.
        wasEmpty = !m_waiting.has_value();
        if (m_waiting) {
            replaced = std::move(m_waiting->bitmap);
            if (m_spare.isNull())
                m_spare = std::move(replaced);
        }
        m_waiting = std::move(result);
    }
    return wasEmpty;
}

std::optional<KVResultImage> KVResultHandOver::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_waiting, std::nullopt);
}

void KVResultHandOver::recycle(mv::Bitmap&& bitmap)
{
    mv::Bitmap dropped;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_spare.isNull())
        m_spare = std::move(bitmap);
    else
        dropped = std::move(bitmap);  // one spare is enough; this one is freed on leaving
}

void KVResultHandOver::clear()
{
    std::optional<KVResultImage> waiting;
    mv::Bitmap spare;
    std::lock_guard<std::mutex> lock(m_mutex);
    waiting = std::move(m_waiting);
    // A moved-from optional still holds a value, so without reset() hasWaiting() would stay true
    // and the next post() would return false.
    m_waiting.reset();
    spare = std::move(m_spare);
}

bool KVResultHandOver::hasWaiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.has_value();
}

const std::uint8_t* KVResultHandOver::waitingBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting && !m_waiting->bitmap.isNull() ? m_waiting->bitmap.bytes() : nullptr;
}

const std::uint8_t* KVResultHandOver::spareBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_spare.isNull() ? nullptr : m_spare.bytes();
}
