// The zoom state of the two canvases and its rules, without widgets: steps of
// 0.1 between 0.05 and about 4, fit into the visible area or one to one, and
// the fit button's image. The main window applies the factor to both scroll
// views after every change.
#ifndef MORVANE_KV_ZOOM_CONTROLLER_H
#define MORVANE_KV_ZOOM_CONTROLLER_H

#include <QSizeF>
#include <QString>

class KVZoomController {
public:
    static constexpr float kMinScaleFactor = 0.05f;
    static constexpr float kMaxScaleFactor = 4.0f;  // raised to the fit scale of a tiny picture
    static constexpr double kStep = 0.1;

    float scaleFactor() const { return m_fScaleFactor; }
    float minScaleFactor() const { return m_fMinScaleFactor; }
    float maxScaleFactor() const { return m_fMaxScaleFactor; }
    bool isFitScreen() const { return m_isFitScreen; }
    QSizeF clipViewSize() const { return m_clipViewSize; }
    int imageWidth() const { return m_nOriginalWidth; }
    int imageHeight() const { return m_nOriginalHeight; }

    // The visible area as last measured (start-up, every resize).
    void setClipViewSize(QSizeF size) { m_clipViewSize = size; }

    // The scale that shows the whole picture in the clip size (not clamped,
    // never a hair too large); 1.0 when either size is missing.
    static float fitScale(QSizeF clipSize, int width, int height);

    // A picture was opened: fit mode, scale = its fit scale, the upper bound
    // raised to it when it is above 4.
    void imageOpened(int width, int height);
    // The picture was closed (a failed open): nothing to fit any more.
    void imageClosed();

    // One step in: +0.1 while below 4.0 (so 3.95 gives 4.05 and then no more).
    void zoomIn();
    // One step out: -0.1 while above 0.15, else 0.05; never enlarges (a fit
    // scale already below 0.05 stays).
    void zoomOut();
    // The zoom slider's value, kept within the bounds.
    void setScaleFromSlider(float value);

    // The fit / 1:1 toggle. currentClipSize is the visible area now; leaving
    // fit mode stores it and shows the picture one to one, entering fit mode
    // fits into the size stored last.
    void fitScreen(QSizeF currentClipSize);

    // "1b1.png" in fit mode (the button offers 1:1), "fit.png" at 1:1.
    QString fitButtonImageName() const { return m_isFitScreen ? QStringLiteral("1b1.png") : QStringLiteral("fit.png"); }

private:
    float m_fScaleFactor = 1.0f;
    float m_fMinScaleFactor = kMinScaleFactor;
    float m_fMaxScaleFactor = kMaxScaleFactor;
    bool m_isFitScreen = true;
    QSizeF m_clipViewSize;
    int m_nOriginalWidth = 0;
    int m_nOriginalHeight = 0;
};

// Where the window's lower controls and the two canvases go at a window width.
namespace KVWindowLayout {

struct Span {
    int x = 0;
    int width = 0;
};

// Rounds halves away from zero.
int roundHalfAway(double v);

// The source and result panes: equal halves with a one-pixel gap, the result
// pane ending at the window's right edge at every width.
struct Panes {
    Span source;
    Span result;
};
Panes panes(int windowWidth);

// The x of the first of four mode buttons of width buttonWidth, spaced by one
// pixel, the row centred in the right half of the window.
int modeRowX(int windowWidth, int buttonWidth);

// A title followed by a slider, centred within a width (x of the title).
int centredGroupX(double areaWidth, double titleWidth, double sliderWidth);

}  // namespace KVWindowLayout

#endif
