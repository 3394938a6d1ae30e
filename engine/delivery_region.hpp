// A note that travels beside every delivery of a normal pass, between the
// engine and a receiver on the same thread that wants to do less than read
// the whole picture each time.
//
// The receiver (the engine entry) installs a note for the duration of a pass.
// Before each per-iteration delivery the engine records in it which buffer is
// delivered and the rectangle outside of which that picture is exactly the
// source converted to RGBA (Lab to RGB, alpha 255); it clears the record once
// the delivery returns. A receiver that says it reads only that rectangle
// lets the engine leave the rest of the buffer unwritten: the receiver knows
// those pixels without reading them.
#ifndef MORVANE_ENGINE_DELIVERY_REGION_HPP
#define MORVANE_ENGINE_DELIVERY_REGION_HPP

#include <opencv2/core.hpp>

namespace retouch {

struct DeliveryRegion {
    // Set by the receiver: it reads delivered pictures only inside `changed`.
    bool readsChangedOnly = false;
    // Set by the engine for the delivery in progress, null otherwise.
    const void* picture = nullptr;
    cv::Rect changed;
};

// The note installed on the calling thread, or null.
inline DeliveryRegion*& deliveryRegionOfThisThread() {
    thread_local DeliveryRegion* note = nullptr;
    return note;
}

}  // namespace retouch

#endif
