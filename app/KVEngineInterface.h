// The one call the application makes into the inpainting engine, with the
// per-request record and the progress/result callback it travels with.
//
// Everything the engine produces (first-pass progress, the end of a first
// pass, full-resolution results) leaves it only through the callback,
// synchronously, on the calling thread.
#ifndef MORVANE_KV_ENGINE_INTERFACE_H
#define MORVANE_KV_ENGINE_INTERFACE_H

#include <atomic>

// Values of inpaintParameter::filterMode. Any other value behaves as Auto.
enum DirectionMode : int {
    DirectionModeAuto = 0,
    DirectionModeHorizontal = 1,
    DirectionModeVertical = 2,
    DirectionModeSkew = 3,
};

// Callback codes. With rgba null: 0..99 is first-pass progress in percent and
// 150 ends a first pass that was not cancelled. With rgba set: code 1, and
// width x height packed RGBA bytes (alpha 255) that the engine frees as soon
// as the call returns, so the receiver copies what it keeps.
constexpr int kInpaintCodeResult = 1;
constexpr int kInpaintCodeFirstPassDone = 150;

// The per-request record. The caller creates, fills and owns it; the engine
// only reads it and keeps no reference after the call returns. The caller may
// store 1 into cancelRequested from any thread while the call runs.
struct inpaintParameter {
    int transformCount = 60;    // carried, not read: the engine always looks for 60 offsets
    int patchSize = 8;          // carried, not read: the patch size is built in
    int referenceWidth = 800;   // carried, not read: the work bound is 640 x 480 (twice 640 x 480 by area for panoramas)
    int referenceHeight = 600;  // carried, not read
    std::atomic<int> cancelRequested{0};  // non-zero: cancel; polled, never written by the engine
    int isFirstPass = 0;        // non-zero: analyse a newly opened image; 0: fill the marked hole
    int filterMode = DirectionModeAuto;   // a DirectionMode value
    float directionPower = 0.0f;          // strength of the direction constraint
    float skewAngle = 0.0f;               // slant in degrees, read in Skew mode only
    void* userData = nullptr;             // handed back as the last argument of every callback
};

// code, width, height, rgba (or null), userData
typedef void (*InpaintProgressCallback)(int code, int width, int height, void* rgba, void* userData);

// rgba: rows x cols pixels of R, G, B, A (alpha ignored), rows packed top to
// bottom as given (the engine flips nothing). channels must be 4. mask: rows x
// cols bytes, 0..128 hole, 129..220 protected, 221..255 known. reserved is not
// read. Raises cv::Exception on invalid input (before any callback) and on the
// engine's own checks; a cancelled request simply returns.
void inpaintWithShiftMapAlgorithm(unsigned char* rgba, int channels, int rows, int cols, unsigned char* mask,
                                  unsigned char* reserved, inpaintParameter* parameter,
                                  InpaintProgressCallback callback);

#endif
