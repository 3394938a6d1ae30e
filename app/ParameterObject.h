// One full-resolution result of the engine, top row first, as the main
// window keeps it. The bitmap owns its pixel copy (desData).
#ifndef MORVANE_PARAMETER_OBJECT_H
#define MORVANE_PARAMETER_OBJECT_H

#include "Bitmap.h"

#include <cstdint>

struct ParameterObject {
    mv::Bitmap bitmap;
    std::uint64_t requestId = 0;

    std::uint8_t* desData() { return bitmap.bytes(); }
    const std::uint8_t* desData() const { return bitmap.bytes(); }
};

#endif
