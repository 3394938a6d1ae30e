// The engine entry: takes the application's RGBA buffer and engine mask,
// converts the picture to 8-bit Lab once and runs the dispatcher on it.
#include "KVEngineInterface.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "delivery_region.hpp"
#include "inpainting.hpp"
#include "photomontage.hpp"  // the parallel loop that race detectors can follow

namespace {

// What a delivery needs to put untouched pixels back as they were given: the
// 8-bit Lab round trip alters many pixels by a few levels, so wherever a
// delivered pixel equals the round trip of its source pixel, the caller's own
// R, G, B is delivered instead.
//
// The engine tells, beside each per-iteration delivery, the rectangle outside
// of which the delivered picture is exactly the converted source, that is the
// round trip: there every pixel is untouched and the caller gets a copy of its
// own pixels, and only that rectangle is compared. 8-bit Lab converts each
// pixel on its own, so the round trip of a part equals that part of the whole
// round trip: each band of rows converts its own part when it is compared,
// and no picture-sized copy of the round trip is kept.
struct EntryPass {
    const unsigned char* rgba = nullptr;  // the caller's buffer, 4 bytes a pixel, rows packed
    const cv::Mat* lab = nullptr;         // the engine's Lab copy
    cv::Mat delivery;                     // what the caller receives
    InpaintProgressCallback callback = nullptr;
    retouch::DeliveryRegion note;         // the engine's word on what each delivery changed
};

// Callbacks run synchronously on the engine's thread, and the engine runs one
// pass at a time, so the pass in progress is the calling thread's.
thread_local EntryPass* s_entryPass = nullptr;

// Rows of `area` at a time, in parallel: bands of about 64 K pixels.
template <class Body>
void forRowBands(const cv::Rect& area, const Body& body)
{
    const int bandRows = std::max(1, (1 << 16) / std::max(1, area.width));
    const int bands = (area.height + bandRows - 1) / bandRows;
    gcoptimization::parallelForHandedOff(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            const int y0 = area.y + b * bandRows;
            body(y0, std::min(area.y + area.height, y0 + bandRows));
        }
    });
}

// delivery = the caller's pixels (alpha 255) in `area`, except inside `except`.
void copyGiven(EntryPass& pass, const cv::Rect& area, const cv::Rect& except)
{
    const int width = pass.lab->cols;
    forRowBands(area, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const unsigned char* given = pass.rgba + (static_cast<std::size_t>(y) * width) * 4u;
            unsigned char* out = pass.delivery.ptr<unsigned char>(y);
            const bool cut = y >= except.y && y < except.y + except.height;
            auto run = [&](int x0, int x1) {
                for (int x = x0; x < x1; ++x) {
                    out[4 * x] = given[4 * x];
                    out[4 * x + 1] = given[4 * x + 1];
                    out[4 * x + 2] = given[4 * x + 2];
                    out[4 * x + 3] = 255;
                }
            };
            const int x0 = area.x, x1 = area.x + area.width;
            if (!cut) {
                run(x0, x1);
            } else {
                run(x0, std::max(x0, std::min(x1, except.x)));
                run(std::min(x1, std::max(x0, except.x + except.width)), x1);
            }
        }
    });
}

// delivery = in `area`: the caller's pixel where the delivered one equals the
// round trip of the engine's Lab pixel, else the delivered one.
void assemble(EntryPass& pass, const unsigned char* delivered, const cv::Rect& area)
{
    const std::size_t rowBytes = static_cast<std::size_t>(pass.lab->cols) * 4u;
    forRowBands(area, [&](int y0, int y1) {
        // The round trip of this band's part of the area only.
        cv::Mat trip;
        cv::cvtColor((*pass.lab)(cv::Rect(area.x, y0, area.width, y1 - y0)), trip, cv::COLOR_Lab2RGB);
        for (int y = y0; y < y1; ++y) {
            const std::size_t offset = static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(area.x) * 4u;
            const unsigned char* in = delivered + offset;
            const unsigned char* given = pass.rgba + offset;
            const unsigned char* round = trip.ptr<unsigned char>(y - y0);
            unsigned char* out = pass.delivery.ptr<unsigned char>(y) + static_cast<std::size_t>(area.x) * 4u;
            for (int x = 0; x < area.width; ++x, in += 4, out += 4, given += 4, round += 3) {
                const bool untouched = in[0] == round[0] && in[1] == round[1] && in[2] == round[2];
                const unsigned char* from = untouched ? given : in;
                out[0] = from[0];
                out[1] = from[1];
                out[2] = from[2];
                out[3] = in[3];
            }
        }
    });
}

void deliverToCaller(int code, int width, int height, void* rgba, void* userData)
{
    EntryPass& pass = *s_entryPass;
    if (rgba == nullptr || code != kInpaintCodeResult || width != pass.lab->cols || height != pass.lab->rows) {
        pass.callback(code, width, height, rgba, userData);
        return;
    }
    // The engine may keep composing on its own buffer between deliveries, so
    // the caller's picture is assembled in a buffer of the entry's.
    pass.delivery.create(height, width, CV_8UC4);
    const unsigned char* delivered = static_cast<const unsigned char*>(rgba);
    const cv::Rect frame(0, 0, width, height);
    cv::Rect changed = frame;
    if (pass.note.picture == rgba)
        changed = pass.note.changed & frame;
    // Outside the changed rectangle every pixel is untouched: the caller's
    // own. They are laid afresh for every delivery, since the receiver may
    // write into the bytes it was handed.
    if (changed != frame)
        copyGiven(pass, frame, changed);
    if (!changed.empty())
        assemble(pass, delivered, changed);
    pass.callback(code, width, height, pass.delivery.data, userData);
}

class EntryPassScope {
public:
    explicit EntryPassScope(EntryPass& pass)
    {
        s_entryPass = &pass;
        pass.note.readsChangedOnly = true;
        retouch::deliveryRegionOfThisThread() = &pass.note;
    }
    ~EntryPassScope()
    {
        retouch::deliveryRegionOfThisThread() = nullptr;
        s_entryPass = nullptr;
    }
    EntryPassScope(const EntryPassScope&) = delete;
    EntryPassScope& operator=(const EntryPassScope&) = delete;
};

}  // namespace

void inpaintWithShiftMapAlgorithm(unsigned char* rgba, int channels, int rows, int cols, unsigned char* mask,
                                  unsigned char* reserved, inpaintParameter* parameter,
                                  InpaintProgressCallback callback)
{
    (void)reserved;
    if (rgba == nullptr || mask == nullptr)
        cv::error(cv::Error::StsNullPtr, "The image and the mask must be given", "inpaintWithShiftMapAlgorithm",
                  __FILE__, __LINE__);
    if (parameter == nullptr || callback == nullptr)
        cv::error(cv::Error::StsNullPtr, "The parameter record and the callback must be given",
                  "inpaintWithShiftMapAlgorithm", __FILE__, __LINE__);
    if (rows < 1 || cols < 1)
        cv::error(cv::Error::StsBadSize,
                  cv::format("The image must have at least one pixel (rows %d, cols %d)", rows, cols),
                  "inpaintWithShiftMapAlgorithm", __FILE__, __LINE__);
    if (channels != 4)
        cv::error(cv::Error::StsBadArg, cv::format("The image must have 4 bytes per pixel (channels %d)", channels),
                  "inpaintWithShiftMapAlgorithm", __FILE__, __LINE__);
    const std::size_t pixels = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    if (pixels > std::numeric_limits<std::size_t>::max() / 4u)
        cv::error(cv::Error::StsBadSize, "The image is too large", "inpaintWithShiftMapAlgorithm", __FILE__,
                  __LINE__);
    if (retouch::insideEnginePass())
        cv::error(cv::Error::StsError, "The engine is already running a pass on this thread",
                  "inpaintWithShiftMapAlgorithm", __FILE__, __LINE__);

    const cv::Mat picture(rows, cols, CV_8UC4, rgba, static_cast<std::size_t>(cols) * 4u);
    const cv::Mat maskView(rows, cols, CV_8UC1, mask, static_cast<std::size_t>(cols));

    // The Lab conversion reads the first three bytes of each pixel and
    // ignores the fourth, so it runs straight from the caller's buffer into
    // the engine's own copy.
    cv::Mat lab;
    cv::cvtColor(picture, lab, cv::COLOR_RGB2Lab);

    EntryPass pass;
    pass.rgba = rgba;
    pass.lab = &lab;
    pass.callback = callback;
    EntryPassScope scope(pass);
    cv::Mat dst;
    retouch::inpaint(lab, maskView, dst, 0, parameter, &deliverToCaller);
}
