// Undo and redo of marks whose snapshot does not restore: nothing may change,
// neither the picture's marks and rectangles nor the undo history, and no fill
// may start. Offscreen, with a scripted engine.
#include "MainWindowController.h"

#include "fake_engine.h"

#include "QPImageDataSource.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <QAction>
#include <QToolButton>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../support/WindowTestSupport.h"

namespace {

using windowtest::settle;
using windowtest::waitUntil;

constexpr int kWidth = 120;
constexpr int kHeight = 90;

// First pass: its end code. A fill: the picture back as the result.
FakeEngine::Behaviour handsThePictureBack()
{
    return [](FakeEngine&, unsigned char* rgba, int rows, int cols, inpaintParameter* p, InpaintProgressCallback cb) {
        if (p->isFirstPass) {
            cb(150, 0, 0, nullptr, p->userData);
            return;
        }
        cb(1, cols, rows, rgba, p->userData);
    };
}

std::vector<unsigned char> bytesOf(const mv::Bitmap& b)
{
    return std::vector<unsigned char>(b.bytes(), b.bytes() + b.byteCount());
}

// The snapshot's header and as many of its packets as make at most pixels
// pixels: it stops on a packet boundary. (A packet is a count byte, then four
// bytes for a run or four a pixel for literal pixels.)
QByteArray wholePacketsUpTo(const QByteArray& snapshot, std::size_t pixels, std::size_t* made)
{
    constexpr int kHeader = 13;  // magic, version, width, height
    const auto* p = reinterpret_cast<const unsigned char*>(snapshot.constData());
    std::size_t pos = kHeader, filled = 0;
    while (pos < std::size_t(snapshot.size())) {
        const unsigned c = p[pos];
        const std::size_t n = c < 128 ? c + 1 : c - 126;
        if (filled + n > pixels)
            break;
        filled += n;
        pos += 1 + (c < 128 ? 4 * n : 4);
    }
    *made = filled;
    return snapshot.left(qsizetype(pos));
}

// How a step's snapshot is broken.
enum class Broken {
    GarbageMask,      // mask data that is no snapshot at all
    TruncatedMask,    // the first half of a real mask snapshot
    MaskOfOtherSize,  // a whole snapshot, of a bitmap one column wider
    MaskTooLong,      // a whole snapshot of empty marks, then one packet more: its header is right
    MaskStopsEarly,   // other marks' snapshot cut after a whole packet before its last row
    GarbageMain,      // a good (empty) mask snapshot, but main data that does not decode
};

struct Case {
    const char* name;
    Broken broken;
    bool onRedo;  // the broken step waits on the redo stack instead of the undo stack
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class UndoFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        engine = std::make_unique<FakeEngine>(handsThePictureBack());
        window = std::make_unique<MainWindowController>(engine->function());
        window->resize(1000, 700);
        window->show();
        QCoreApplication::processEvents();

        QImage picture(kWidth, kHeight, QImage::Format_RGB32);
        picture.fill(qRgb(40, 120, 200));
        const QString path = dir.filePath("picture.png");
        ASSERT_TRUE(picture.save(path));
        ASSERT_TRUE(windowtest::openFile(*window, QUrl::fromLocalFile(path)));
        ASSERT_TRUE(waitUntil([&] { return window->isPreProcessSucceeded(); }));
        ASSERT_TRUE(waitForIdle());
    }

    void TearDown() override { window.reset(); }

    bool waitForIdle() { return windowtest::waitForIdle(*window); }

    // One remove stroke across the picture, then its fill's result.
    void strokeAndFill()
    {
        windowtest::stroke(window->_paintView, {{20, 45}, {60, 45}, {100, 45}});
        ASSERT_TRUE(waitForIdle());
        ASSERT_TRUE(waitUntil([&] { return window->canSave(); }));
    }

    // What the window's own undo steps do: hand the sink a snapshot to restore,
    // with rectangles to set.
    std::function<void()> restoreStep(mv::ImageData main, mv::ImageData mask)
    {
        MainWindowController* w = window.get();
        const mv::Rect frame(0, 0, kWidth, kHeight);
        return [w, main, mask, frame] {
            w->handleUndoWithImageData(main, mask, frame, kStepSelection, true, kStepMaskRect);
        };
    }

    std::function<void()> brokenStep(Broken broken)
    {
        QPImageDataSource& model = *window->dataSource();
        const QByteArray empty = QPImageDataSource::encodeSnapshot(mv::Bitmap(kWidth, kHeight));
        switch (broken) {
        case Broken::GarbageMask:
            return restoreStep(std::nullopt, QByteArray("this is not a snapshot of anything"));
        case Broken::TruncatedMask: {
            const QByteArray whole = *model.copyMaskImageData();
            return restoreStep(std::nullopt, whole.left(whole.size() / 2));
        }
        case Broken::MaskOfOtherSize:
            return restoreStep(std::nullopt, QPImageDataSource::encodeSnapshot(mv::Bitmap(kWidth + 1, kHeight)));
        case Broken::MaskTooLong:
            return restoreStep(std::nullopt, empty + QByteArray("\x80\0\0\0\0", 5));
        case Broken::MaskStopsEarly: {
            // Marks of every kind, so that a partial restore would show.
            mv::Bitmap other(kWidth, kHeight);
            for (std::size_t i = 0; i < other.byteCount(); ++i)
                other.bytes()[i] = static_cast<std::uint8_t>(i * 37 + i / 4);
            std::size_t made = 0;
            const std::size_t lastRow = std::size_t(kWidth) * (kHeight - 1);
            const QByteArray cut = wholePacketsUpTo(QPImageDataSource::encodeSnapshot(other), lastRow, &made);
            EXPECT_GT(made, lastRow - kWidth);  // the rows above the last one are almost all there
            EXPECT_LE(made, lastRow);
            return restoreStep(std::nullopt, cut);
        }
        case Broken::GarbageMain:
            return restoreStep(QByteArray(64, '\x5a'), empty);
        }
        return {};
    }

    // Rectangles a step would set: unlike anything a stroke leaves.
    static constexpr mv::Rect kStepSelection{1, 2, 3, 4};
    static constexpr mv::Rect kStepMaskRect{5, 6, 7, 8};

    QTemporaryDir dir;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<MainWindowController> window;
};

class UndoRestoreFailureTest : public UndoFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(UndoRestoreFailureTest, ChangesNothingAndStartsNoFill)
{
    const Case c = GetParam();
    MainWindowController& w = *window;
    strokeAndFill();
    mv::UndoManager& history = w.undoManager();
    ASSERT_EQ(history.undoCount(), 1u);

    if (c.onRedo) {
        // A step whose undo leaves the broken step to be redone.
        auto broken = brokenStep(c.broken);
        history.registerUndo([&history, broken] { history.registerUndo(broken); });
        ASSERT_TRUE(history.undo());
        ASSERT_EQ(history.redoCount(), 1u);
    } else {
        history.registerUndo(brokenStep(c.broken));
    }

    QPImageDataSource& model = *w.dataSource();
    const std::vector<unsigned char> mask = bytesOf(model.maskImage());
    const std::vector<unsigned char> main = bytesOf(model.mainImage());
    ASSERT_NE(mask, bytesOf(mv::Bitmap(kWidth, kHeight))) << "the stroke left no marks";
    const mv::Rect selection = model.selectionRect();
    const mv::Rect maskRect = model.maskRect();
    const std::size_t undoCount = history.undoCount();
    const std::size_t redoCount = history.redoCount();
    const bool undoEnabled = w.m_btnUndo->isEnabled();
    const bool redoEnabled = w.m_btnRedo->isEnabled();
    const std::size_t engineCalls = engine->callCount();
    const auto result = w.resultImages().back();

    if (c.onRedo)
        w.redo();
    else
        w.undo();
    settle();

    EXPECT_EQ(bytesOf(model.maskImage()), mask);
    EXPECT_EQ(bytesOf(model.mainImage()), main);
    EXPECT_EQ(model.selectionRect(), selection);
    EXPECT_EQ(model.maskRect(), maskRect);
    EXPECT_EQ(history.undoCount(), undoCount);
    EXPECT_EQ(history.redoCount(), redoCount);
    EXPECT_EQ(history.canUndo(), undoCount > 0);
    EXPECT_EQ(history.canRedo(), redoCount > 0);
    EXPECT_EQ(w.m_btnUndo->isEnabled(), undoEnabled);
    EXPECT_EQ(w.m_btnRedo->isEnabled(), redoEnabled);
    EXPECT_EQ(w.m_undoMenuItem->isEnabled(), undoEnabled);
    EXPECT_EQ(w.m_redoMenuItem->isEnabled(), redoEnabled);
    // No fill: nothing queued or sent to the engine, and the kept result stays.
    EXPECT_TRUE(w.requests().empty());
    EXPECT_EQ(engine->callCount(), engineCalls);
    ASSERT_EQ(w.resultImages().size(), 1u);
    EXPECT_EQ(w.resultImages().back(), result);
    EXPECT_TRUE(w.canSave());
}

INSTANTIATE_TEST_SUITE_P(
    Snapshots, UndoRestoreFailureTest,
    ::testing::Values(Case{"GarbageMaskOnUndo", Broken::GarbageMask, false},
                      Case{"TruncatedMaskOnUndo", Broken::TruncatedMask, false},
                      Case{"MaskOfOtherSizeOnUndo", Broken::MaskOfOtherSize, false},
                      Case{"MaskTooLongOnUndo", Broken::MaskTooLong, false},
                      Case{"MaskStopsEarlyOnUndo", Broken::MaskStopsEarly, false},
                      Case{"GarbageMainOnUndo", Broken::GarbageMain, false},
                      Case{"GarbageMaskOnRedo", Broken::GarbageMask, true},
                      Case{"MaskOfOtherSizeOnRedo", Broken::MaskOfOtherSize, true},
                      Case{"MaskTooLongOnRedo", Broken::MaskTooLong, true},
                      Case{"MaskStopsEarlyOnRedo", Broken::MaskStopsEarly, true},
                      Case{"GarbageMainOnRedo", Broken::GarbageMain, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The same kind of step with a good snapshot does restore: the marks, the
// rectangles, the history and a new fill all move.
TEST_F(UndoFixture, AGoodSnapshotInTheSameStepRestoresAndReRuns)
{
    MainWindowController& w = *window;
    strokeAndFill();
    mv::UndoManager& history = w.undoManager();
    history.registerUndo(restoreStep(std::nullopt, QPImageDataSource::encodeSnapshot(mv::Bitmap(kWidth, kHeight))));
    ASSERT_EQ(history.undoCount(), 2u);
    const std::size_t engineCalls = engine->callCount();

    w.undo();
    EXPECT_EQ(bytesOf(w.dataSource()->maskImage()), bytesOf(mv::Bitmap(kWidth, kHeight)));
    EXPECT_EQ(w.dataSource()->selectionRect(), kStepSelection);
    EXPECT_EQ(w.dataSource()->maskRect(), kStepMaskRect);
    EXPECT_EQ(history.undoCount(), 1u);
    EXPECT_EQ(history.redoCount(), 1u);
    EXPECT_TRUE(w.m_btnRedo->isEnabled());
    EXPECT_TRUE(w.resultImages().empty());
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(engine->callCount(), engineCalls + 1);
}

}  // namespace
