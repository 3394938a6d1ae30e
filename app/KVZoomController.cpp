#include "KVZoomController.h"

#include <algorithm>
#include <cmath>

float KVZoomController::fitScale(QSizeF clipSize, int width, int height)
{
    if (width <= 0 || height <= 0 || !(clipSize.width() > 0) || !(clipSize.height() > 0))
        return 1.0f;
    // Each quotient in double precision, then taken to float.
    const float widthScale = static_cast<float>(clipSize.width() / static_cast<double>(width));
    const float heightScale = static_cast<float>(clipSize.height() / static_cast<double>(height));
    float scale = std::min(widthScale, heightScale);
    // Rounding to float may overshoot by a hair, which would bring up a scroll
    // bar and make the fitted picture no longer fit.
    while (scale > 0
           && (static_cast<double>(scale) * width > clipSize.width()
               || static_cast<double>(scale) * height > clipSize.height()))
        scale = std::nextafter(scale, 0.0f);
    return scale > 0 ? scale : 1.0f;
}

void KVZoomController::imageOpened(int width, int height)
{
    m_nOriginalWidth = std::max(0, width);
    m_nOriginalHeight = std::max(0, height);
    m_isFitScreen = true;
    m_fScaleFactor = fitScale(m_clipViewSize, m_nOriginalWidth, m_nOriginalHeight);
    m_fMaxScaleFactor = m_fScaleFactor > kMaxScaleFactor ? m_fScaleFactor : kMaxScaleFactor;
}

void KVZoomController::imageClosed()
{
    m_nOriginalWidth = 0;
    m_nOriginalHeight = 0;
    m_isFitScreen = true;
}

void KVZoomController::zoomIn()
{
    // The bound is the constant 4, not the (possibly raised) upper bound.
    if (m_fScaleFactor < kMaxScaleFactor)
        m_fScaleFactor = static_cast<float>(static_cast<double>(m_fScaleFactor) + kStep);
}

void KVZoomController::zoomOut()
{
    if (static_cast<double>(m_fScaleFactor) > 0.15)
        m_fScaleFactor = static_cast<float>(static_cast<double>(m_fScaleFactor) - kStep);
    else
        m_fScaleFactor = std::min(m_fScaleFactor, kMinScaleFactor);
}

void KVZoomController::setScaleFromSlider(float value)
{
    if (!std::isfinite(value))
        return;
    m_fScaleFactor = std::clamp(value, m_fMinScaleFactor, m_fMaxScaleFactor);
}

void KVZoomController::fitScreen(QSizeF currentClipSize)
{
    m_isFitScreen = !m_isFitScreen;
    if (!m_isFitScreen) {
        m_clipViewSize = currentClipSize;
        m_fScaleFactor = 1.0f;
    } else {
        const float s = fitScale(m_clipViewSize, m_nOriginalWidth, m_nOriginalHeight);
        m_fScaleFactor = s;
        m_fMaxScaleFactor = s > kMaxScaleFactor ? s : kMaxScaleFactor;
    }
}

namespace KVWindowLayout {

int roundHalfAway(double v)
{
    return static_cast<int>(std::round(v));
}

Panes panes(int windowWidth)
{
    // The left pane takes the smaller half of what the gap leaves, so that
    // the right one never reaches past the edge (999 / 2 gives 499 and 500).
    const int w = std::max(1, windowWidth);
    const int left = (w - 1) / 2;
    Panes p;
    p.source = {0, left};
    p.result = {left + 1, w - 1 - left};
    return p;
}

int modeRowX(int windowWidth, int buttonWidth)
{
    const double w = windowWidth;
    return roundHalfAway((w * 0.5 - 4.0 * buttonWidth - 3.0) * 0.5 + w * 0.5);
}

int centredGroupX(double areaWidth, double titleWidth, double sliderWidth)
{
    return roundHalfAway((areaWidth - titleWidth - sliderWidth) * 0.5);
}

}  // namespace KVWindowLayout
