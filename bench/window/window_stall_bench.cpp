// How long the main thread of the real window stalls while it opens a large
// picture, analyses it, fills a stroke and undoes it, with the real engine.
//
// A probe timer fires every few milliseconds on the main thread; every gap
// between two firings longer than its interval is time the event loop could
// not serve the user (no repaint, no click). The longest gap of each phase is
// reported, with the time from the end of the stroke to the first result on
// screen, the work of a zoom click during the fill (a click waits at worst
// the longest stall, then this) and the work of the undo click after it.
//
//   window_stall_bench [--runs 3] [--size 4000x3000] [--size 6000x4000] [IMAGE]
#include "MainWindowController.h"

#include "QPImageDataSource.h"
#include "QPPaintView.h"

#include <QToolButton>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

enum Phase { Open, Analysis, Stroke, Fill, Undo, PhaseCount };
const char* const kPhaseNames[PhaseCount] = {"open", "analysis", "stroke drawing", "fill", "undo"};

constexpr int kProbeIntervalMs = 2;

// Records, per phase, the longest time the main thread went without serving the probe timer.
class StallProbe {
public:
    // Only wires the timer; nothing is measured before start(). The precise timer type matters
    // because Qt's default coarse timers may drift by a few percent. The lambda holds this, so the
    // probe has to stay at one address.
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kProbeIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
    }

    // Clears every phase, so one probe can serve several runs. The clock starts before m_last is
    // read from it, and the timer comes last so that its first firing has a valid reference.
    void start(Phase phase)
    {
        m_worst.fill(0);
        m_phase = phase;
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_timer.start();
    }

    // Closes the current phase at this moment (a stall that ends here belongs to it).
    void switchTo(Phase phase)
    {
        sample();
        m_phase = phase;
    }

    // The last sample catches a stall that is still running, which no timer firing has recorded
    // yet.
    void stop()
    {
        sample();
        m_timer.stop();
    }

    double worstMs(Phase phase) const { return m_worst[phase] / 1e6; }

private:
    // Called by the timer and also directly at phase changes, always on the thread that runs the
    // event loop.
    void sample()
    {
        const qint64 now = m_clock.nsecsElapsed();
        // The planned interval is taken off: firings 52 ms apart count as a 50 ms stall. An early
        // call gives a negative gap, which the maximum drops because m_worst starts at 0.
        const qint64 gap = now - m_last - qint64(kProbeIntervalMs) * 1000000;
        m_worst[m_phase] = std::max(m_worst[m_phase], gap);
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    Phase m_phase = Open;
    std::array<qint64, PhaseCount> m_worst{};
};

// Serves the event loop until done() holds (checked every millisecond); false after timeoutMs.
bool serveUntil(const std::function<bool()>& done, int timeoutMs)
{
    // A condition that already holds returns at once, without processing any event.
    if (done())
        return true;
    // A nested loop keeps timers, repaints and queued calls running while waiting. done() runs
    // inside it on the main thread, so slow work in done() delays the stall probe as well.
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    // quit() ends the loop with 0 and the timeout with 1, which is how the return value tells them
    // apart. With the loop as context object, a shot still pending is dropped once the loop is
    // destroyed.
    QTimer::singleShot(timeoutMs, &loop, [&] { loop.exit(1); });
    check.start(1);
    return loop.exec() == 0;
}

// A photo-like picture: sky, hills, buildings with windows, trees, grain.
cv::Mat syntheticPhoto(int width, int height)
{
    cv::Mat image(height, width, CV_8UC3);
    // Channels are in OpenCV's BGR order, so sky has its largest value in blue. The horizon lies
    // at 55% of the height, row 1650 of 3000.
    const int horizon = height * 11 / 20;
    for (int y = 0; y < height; ++y) {
        const double t = double(y) / height;
        const cv::Vec3b sky(uchar(235 - 60 * t), uchar(200 - 50 * t), uchar(150 - 40 * t));
        const cv::Vec3b field(uchar(60 + 30 * t), uchar(120 + 40 * t), uchar(70 + 20 * t));
        image.row(y).setTo(y < horizon ? sky : field);
    }
    // The fixed seed gives the same picture for a given size on every start, which keeps timings
    // comparable. Adding or moving a draw changes everything drawn after it.
    cv::RNG rng(7);
    const int unit = std::max(4, width / 120);
    for (int i = 0; i < 14; ++i) {  // buildings
        const int x = int(rng.uniform(0, width)), w = unit * int(rng.uniform(4, 10));
        const int h = unit * int(rng.uniform(5, 16));
        const cv::Scalar wall(rng.uniform(90, 200), rng.uniform(90, 200), rng.uniform(90, 200));
        cv::rectangle(image, cv::Rect(x, horizon - h, w, h), wall, cv::FILLED);
        // Windows are one unit wide with one unit between them, and only those that fit wholly
        // above the horizon and inside the wall are drawn.
        for (int wy = horizon - h + unit; wy + unit < horizon; wy += 2 * unit)
            for (int wx = x + unit / 2; wx + unit < x + w; wx += 2 * unit)
                cv::rectangle(image, cv::Rect(wx, wy, unit, unit), cv::Scalar(60, 50, 40), cv::FILLED);
    }
    for (int i = 0; i < 40; ++i) {  // trees
        const cv::Point c(int(rng.uniform(0, width)), horizon + int(rng.uniform(-unit, 6 * unit)));
        cv::circle(image, c, int(rng.uniform(unit, 3 * unit)), cv::Scalar(30, 90 + rng.uniform(0, 40), 40),
                   cv::FILLED, cv::LINE_AA);
    }
    // runOnce() aims its stroke at this disc. At 4000x3000 the centre is (2000, 2100) and the
    // radius 214, so it spans x 1786 to 2214, and the stroke runs from 1800 to 2200. Change both
    // together.
    cv::circle(image, cv::Point(width / 2, height * 7 / 10), height / 14, cv::Scalar(30, 30, 200), cv::FILLED);
    // Grain is signed, so it is added in 16 bits: an 8-bit matrix would cut its negative half to 0
    // and only brighten the picture. The conversion back saturates to 0..255.
    cv::Mat grain(image.size(), CV_16SC3);
    cv::randn(grain, 0, 6);
    cv::Mat noisy;
    image.convertTo(noisy, CV_16SC3);
    noisy += grain;
    noisy.convertTo(image, CV_8UC3);
    return image;
}

struct RunFigures {
    std::array<double, PhaseCount> worstStallMs{};
    double openMs = 0;
    double analysisMs = 0;
    double firstResultMs = 0;
    double fillMs = 0;
    double zoomMs = 0;
    double undoMs = 0;
    int results = 0;
    bool ok = false;
};

// Takes a point in picture pixels and scales it to view coordinates with the current zoom.
// sendEvent() delivers synchronously, so the view's handler has finished on return and its cost
// falls into the phase being probed. buttons is the state after the event, hence none for a
// release.
void sendMouse(QPPaintView* view, QEvent::Type type, QPointF canvasPoint, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    const QPointF p = canvasPoint * view->scaleFactor();
    QMouseEvent event(type, p, view->mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

RunFigures runOnce(MainWindowController& window, const QString& path, int width, int height)
{
    RunFigures figures;
    StallProbe probe;
    QElapsedTimer clock;

    // Open from inside the event loop, as the open panel or a drop does.
    bool openReturned = false;
    probe.start(Open);
    clock.start();
    QTimer::singleShot(0, &window, [&] {
        window.openFileWithURL(QUrl::fromLocalFile(path));
        openReturned = true;
    });
    if (!serveUntil([&] { return openReturned && !window.isOpening() && window.dataSource() != nullptr; }, 120000)) {
        std::fprintf(stderr, "the picture did not open\n");
        return figures;
    }
    probe.switchTo(Analysis);
    figures.openMs = clock.nsecsElapsed() / 1e6;
    if (!serveUntil([&] { return window.isPreProcessSucceeded() && window.requests().empty(); }, 300000)) {
        std::fprintf(stderr, "the analysis did not end\n");
        return figures;
    }
    figures.analysisMs = clock.nsecsElapsed() / 1e6 - figures.openMs;

    // A stroke over the red disc in the middle of the lower half, one event every 10 ms.
    probe.switchTo(Stroke);
    QPPaintView* view = window._paintView;
    const int steps = 40;
    const QPointF from(width * 0.45, height * 0.70), to(width * 0.55, height * 0.70);
    sendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i) {
        QElapsedTimer pause;
        pause.start();
        serveUntil([&] { return pause.elapsed() >= 10; }, 1000);
        sendMouse(view, QEvent::MouseMove, from + (to - from) * (double(i) / steps), Qt::NoButton, Qt::LeftButton);
    }
    const int handOversBefore = window.resultHandOvers();
    probe.switchTo(Fill);
    clock.restart();
    sendMouse(view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    bool sawFirst = false;
    const bool ended = serveUntil(
        [&] {
            if (!sawFirst && window.resultHandOvers() > handOversBefore) {
                sawFirst = true;
                figures.firstResultMs = clock.nsecsElapsed() / 1e6;
                // A zoom click while the fill goes on: its own work, until the window has redrawn.
                QElapsedTimer zoom;
                zoom.start();
                window.m_btnZoomIn->click();
                window.repaint();
                figures.zoomMs = zoom.nsecsElapsed() / 1e6;
            }
            return window.requests().empty() && window.engineWorker().isIdle();
        },
        600000);
    figures.fillMs = clock.nsecsElapsed() / 1e6;
    figures.results = window.resultHandOvers() - handOversBefore;
    if (!ended || !sawFirst) {
        probe.stop();
        std::fprintf(stderr, "the fill did not deliver a result\n");
        return figures;
    }

    // Undo the stroke: the click's own work on the main thread (the snapshot
    // restored, the marks re-read), then whatever the re-run does until idle.
    probe.switchTo(Undo);
    if (!window.m_btnUndo->isEnabled()) {
        probe.stop();
        std::fprintf(stderr, "the stroke left nothing to undo\n");
        return figures;
    }
    QElapsedTimer undo;
    undo.start();
    window.m_btnUndo->click();
    figures.undoMs = undo.nsecsElapsed() / 1e6;
    const bool undone = serveUntil([&] { return window.requests().empty() && window.engineWorker().isIdle(); }, 600000);
    probe.stop();
    for (int p = 0; p < PhaseCount; ++p)
        figures.worstStallMs[p] = probe.worstMs(Phase(p));
    figures.ok = undone && window.m_btnRedo->isEnabled();
    if (!figures.ok)
        std::fprintf(stderr, "the undo did not end\n");
    return figures;
}

// Takes a copy because it sorts. An even count averages the middle two, so 1, 3, 5, 9 gives 4; an
// empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// values must not be empty, as the minimum and maximum are dereferenced; main() skips pictures
// without a successful run.
void printFigure(const char* name, const std::vector<double>& values)
{
    std::printf("  %-34s %8.0f ms  [%.0f .. %.0f]\n", name, median(values),
                *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
}

int usage()
{
    std::fprintf(stderr, "usage: window_stall_bench [--runs N] [--size WxH]... [IMAGE]\n"
                         "  default: synthetic JPEG photos of 4000x3000 and 6000x4000\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    int runs = 3;
    std::vector<cv::Size> sizes;
    QString image;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--size" && i + 1 < argc) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0)
                return usage();
            sizes.emplace_back(w, h);
        } else if (!a.empty() && a[0] != '-' && image.isEmpty()) {
            image = QString::fromLocal8Bit(argv[i]);
        } else {
            return usage();
        }
    }
    if (sizes.empty())
        sizes = {cv::Size(4000, 3000), cv::Size(6000, 4000)};

    QTemporaryDir dir;
    std::vector<std::pair<QString, cv::Size>> pictures;
    if (!image.isEmpty()) {
        const cv::Mat decoded = cv::imread(image.toStdString());
        if (decoded.empty()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(image));
            return 1;
        }
        pictures.emplace_back(image, decoded.size());
    } else {
        for (const cv::Size& size : sizes) {
            const QString path = dir.filePath(QString("photo-%1x%2.jpg").arg(size.width).arg(size.height));
            cv::imwrite(path.toStdString(), syntheticPhoto(size.width, size.height), {cv::IMWRITE_JPEG_QUALITY, 92});
            pictures.emplace_back(path, size);
        }
    }

    MainWindowController window;
    window.resize(1280, 800);
    window.show();
    serveUntil([] { return false; }, 300);

    int failures = 0;
    for (const auto& [path, size] : pictures) {
        std::printf("%dx%d (%.1f MP), %d runs: median [min .. max]\n", size.width, size.height,
                    size.area() / 1e6, runs);
        std::vector<std::vector<double>> stalls(PhaseCount);
        std::vector<double> open, analysis, first, fill, zoom, undo, results;
        for (int r = 0; r < runs; ++r) {
            const RunFigures f = runOnce(window, path, size.width, size.height);
            if (!f.ok) {
                ++failures;
                continue;
            }
            for (int p = 0; p < PhaseCount; ++p)
                stalls[p].push_back(f.worstStallMs[p]);
            open.push_back(f.openMs);
            analysis.push_back(f.analysisMs);
            first.push_back(f.firstResultMs);
            fill.push_back(f.fillMs);
            zoom.push_back(f.zoomMs);
            undo.push_back(f.undoMs);
            results.push_back(f.results);
            std::fprintf(stderr,
                         "  run %d: stalls open %.0f, analysis %.0f, stroke %.0f, fill %.0f, undo %.0f ms; first result "
                         "%.0f ms; undo click %.0f ms\n",
                         r + 1, f.worstStallMs[Open], f.worstStallMs[Analysis], f.worstStallMs[Stroke],
                         f.worstStallMs[Fill], f.worstStallMs[Undo], f.firstResultMs, f.undoMs);
        }
        if (open.empty())
            continue;
        for (int p = 0; p < PhaseCount; ++p)
            printFigure((std::string("longest stall, ") + kPhaseNames[p]).c_str(), stalls[p]);
        printFigure("open to picture shown", open);
        printFigure("analysis", analysis);
        printFigure("stroke to first result shown", first);
        printFigure("stroke to end of fill", fill);
        printFigure("zoom click, its own redraw", zoom);
        printFigure("undo click, its own work", undo);
        std::printf("  %-34s %8.0f\n", "results handed over", median(results));
    }
    window.shutdownProcessing();
    return failures == 0 ? 0 : 1;
}
