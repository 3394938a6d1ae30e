// One full-resolution result of the engine, top row first, as the main
// window keeps it.
//
// The pixels are not copied for it: the hand-over moved the worker's bitmap
// into the result view's picture, and this record reads that picture (and
// keeps it alive). Only hand-overs write into it, so while a result is kept
// its bitmap is the newest delivered result, which is what Save writes.
#ifndef MORVANE_PARAMETER_OBJECT_H
#define MORVANE_PARAMETER_OBJECT_H

#include "Bitmap.h"

#include <cstdint>
#include <memory>

struct ParameterObject {
    ParameterObject(std::shared_ptr<const mv::Bitmap> shown, std::uint64_t id)
        : m_shown(std::move(shown)), bitmap(*m_shown), requestId(id)
    {
    }
    ParameterObject(const ParameterObject&) = delete;
    ParameterObject& operator=(const ParameterObject&) = delete;

private:
    std::shared_ptr<const mv::Bitmap> m_shown;  // declared first: bitmap refers to it

public:
    const mv::Bitmap& bitmap;
    std::uint64_t requestId = 0;

    const std::uint8_t* desData() const { return bitmap.bytes(); }
};

#endif
