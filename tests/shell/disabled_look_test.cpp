// Disabled image buttons must look disabled: rendered as the user sees them,
// a disabled button stands out clearly less from its background than the same
// button enabled, yet still shows its image.
#include <gtest/gtest.h>

#include "../app/fake_engine.h"

#include "HelpWindow.h"
#include "MainWindowController.h"

#include <QAbstractButton>
#include <QImage>
#include <QPixmap>
#include <QSettings>
#include <QToolButton>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../support/WindowTestSupport.h"

namespace {

struct Look {
    double background = 0;  // luminance of the button's corner: what it stands on
    double contrast = 0;    // mean distance of every pixel's luminance from that background
    double peak = 0;        // the brightest pixel's luminance
};

double luminance(QRgb p)
{
    return 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
}

Look lookOf(QWidget* widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    Look look;
    look.background = luminance(image.pixel(0, 0));
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double l = luminance(image.pixel(x, y));
            sum += std::abs(l - look.background);
            look.peak = std::max(look.peak, l);
        }
    look.contrast = sum / (double(image.width()) * image.height());
    return look;
}

// Renders the button enabled and disabled (its state is put back afterwards).
std::pair<Look, Look> enabledAndDisabled(QWidget* button)
{
    const bool was = button->isEnabled();
    button->setEnabled(true);
    const Look on = lookOf(button);
    button->setEnabled(false);
    const Look off = lookOf(button);
    button->setEnabled(was);
    return {on, off};
}

void expectLooksDisabled(QWidget* button, const std::string& what)
{
    SCOPED_TRACE(what);
    const auto [on, off] = enabledAndDisabled(button);
    ASSERT_GT(on.contrast, 2.0) << "the enabled button shows nothing";
    // Clearly less contrast against the same background, and no brighter.
    EXPECT_NEAR(off.background, on.background, 2.0);
    EXPECT_LT(off.contrast, 0.6 * on.contrast) << "enabled " << on.contrast << ", disabled " << off.contrast;
    EXPECT_LT(off.peak, on.peak - 20) << "enabled peak " << on.peak << ", disabled peak " << off.peak;
    // Still recognisable: the image is dimmed, not gone.
    EXPECT_GT(off.contrast, 0.15 * on.contrast);
}

class DisabledLookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings settings;
        settings.setValue("hideHelpWindow", true);
        engine = std::make_unique<FakeEngine>([](FakeEngine&, unsigned char*, int, int, inpaintParameter*,
                                                 InpaintProgressCallback) {});
        window = std::make_unique<MainWindowController>(engine->function());
        window->resize(1280, 800);
        window->show();
        windowtest::settle(20);
    }
    void TearDown() override
    {
        window.reset();
        QSettings().clear();
    }

    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<MainWindowController> window;
};

// Every image button of the window, in each of its looks (selected ones too).
TEST_F(DisabledLookTest, EveryImageButtonOfTheWindowLooksDisabledWhenDisabled)
{
    MainWindowController& w = *window;
    const std::vector<std::pair<QToolButton*, std::vector<const char*>>> buttons = {
        {w.m_btnSave, {"save.png"}},
        {w.m_btnClear, {"clear.png"}},
        {w.m_btnUndo, {"undo.png"}},
        {w.m_btnRedo, {"redo.png"}},
        {w.m_btnOpen, {"open.png"}},
        {w.m_btnRedBrush, {"brush.png", "brush_.png"}},
        {w.m_btnProtectedBrush, {"protect.png", "protect_.png"}},
        {w.m_btnEraser, {"erase.png", "erase_.png"}},
        {w.m_btnZoomOut, {"zoomOut.png"}},
        {w.m_btnZoomIn, {"zoomIn.png"}},
        {w.m_btnFitScreen, {"1b1.png", "fit.png"}},
        {w.m_pAutoModeButton, {"autoMode.png", "autoMode_.png"}},
        {w.m_pHorizontalModeButton, {"horMode.png", "horMode_.png"}},
        {w.m_pVertivalModeButton, {"verMode.png", "verMode_.png"}},
        {w.m_pSkewModeButton, {"skewMode.png", "skewMode_.png"}},
    };
    for (const auto& [button, images] : buttons) {
        const QString kept = MainWindowController::buttonImageName(button);
        button->show();  // the zoom controls wait for a picture
        ASSERT_GT(button->width(), 0) << button->objectName().toStdString();
        for (const char* image : images) {
            MainWindowController::setButtonImage(button, image);
            expectLooksDisabled(button, button->objectName().toStdString() + " showing " + image);
        }
        MainWindowController::setButtonImage(button, kept);
    }
}

// The buttons the window switches off itself: before a picture, Save, Clear,
// Undo, Redo and the brushes are off, and each stands out less than it does
// once it is switched on.
TEST_F(DisabledLookTest, ButtonsSwitchedOffBeforeAPictureLookOff)
{
    MainWindowController& w = *window;
    for (QToolButton* button : {w.m_btnSave, w.m_btnClear, w.m_btnUndo, w.m_btnRedo, w.m_btnRedBrush,
                                w.m_btnProtectedBrush, w.m_btnEraser}) {
        SCOPED_TRACE(button->objectName().toStdString());
        ASSERT_FALSE(button->isEnabled());
        const Look off = lookOf(button);
        button->setEnabled(true);
        const Look on = lookOf(button);
        button->setEnabled(false);
        EXPECT_LT(off.contrast, 0.6 * on.contrast);
    }
}

TEST_F(DisabledLookTest, TheTutorialsCloseButtonLooksDisabledWhenDisabled)
{
    HelpWindow help(QRect(100, 100, 800, 600));
    help.show();
    windowtest::settle(20);
    QAbstractButton* close = help.closeButton();
    ASSERT_NE(close, nullptr);
    expectLooksDisabled(close, "Close");
}

}  // namespace
