#include "MainWindowController.h"

#include "HelpWindow.h"
#include "KVDropTarget.h"
#include "KVEngineMask.h"
#include "KVImages.h"
#include "KVProgressWindow.h"
#include "KVQuitAlert.h"
#include "KVSavePanel.h"
#include "KVSpinningIndicator.h"
#include "MyBackgroundView.h"
#include "MyRoundBackgroundView.h"
#include "MyScrollers.h"
#include "MySegmentedCell.h"
#include "MyTitleView.h"

#include "ImageFile.h"
#include "ImageWriter.h"
#include "KVToolboxController.h"
#include "QPImageDataSource.h"
#include "QPImageTools.h"
#include "QPSavePanelAccessoryViewController.h"
#include "QPScrollViews.h"
#include "QPToolbox.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QResizeEvent>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace {

// A QIcon cannot tell which file it came from, so setButtonImage stores the image name under this
// dynamic property and buttonImageName reads it back.
const char* const kImageNameProperty = "morvaneImageName";

const QColor kWindowBackground(35, 35, 35);
const QColor kPanelBackground(45, 45, 45);
const QColor kSelectedTitle(59, 153, 252);

// The lower controls: a row of mode segments, then the "Angle:" group and
// its end labels.
constexpr int kModeButtonWidth = 110;
constexpr int kModeRowHeight = 30;
constexpr int kBottomBarHeight = 88;
// The rows fit the 88 pixel bar from top to bottom: modes at 8 to 38, angle slider at 46 to 68,
// its end labels at 68 to 82. A change to one height has to be carried through the others and
// through windowDidResize, which uses 22 and 14 as the last two heights.
constexpr int kModeRowY = 8;
constexpr int kAngleRowY = 46;
constexpr int kAngleLabelsY = 68;
constexpr int kModeIconInset = 34;  // the segment's label starts right of the button's icon

// The parent owns the button. The image goes through setButtonImage, so the name property is set
// from the start; without a title the button keeps Qt's icon-only style.
QToolButton* makeButton(QWidget* parent, const char* name, const QString& image, const QString& title = {})
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setIconSize(QSize(28, 28));
    if (!title.isEmpty()) {
        button->setText(title);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    MainWindowController::setButtonImage(button, image);
    return button;
}

// A direction-mode button over its segment: it shows only its image, at
// its left end (the segment draws the title), and a light veil on hover.
class ModeButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    // The base class is not called, so the button's own text and frame stay unpainted and the
    // segment underneath shows through.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (underMouse() || isDown())
            p.fillRect(rect(), QColor(255, 255, 255, isDown() ? 48 : 24));
        // In the 30 pixel high row the icon gets a top margin of (30 - 24) / 2 = 3. With 6 pixels
        // on the left it ends at x = 30, four pixels short of kModeIconInset, where the segment's
        // label may begin.
        const QSize side(24, 24);
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        icon().paint(&p, QRect(QPoint(6, (height() - side.height()) / 2), side), Qt::AlignCenter, mode);
    }
};

QToolButton* makeModeButton(QWidget* parent, const char* name, const QString& image, const QString& title)
{
    auto* button = new ModeButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(title);
    button->setFixedSize(kModeButtonWidth, kModeRowHeight);
    // With this attribute Qt repaints the button when the pointer enters or leaves; the veil in
    // paintEvent depends on that repaint.
    button->setAttribute(Qt::WA_Hover, true);
    MainWindowController::setButtonImage(button, image);
    return button;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text = {})
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// The range has to be set before the value, because QSlider clamps a value to the range it has at
// that moment. The zoom slider's 100 would become 99 under Qt's default range of 0 to 99. The
// fixed width also matters: windowDidResize reads it to place the sliders of the lower bar.
QSlider* makeSlider(QWidget* parent, const char* name, int min, int max, int value)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::fromLatin1(name));
    slider->setRange(min, max);
    slider->setValue(value);
    slider->setFixedWidth(140);
    return slider;
}

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet("color: rgb(70, 70, 70);");
    return line;
}

}  // namespace

MainWindowController::MainWindowController(KVEngineFunction engine, QWidget* parent, KVImageLoader::Reader reader)
    : QMainWindow(parent),
      m_toolBoxController(KVToolboxController::sharedToolboxController()),
      m_imageLoader(std::move(reader))
{
    // Tool settings, colours and zoom bounds come first: the window's set-up uses them.
    m_toolBoxController.initData();
    m_pMaskColor = mv::kRemoveMarkColor;
    m_pProtectedMaskColor = mv::kProtectMarkColor;
    m_toolBoxController.setForegroundColor(m_pMaskColor);
    m_fMaxScaleFactor = 4.0f;
    m_fMinScaleFactor = 0.05f;
    m_fScaleFactor = 1.0f;
    m_isFitScreen = true;

    // An empty function selects the real engine; a caller that passes its own, such as a test with
    // a fake, replaces it for the life of the window.
    if (!engine)
        engine = &inpaintWithShiftMapAlgorithm;
    // The worker only queues events; they are handled here on the main thread.
    // Results wait in the hand-over, the newest replacing an older one, and
    // the main thread is told once per waiting result.
    m_worker = std::make_unique<KVEngineWorker>(std::move(engine), [this](KVEngineEvent&& e) {
        // This lambda runs on the worker thread, so it touches no widget. A result's bitmap is
        // moved into the hand-over, and a call is queued only when post reports that one is
        // needed; several quick results can thus be served by a single takeWaitingResult.
        if (e.kind == KVEngineEvent::Kind::Result) {
            if (m_resultHandOver.post({e.requestId, e.generation, std::move(e.bitmap), e.changed}))
                QMetaObject::invokeMethod(this, [this] { takeWaitingResult(); }, Qt::QueuedConnection);
            return;
        }
        // The event moves into shared storage so that the queued functor carries only a pointer
        // and not the event's strings and bitmap. With this window as context object, Qt discards
        // calls still queued when the window is destroyed.
        auto event = std::make_shared<KVEngineEvent>(std::move(e));
        QMetaObject::invokeMethod(this, [this, event] { handleEngineEvent(*event); }, Qt::QueuedConnection);
    }, &m_resultHandOver);

    m_undoManager.setLevelsOfUndo(10);
    // From here on a change of the undo stack calls updateUndoControls, possibly before the
    // buttons and menu items exist; that method tests each of them for null.
    m_undoObservation = m_undoManager.changed.connect([this] { updateUndoControls(); });

    // The order is fixed: buildMenus adds to the window's menu bar, and awakeFromNib uses the
    // widgets and menu items the two calls before it have made.
    buildWindow();
    buildMenus();
    awakeFromNib();
}

MainWindowController::~MainWindowController()
{
    // The worker thread has to be joined first: its sink captures this window, and it takes
    // bitmaps from m_resultHandOver, which must outlive it.
    shutdownProcessing();
    // The canvases hold no model past this point.
    if (_paintView)
        _paintView->preparePaintView(nullptr, nullptr);
    if (m_pResultPaintView)
        m_pResultPaintView->preparePaintView(nullptr, nullptr);
}

// Runs from closeEvent and once more from the destructor, so each step has to bear being repeated.
// Clearing the list does not destroy a request that is still running, because the worker shares
// its ownership; the cancel flag set beforehand is what tells that run to stop.
void MainWindowController::shutdownProcessing()
{
    m_imageLoader.shutdown();
    for (const auto& request : m_threadArray)
        request->cancel();
    m_threadArray.clear();
    if (m_worker)
        m_worker->shutdown();
}

// The entries are lower case and have no dot; selectFile builds its dialog filter from them and
// adds the upper-case forms itself.
QStringList MainWindowController::acceptedExtensions()
{
    return {"png", "bmp", "jpg", "jpeg", "jpe", "pbm", "pgm", "ppm", "tiff", "tif", "exr", "jp2"};
}

// A null button, or one whose image was not set through setButtonImage, gives an empty string.
QString MainWindowController::buttonImageName(const QToolButton* button)
{
    return button ? button->property(kImageNameProperty).toString() : QString();
}

void MainWindowController::setButtonImage(QToolButton* button, const QString& name)
{
    if (!button)
        return;
    // Property and icon change together here, so the name read back matches what is on screen.
    // Code that called setIcon directly would break that.
    button->setProperty(kImageNameProperty, name);
    button->setIcon(KVImages::icon(name));
}

// ---------------------------------------------------------------------------
// Window set-up

void MainWindowController::buildWindow()
{
    setObjectName("MainWindow");
    setWindowTitle("Morvane");
    setAcceptDrops(true);
    resize(1280, 800);

    auto* central = new QWidget(this);
    central->setObjectName("contentView");
    setCentralWidget(central);
    auto* root = new QVBoxLayout(central);
    // The panes and the lower controls span the whole width; the top rows
    // keep a margin of their own.
    root->setContentsMargins(0, 8, 0, 0);
    root->setSpacing(8);

    // Top bar: file, marks, brush size, undo and redo, zoom, activity.
    auto* topBar = new QWidget(central);
    topBar->setObjectName("topBar");
    auto* top = new QHBoxLayout(topBar);
    top->setContentsMargins(10, 0, 10, 0);
    top->setSpacing(4);
    m_btnOpen = makeButton(topBar, "m_btnOpen", "open.png");
    m_btnSave = makeButton(topBar, "m_btnSave", "save.png");
    m_btnRedBrush = makeButton(topBar, "m_btnRedBrush", "brush.png");
    m_btnProtectedBrush = makeButton(topBar, "m_btnProtectedBrush", "protect.png");
    m_btnGreenBrush = makeButton(topBar, "m_btnGreenBrush", "protect.png");
    m_btnGreenBrush->hide();  // only enabled and disabled with the others
    m_btnEraser = makeButton(topBar, "m_btnEraser", "erase.png");
    m_btnClear = makeButton(topBar, "m_btnClear", "clear.png");
    m_labelBrushSize = makeLabel(topBar, "m_labelBrushSize", "Brush size:");
    m_sliderBrushSize = makeSlider(topBar, "m_sliderBrushSize", kBrushSizeMin, kBrushSizeMax, 10);
    m_labelBrushSizeValue = makeLabel(topBar, "m_labelBrushSizeValue", "10");
    m_labelBrushSizeValue->setMinimumWidth(28);
    m_btnUndo = makeButton(topBar, "m_btnUndo", "undo.png");
    m_btnRedo = makeButton(topBar, "m_btnRedo", "redo.png");
    m_btnZoomOut = makeButton(topBar, "m_btnZoomOut", "zoomOut.png");
    m_sliderZoom = makeSlider(topBar, "m_sliderZoom", 5, 400, 100);
    m_btnZoomIn = makeButton(topBar, "m_btnZoomIn", "zoomIn.png");
    m_btnFitScreen = makeButton(topBar, "m_btnFitScreen", "1b1.png");
    m_inpaintProgressIndicator = new KVSpinningIndicator(topBar);
    m_pProcessStateInfo = makeLabel(topBar, "m_pProcessStateInfo");

    top->addWidget(m_btnOpen);
    top->addWidget(m_btnSave);
    top->addWidget(separator(topBar));
    top->addWidget(m_btnRedBrush);
    top->addWidget(m_btnProtectedBrush);
    top->addWidget(m_btnGreenBrush);
    top->addWidget(m_btnEraser);
    top->addWidget(m_btnClear);
    top->addSpacing(8);
    top->addWidget(m_labelBrushSize);
    top->addWidget(m_sliderBrushSize);
    top->addWidget(m_labelBrushSizeValue);
    top->addWidget(separator(topBar));
    top->addWidget(m_btnUndo);
    top->addWidget(m_btnRedo);
    top->addStretch(1);
    top->addWidget(m_pProcessStateInfo);
    top->addWidget(m_inpaintProgressIndicator);
    top->addSpacing(8);
    top->addWidget(m_btnZoomOut);
    top->addWidget(m_sliderZoom);
    top->addWidget(m_btnZoomIn);
    top->addWidget(m_btnFitScreen);
    root->addWidget(topBar);

    // File name and status.
    auto* infoRow = new QHBoxLayout();
    infoRow->setContentsMargins(10, 0, 10, 0);
    m_pImageInfoTitle = makeLabel(central, "m_pImageInfoTitle");
    _statusInfo = makeLabel(central, "_statusInfo");
    infoRow->addWidget(m_pImageInfoTitle, 1);
    infoRow->addWidget(_statusInfo);
    root->addLayout(infoRow);

    // The two canvases side by side, equal halves with a one-pixel gap
    // (placed by windowDidResize); the drop view covers the source side
    // until a picture is open.
    m_panesView = new QWidget(central);
    m_panesView->setObjectName("m_panesView");

    auto* sourcePanel = new MyBackgroundView(m_panesView);
    sourcePanel->setM_backgroundPatternColor(QBrush(kWindowBackground));
    m_orignialBackgroundView = sourcePanel;
    m_orignialBackgroundView->setObjectName("m_orignialBackgroundView");
    auto* sourceGrid = new QGridLayout(m_orignialBackgroundView);
    sourceGrid->setContentsMargins(0, 0, 0, 0);
    _scrollViewOriginal = new QPScalingScrollView(m_orignialBackgroundView);
    _scrollViewOriginal->setObjectName("_scrollViewOriginal");
    _paintView = new QPPaintView();
    _paintView->setObjectName("_paintView");
    m_dragDropView = new UZDragDropView(m_orignialBackgroundView);
    sourceGrid->addWidget(_scrollViewOriginal, 0, 0);
    sourceGrid->addWidget(m_dragDropView, 0, 0);

    auto* resultPanel = new MyRoundBackgroundView(m_panesView);
    resultPanel->setM_backgroundPatternColor(QBrush(kWindowBackground));
    resultPanel->setDelegate(this);
    m_resultBackgroundView = resultPanel;
    m_resultBackgroundView->setObjectName("m_resultBackgroundView");
    auto* resultBox = new QVBoxLayout(m_resultBackgroundView);
    resultBox->setContentsMargins(0, 0, 0, 0);
    m_pResultScrollView = new QPScalingScrollView(m_resultBackgroundView);
    m_pResultScrollView->setObjectName("m_pResultScrollView");
    m_pResultPaintView = new QPPaintView();
    m_pResultPaintView->setObjectName("m_pResultPaintView");
    resultBox->addWidget(m_pResultScrollView);

    // Dark scrollers on both sides.
    for (QPScalingScrollView* view : {_scrollViewOriginal, m_pResultScrollView}) {
        view->setVerticalScrollBar(new MyVerticalScroller);
        view->setHorizontalScrollBar(new MyHorizontalScroller);
    }
    root->addWidget(m_panesView, 1);

    // Lower controls: the direction modes as segments, "Power:" and "Angle:".
    m_bottomBar = new QWidget(central);
    m_bottomBar->setObjectName("bottomBar");
    m_bottomBar->setFixedHeight(kBottomBarHeight);
    m_segmentCell = new MySegmentedCell(m_bottomBar);
    m_segmentCell->setSegmentCount(4);
    m_segmentCell->setSelectedSegment(0);
    m_segmentCell->setLabelInset(kModeIconInset);
    m_pAutoModeButton = makeModeButton(m_bottomBar, "m_pAutoModeButton", "autoMode_.png", "Auto");
    m_pHorizontalModeButton = makeModeButton(m_bottomBar, "m_pHorizontalModeButton", "horMode.png", "Horizontal");
    m_pVertivalModeButton = makeModeButton(m_bottomBar, "m_pVertivalModeButton", "verMode.png", "Vertical");
    m_pSkewModeButton = makeModeButton(m_bottomBar, "m_pSkewModeButton", "skewMode.png", "Skew");

    m_horizonRatioView = new QWidget(m_bottomBar);
    m_horizonRatioView->setObjectName("m_horizonRatioView");
    m_horizonRatioTitle = makeLabel(m_horizonRatioView, "m_horizonRatioTitle", "Power:");
    m_horizonRatioTitle->setFixedWidth(60);
    m_horizonRatioSlider = makeSlider(m_horizonRatioView, "m_horizonRatioSlider", 0, kPowerMax, kPowerDefault);

    m_skewAngleTitle = makeLabel(m_bottomBar, "m_skewAngleTitle", "Angle:");
    m_skewAngleTitle->setFixedWidth(60);
    m_skewAngleStartTitle = makeLabel(m_bottomBar, "m_skewAngleStartTitle", QString::number(kAngleMin) + QChar(0x00B0));
    m_skewSlopAngleSlider = makeSlider(m_bottomBar, "m_skewSlopAngleSlider", kAngleMin, kAngleMax, kAngleDefault);
    m_skewAngleEndTitle = makeLabel(m_bottomBar, "m_skewAngleEndTitle", QString::number(kAngleMax) + QChar(0x00B0));
    for (QLabel* label : {m_skewAngleStartTitle, m_skewAngleEndTitle}) {
        QFont small = label->font();
        small.setPixelSize(10);
        label->setFont(small);
        label->setFixedWidth(30);
    }
    root->addWidget(m_bottomBar);

    // Both are placed by hand at every size.
    m_panesView->installEventFilter(this);
    m_bottomBar->installEventFilter(this);

    m_wndProgress = new KVProgressWindow(this);
    m_wndProgressTitle = m_wndProgress->titleField();

    // Actions.
    connect(m_btnOpen, &QToolButton::clicked, this, [this] { selectFile(); });
    connect(m_btnRedBrush, &QToolButton::clicked, this, [this] { redBrushToolClicked(); });
    connect(m_btnProtectedBrush, &QToolButton::clicked, this, [this] { protectedBrushToolClicked(); });
    connect(m_btnGreenBrush, &QToolButton::clicked, this, [this] { protectedBrushToolClicked(); });
    connect(m_btnEraser, &QToolButton::clicked, this, [this] { eraserToolClicked(); });
    connect(m_btnClear, &QToolButton::clicked, this, [this] { clearToolClicked(); });
    connect(m_btnUndo, &QToolButton::clicked, this, [this] { undo(); });
    connect(m_btnRedo, &QToolButton::clicked, this, [this] { redo(); });
    connect(m_sliderBrushSize, &QSlider::valueChanged, this, [this] { brushSizeSliderClicked(); });
    // A drag of the "Power:" slider re-runs once, when it is let go.
    connect(m_horizonRatioSlider, &QSlider::valueChanged, this, [this] {
        if (!m_horizonRatioSlider->isSliderDown())
            ratioSliderClicked();
    });
    connect(m_horizonRatioSlider, &QSlider::sliderReleased, this, [this] { ratioSliderClicked(); });
    // "Angle:" the same way: the fill on screen is the one made at the angle shown.
    connect(m_skewSlopAngleSlider, &QSlider::valueChanged, this, [this] {
        if (!m_skewSlopAngleSlider->isSliderDown())
            angleSliderClicked();
    });
    connect(m_skewSlopAngleSlider, &QSlider::sliderReleased, this, [this] { angleSliderClicked(); });
    for (QToolButton* mode : {m_pAutoModeButton, m_pHorizontalModeButton, m_pVertivalModeButton, m_pSkewModeButton})
        connect(mode, &QToolButton::clicked, this, [this, mode] { modeSelectButtonClicked(mode); });
    connect(m_btnSave, &QToolButton::clicked, this, [this] { saveImage(); });
    connect(m_btnZoomIn, &QToolButton::clicked, this, [this] { zoomIn(); });
    connect(m_btnZoomOut, &QToolButton::clicked, this, [this] { zoomOut(); });
    connect(m_btnFitScreen, &QToolButton::clicked, this, [this] { fitScreen(); });
    // The slider's value is the factor in percent; code that moves it blocks its signals.
    connect(m_sliderZoom, &QSlider::valueChanged, this, [this] { zoomSliderClicked(); });
    // The canvases' contextual menus.
    for (QPPaintView* canvas : {_paintView, m_pResultPaintView}) {
        connect(canvas, &QPPaintView::zoomInRequested, this, [this] { zoomIn(); });
        connect(canvas, &QPPaintView::zoomOutRequested, this, [this] { zoomOut(); });
    }

    // Dark look.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kWindowBackground);
    pal.setColor(QPalette::Base, kPanelBackground);
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::Text, Qt::white);
    pal.setColor(QPalette::ButtonText, Qt::white);
    pal.setColor(QPalette::Button, kPanelBackground);
    setPalette(pal);
    setAutoFillBackground(true);
}

void MainWindowController::buildMenus()
{
    QMenu* file = menuBar()->addMenu("File");
    m_openMenuItem = file->addAction("Open...");
    m_openMenuItem->setObjectName("m_openMenuItem");
    m_openMenuItem->setShortcut(QKeySequence::Open);
    m_saveMenuItem = file->addAction("Save...");
    m_saveMenuItem->setObjectName("m_saveMenuItem");
    m_saveMenuItem->setShortcut(QKeySequence::Save);
    file->addSeparator();
    m_quitMenuItem = file->addAction("Quit");
    m_quitMenuItem->setObjectName("m_quitMenuItem");
    // Platforms without a binding of their own for Quit get Ctrl+Q.
    const QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    m_quitMenuItem->setShortcuts(quitKeys.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)} : quitKeys);
    // Also while the progress sheet is the active window; the sheet lets it through.
    m_quitMenuItem->setShortcutContext(Qt::ApplicationShortcut);
    m_wndProgress->letThrough(m_quitMenuItem);

    QMenu* edit = menuBar()->addMenu("Edit");
    m_undoMenuItem = edit->addAction("Undo");
    m_undoMenuItem->setObjectName("m_undoMenuItem");
    m_undoMenuItem->setShortcut(QKeySequence::Undo);
    m_redoMenuItem = edit->addAction("Redo");
    m_redoMenuItem->setObjectName("m_redoMenuItem");
    m_redoMenuItem->setShortcut(QKeySequence::Redo);

    QMenu* view = menuBar()->addMenu("View");
    m_zoomInMenuItem = view->addAction("Zoom In");
    m_zoomInMenuItem->setObjectName("m_zoomInMenuItem");
    m_zoomInMenuItem->setShortcut(QKeySequence::ZoomIn);
    m_zoomOutMenuItem = view->addAction("Zoom Out");
    m_zoomOutMenuItem->setObjectName("m_zoomOutMenuItem");
    m_zoomOutMenuItem->setShortcut(QKeySequence::ZoomOut);

    QMenu* help = menuBar()->addMenu("Help");
    m_helpMenuItem = help->addAction("Morvane Tutorial");
    m_helpMenuItem->setObjectName("m_helpMenuItem");
    m_helpInBrowserMenuItem = help->addAction("Open Tutorial in Browser");
    m_helpInBrowserMenuItem->setObjectName("m_helpInBrowserMenuItem");

    connect(m_openMenuItem, &QAction::triggered, this, [this] { selectFile(); });
    connect(m_saveMenuItem, &QAction::triggered, this, [this] { saveImage(); });
    connect(m_quitMenuItem, &QAction::triggered, this, [this] { close(); });
    // Closing the sheet (its window manager, Alt+F4) means closing the window: the usual question.
    connect(m_wndProgress, &KVProgressWindow::closeRequested, this, [this] { close(); });
    connect(m_undoMenuItem, &QAction::triggered, this, [this] { undo(); });
    connect(m_redoMenuItem, &QAction::triggered, this, [this] { redo(); });
    connect(m_zoomInMenuItem, &QAction::triggered, this, [this] { zoomIn(); });
    connect(m_zoomOutMenuItem, &QAction::triggered, this, [this] { zoomOut(); });
    connect(m_helpMenuItem, &QAction::triggered, this, [this] { showHelpWindow(true); });
    connect(m_helpInBrowserMenuItem, &QAction::triggered, this, [this] { openHelpURL(); });

    // The menus sit on the window's title strip (see MyTitleView).
    menuBar()->setObjectName("menuBar");
    menuBar()->setAutoFillBackground(false);
    menuBar()->setStyleSheet("QMenuBar { background: transparent; color: white; }"
                             "QMenuBar::item { background: transparent; padding: 3px 9px; }"
                             "QMenuBar::item:selected { background: rgb(90, 90, 90); }");
}

void MainWindowController::awakeFromNib()
{
    // Both canvases sit in centring clip views inside their scroll views, at scale 1.
    m_clipView = new QPCenteringClipView();
    m_clipView->setObjectName("m_clipView");
    _scrollViewOriginal->setContentView(m_clipView);
    m_clipView->setDocumentView(_paintView);
    // This early size may come from before the first layout. Later resizes replace it, and
    // openFileWithURL measures again before it works out the fit scale.
    m_clipViewSize = QSizeF(m_clipView->size());
    _scrollViewOriginal->setScaleFactor(1.0, true);

    m_pResultClipView = new QPCenteringClipView();
    m_pResultClipView->setObjectName("m_pResultClipView");
    m_pResultScrollView->setContentView(m_pResultClipView);
    m_pResultClipView->setDocumentView(m_pResultPaintView);
    m_pResultScrollView->setScaleFactor(1.0, true);

    m_tooltipOpen = "Import image file";
    m_tooltipSave = "Save result image";
    m_tooltipRedBrush = "Mark objects to be removed";
    m_tooltipProtectedBrush = "Mark objects to be protected";
    m_tooltipEraseBrush = "Erase marks";
    m_tooltipClearBrush = "Clear all marks";
    m_tooltipBrushSizeSlider = "Set the line width of marker";
    m_btnOpen->setToolTip(m_tooltipOpen);
    m_btnSave->setToolTip(m_tooltipSave);
    m_btnRedBrush->setToolTip(m_tooltipRedBrush);
    m_btnProtectedBrush->setToolTip(m_tooltipProtectedBrush);
    m_btnGreenBrush->setToolTip(m_tooltipGreenBrush);
    m_btnEraser->setToolTip(m_tooltipEraseBrush);
    m_btnClear->setToolTip(m_tooltipClearBrush);
    m_sliderBrushSize->setToolTip(m_tooltipBrushSizeSlider);
    m_btnUndo->setToolTip(m_tooltipUndo);
    m_btnRedo->setToolTip(m_tooltipRedo);
    m_sliderZoom->setToolTip("Set the scale of image");
    m_horizonRatioView->setToolTip("Set the constrain intensity in a direction");
    m_skewSlopAngleSlider->setToolTip("Set the direction to constrain");
    m_pAutoModeButton->setToolTip("Choose candidate for inpainting automatically ");
    m_pHorizontalModeButton->setToolTip("Choose candidate for inpainting in horizontal direction");
    m_pVertivalModeButton->setToolTip("Choose candidate for inpainting in vertical direction");
    m_pSkewModeButton->setToolTip("Choose candidate for inpainting in self-customed direction");

    m_wndProgressTitle->setText(QCoreApplication::translate("MainWindowController",
                                                            "Analysing, please wait for a moment..."));
    m_pImageInfoTitle->clear();
    m_pProcessStateInfo->clear();
    m_pProcessStateInfo->hide();
    m_inpaintProgressIndicator->stopAnimation();
    m_inpaintProgressIndicator->hide();
    _statusInfo->hide();

    // The drop view reports to this window, which answers through judgeWhetherAcceptDrop and
    // openFileWithURL.
    m_dragDropView->setMyDelegate(this);
    m_dragDropView->show();
    _scrollViewOriginal->hide();

    // Zoom and brush-size controls appear with the first picture.
    for (QWidget* w : std::initializer_list<QWidget*>{m_btnZoomOut, m_btnZoomIn, m_btnFitScreen, m_sliderZoom,
                                                      m_labelBrushSizeValue, m_sliderBrushSize, m_labelBrushSize})
        w->hide();

    m_isFitScreen = true;
    setButtonImage(m_btnFitScreen, m_zoom.fitButtonImageName());

    // Direction controls: Auto, no "Power:" and no "Angle:".
    m_horizonRatioView->hide();
    m_skewSlopAngleSlider->hide();
    m_horizonRatioTitle->setText("Power:");
    m_skewAngleTitle->setText("Angle:");
    m_skewAngleTitle->hide();
    m_skewAngleStartTitle->hide();
    m_skewAngleEndTitle->hide();
    m_filterMode = 0;
    setButtonImage(m_pAutoModeButton, "autoMode_.png");
    setButtonImage(m_pHorizontalModeButton, "horMode.png");
    setButtonImage(m_pVertivalModeButton, "verMode.png");
    setButtonImage(m_pSkewModeButton, "skewMode.png");
    setTextColor(kSelectedTitle, m_pAutoModeButton);

    // Both flags have to be false before the connections below, since a flag left true would make
    // the opposite handler return early on every scroll.
    m_originalViewIsMoving = false;
    m_resultViewIsMoving = false;
    // Each side's scrolling moves the other (the guards stop the echo).
    connect(m_clipView, &QPCenteringClipView::boundsChanged, this, [this] { originalScrollViewDidChange(); });
    connect(m_pResultClipView, &QPCenteringClipView::boundsChanged, this, [this] { resultScrollViewDidChange(); });
    m_zoom.setClipViewSize(m_clipViewSize);
    publishZoom();

    // Comes last because it sets the enabled state from m_dataSource, the result list and the undo
    // stack; at this point all three are empty, so marking, saving, undo and redo start disabled.
    updateControlStatus();
}

// ---------------------------------------------------------------------------
// Opening

void MainWindowController::selectFile()
{
    // Each extension is listed in both cases, "png" as "*.png *.PNG", because file name patterns
    // may be matched case-sensitively.
    QStringList patterns;
    for (const QString& ext : acceptedExtensions())
        patterns << "*." + ext << "*." + ext.toUpper();
    // An empty path means that the dialog was cancelled; the current picture then stays untouched.
    const QString path = QFileDialog::getOpenFileName(this, "Open", QString(),
                                                      "Images (" + patterns.join(' ') + ")");
    if (!path.isEmpty())
        openFileWithURL(QUrl::fromLocalFile(path));
}

bool MainWindowController::judgeWhetherAcceptDrop(const QStringList& paths)
{
    return KVDropTarget::acceptsPaths(paths);
}

bool MainWindowController::openFileWithURL(const QUrl& url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    // The file is decoded on a thread of its own behind the progress sheet;
    // the picture on screen, its marks, its result and its history stay as
    // they are until the new picture is in (finishOpen). A read that never
    // ends holds nothing but the sheet, and the window can still be closed.
    const bool started = m_imageLoader.start(path, [this, path](KVLoadedImage&& loaded) {
        finishOpen(path, std::move(loaded));
    });
    if (!started)
        return false;
    m_wndProgress->setBusy(true);
    m_wndProgress->beginSheet();
    updateIndicator();
    return true;
}

void MainWindowController::finishOpen(const QString& path, KVLoadedImage&& loaded)
{
    std::unique_ptr<QPImageDataSource> model;
    if (loaded.ok)
        model = QPImageDataSource::adoptBitmaps(std::move(loaded.image), std::move(loaded.mask));
    if (!model) {
        // Nothing changes: the sheet goes back to what the picture on screen
        // needs, and the alert says why.
        m_lastOpenSucceeded = false;
        restoreSheetAfterFailedOpen();
        updateIndicator();
        showAlert("The file can not be opened.",
                  loaded.error.isEmpty() ? QStringLiteral("The picture could not be decoded.") : loaded.error);
        return;
    }
    m_lastOpenSucceeded = true;

    m_scaleIsChanging = true;
    m_dragDropView->hide();
    m_pImageInfoTitle->setText(QFileInfo(path).fileName());
    redBrushToolClicked();

    m_undoManager.removeAllActions();
    updateUndoControls();

    // Nothing of the previous picture may reach the new one.
    cancelAllProcessThread();
    m_threadArray.clear();
    clearResultImageArray();

    // The canvases let go of the models before the models go; their large
    // buffers are freed on a thread of their own.
    _paintView->preparePaintView(nullptr, nullptr);
    m_pResultPaintView->preparePaintView(nullptr, nullptr);
    KVLeftovers leftovers;
    for (QPImageDataSource* old : {m_dataSource.get(), m_pResultDataSource.get()}) {
        if (!old)
            continue;
        leftovers.bitmaps.push_back(std::move(old->mainImage()));
        leftovers.bitmaps.push_back(std::move(old->maskImage()));
        if (mv::Bitmap* overlay = old->bufferImage())
            leftovers.bitmaps.push_back(std::move(*overlay));
    }
    m_dataSource.reset();
    m_pResultDataSource.reset();
    m_resultChangedRect = QRect();
    leftovers.bitmaps.push_back(m_resultHandOver.takeSpare());
    m_resultHandOver.clear();
    leftovers.shared.push_back(std::move(m_engineImage));
    KVImageLoader::freeLater(std::move(leftovers));
    m_bPreProcessSuccessed = false;
    ++m_generation;
    if (m_openNotice)
        m_openNotice->close();

    m_dataSource = std::move(model);
    m_engineImage = std::move(loaded.engineImage);
    m_isFitScreen = true;
    setButtonImage(m_btnFitScreen, "1b1.png");

    _scrollViewOriginal->show();
    const mv::Bitmap& image = m_dataSource->mainImage();
    m_nOriginalWidth = image.width();
    m_nOriginalHeight = image.height();
    m_nDestWidth = m_nOriginalWidth;
    m_nDestHeight = m_nOriginalHeight;
    setWindowTitle(QFileInfo(path).fileName() + " - Morvane");

    // Fit into the source clip view as it is now (laid out with the scroll
    // view and the zoom controls shown).
    updateControlStatus();
    if (centralWidget()->layout())
        centralWidget()->layout()->activate();
    if (m_clipView->width() > 0 && m_clipView->height() > 0)
        m_clipViewSize = QSizeF(m_clipView->size());
    m_zoom.setClipViewSize(m_clipViewSize);
    m_zoom.imageOpened(m_nOriginalWidth, m_nOriginalHeight);
    publishZoom();

    const int brushSize = std::max(2, std::min(m_nOriginalWidth, m_nOriginalHeight) / 20);
    {
        const QSignalBlocker block(m_sliderBrushSize);
        m_sliderBrushSize->setValue(brushSize);
    }
    m_toolBoxController.setLineWidthDisplay(m_sliderBrushSize->value());
    m_labelBrushSizeValue->setText(QString::number(m_sliderBrushSize->value()));

    m_toolBoxController.setCursorScaleFactor(m_fScaleFactor);
    _scrollViewOriginal->setScaleFactor(m_fScaleFactor, false);
    m_pResultScrollView->setScaleFactor(m_fScaleFactor, false);

    setUpPaintView();

    // The sheet has been up since the decoding began; it now shows the analysis.
    m_wndProgress->setFraction(0.0f);
    m_wndProgress->beginSheet();
    submitRequest(true, std::move(loaded.engineMask));  // the first pass, with the mask made while decoding
    updateControlStatus();
    m_scaleIsChanging = false;
    if (!loaded.warning.isEmpty())
        showOpenNotice(loaded.warning);
}

bool MainWindowController::isAnalysing() const
{
    return m_dataSource && !m_bPreProcessSuccessed
           && std::any_of(m_threadArray.begin(), m_threadArray.end(), [](const auto& r) {
                  return r->m_isForFirst && !r->isCancelled() && !r->m_bFailed;
              });
}

void MainWindowController::restoreSheetAfterFailedOpen()
{
    // The picture on screen may still be analysed: the sheet shows that again.
    if (isAnalysing())
        m_wndProgress->setBusy(false);
    else
        m_wndProgress->endSheet();
}

// Not modal: the picture is usable, the user only learns what it lacks.
void MainWindowController::showOpenNotice(const QString& warning)
{
    if (m_openNotice)
        m_openNotice->close();
    auto* box = new QMessageBox(QMessageBox::Information, "Morvane", warning, QMessageBox::Ok, this);
    box->setObjectName("openNotice");
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_openNotice = box;
    box->show();
}

void MainWindowController::setUpPaintView()
{
    // The canvas reports undo steps to this window through the UndoSink interface. The tool
    // settings live in m_toolBoxController, so a new QPToolbox starts with the current tool and
    // colour.
    auto toolbox = std::make_shared<QPToolbox>(static_cast<mv::UndoSink*>(this), m_toolBoxController);
    _paintView->preparePaintView(m_dataSource.get(), toolbox);
    _paintView->setDelegate(this);
    // Until a first result arrives the result canvas shows the source model itself, and without a
    // toolbox it cannot be painted on. drawResultToResultImage later gives it a model of its own.
    m_pResultPaintView->preparePaintView(m_dataSource.get(), nullptr);
}

// ---------------------------------------------------------------------------
// Processing

void MainWindowController::submitRequest(bool firstPass, std::vector<unsigned char> engineMask)
{
    // Requests without a picture, without a worker or with a mask of another size than the image
    // are dropped silently, so callers need no test of their own.
    if (!m_dataSource || !m_worker)
        return;
    const mv::Bitmap& image = m_dataSource->mainImage();
    const mv::Bitmap& mask = m_dataSource->maskImage();
    if (image.isNull() || mask.size() != image.size())
        return;

    auto request = std::make_shared<KVThreadInfo>();
    // The id is unique within this window; findRequest uses it to match events from the worker to
    // their entry in the list.
    request->requestId = ++m_nextRequestId;
    request->generation = m_generation;
    request->m_isForFirst = firstPass;
    request->m_bFinished = false;
    request->width = image.width();
    request->height = image.height();
    // The run's own copies, rows bottom first for the engine.
    if (!m_engineImage)
        m_engineImage = std::make_shared<const std::vector<unsigned char>>(
            engineImageFromBitmap(image.bytes(), image.width(), image.height(), image.bytesPerRow()));
    request->rgba = m_engineImage;
    // Only a mask with one byte per pixel is taken over, 120000 bytes for 400 x 300. Callers that
    // pass none hand in an empty vector and get the current mask bitmap converted. The factors are
    // widened first so that the product cannot overflow an int.
    if (engineMask.size() == static_cast<std::size_t>(mask.width()) * static_cast<std::size_t>(mask.height()))
        request->mask = std::move(engineMask);
    else
        request->mask = engineMaskFromMaskBitmap(mask.bytes(), mask.width(), mask.height(), mask.bytesPerRow());

    inpaintParameter& p = *request->m_inpaintParameters;
    p.transformCount = 60;
    p.patchSize = 8;
    p.referenceWidth = 800;
    p.referenceHeight = 600;
    p.cancelRequested.store(0);
    p.userData = nullptr;  // the worker hands the engine its own run context
    // The analysis does not depend on the direction controls, so changing them later needs a new
    // fill but no new first pass.
    if (firstPass) {
        p.isFirstPass = 1;
        p.filterMode = 0;
        p.directionPower = 0.0f;
        p.skewAngle = 0.0f;
    } else {
        p.isFirstPass = 0;
        p.filterMode = m_filterMode;
        // The cast comes before the division, so the slider's whole number gives a fractional
        // power and is not cut off to an integer.
        p.directionPower = static_cast<float>(m_horizonRatioSlider->value()) / kPowerSteps;
        // The slider keeps its value while another mode is selected; only in mode 3, Skew, does
        // that value reach the engine.
        p.skewAngle = m_filterMode == 3 ? static_cast<float>(m_skewSlopAngleSlider->value()) : 0.0f;
    }

    // The list takes its share first, because the move in the next line leaves the local pointer
    // empty.
    m_threadArray.push_back(request);
    m_worker->submit(std::move(request));
    updateIndicator();
}

// Submits a fill, preceded by an analysis if the picture has none finished or under way. The
// worker holds a normal request back until a first pass of the same generation has ended, so both
// can be submitted at once and still run in the right order.
void MainWindowController::startSynthsisThread()
{
    if (!m_dataSource)
        return;
    // After a failed analysis a fill would wait for ever: analyse again first.
    const bool firstPassQueued = std::any_of(m_threadArray.begin(), m_threadArray.end(),
                                             [](const auto& r) { return r->m_isForFirst; });
    if (!m_bPreProcessSuccessed && !firstPassQueued)
        submitRequest(true);
    submitRequest(false);
}

void MainWindowController::startSynthsisThreadForFirst()
{
    submitRequest(true);
}

// Both sides are needed. A run that has ended may still be in the list with its events queued, and
// the worker may still hold a run that dropNormalRequests has already taken off the list.
void MainWindowController::cancelAllProcessThread()
{
    for (const auto& request : m_threadArray)
        request->cancel();
    if (m_worker)
        m_worker->cancelAll();
}

// First passes go on, because new marks do not change the picture they analyse and the next fill
// has to wait for their end.
void MainWindowController::cancelAllProcessThreadBesidesFirstMake()
{
    for (const auto& request : m_threadArray)
        if (!request->m_isForFirst)
            request->cancel();
    if (m_worker)
        m_worker->cancelAllBesidesFirst();
}

// The first pass of the current picture stays in the list: its progress and
// its end still belong to the picture on screen.
void MainWindowController::dropNormalRequests()
{
    // Events for an erased request are ignored, since findRequest no longer finds it. Erasing does
    // not stop the run itself, so callers cancel before they come here.
    m_threadArray.erase(std::remove_if(m_threadArray.begin(), m_threadArray.end(),
                                       [](const auto& r) { return !r->m_isForFirst; }),
                        m_threadArray.end());
    updateIndicator();
}

// The common path after any change of marks or direction. Old fills are cancelled, then forgotten,
// then their result is withdrawn from saving, and only then is the new fill submitted; submitting
// earlier would have the new request cancelled along with the old ones.
void MainWindowController::reRun()
{
    cancelAllProcessThreadBesidesFirstMake();
    dropNormalRequests();
    clearResultImageArray();
    startSynthsisThread();
}

void MainWindowController::clearResultImageArray()
{
    // An empty list only means that there is nothing to save. The result model is left alone, so
    // the canvas goes on showing the last fill until the next one arrives.
    m_pResultImageArray.clear();
    updateSaveControls();
}

// Shows a result and makes it the one that can be saved. The first result of a picture becomes a
// new model; each later one of the same size only swaps its bitmap into that model and repaints
// the area that can differ.
void MainWindowController::drawResultToResultImage(KVResultImage&& result)
{
    // The old entry was built from a pointer to the model's bitmap, which is replaced below, so it
    // is dropped first. The list therefore holds at most one entry, and back() is the newest.
    m_pResultImageArray.clear();
    if (result.bitmap.isNull())
        return;
    const QRect changed = result.changed.isEmpty()
                              ? QRect()
                              : QRect(result.changed.x, result.changed.y, result.changed.width, result.changed.height);
    QRect dirty;
    if (!m_pResultDataSource || m_pResultDataSource->mainImage().size() != result.bitmap.size()) {
        // The first result of a picture becomes the result view's model as it is.
        m_pResultDataSource = QPImageDataSource::adoptBitmaps(std::move(result.bitmap), mv::Bitmap());
        if (!m_pResultDataSource) {
            updateSaveControls();
            return;
        }
        // The preparation redraws the whole canvas, which is why dirty stays empty in this branch
        // and the partial update below is skipped.
        m_pResultPaintView->preparePaintView(m_pResultDataSource.get(), nullptr);  // redraws it all
    } else {
        // Swap the new picture in; the one it replaces goes back to the worker for the next result.
        mv::Bitmap shown = std::exchange(m_pResultDataSource->mainImage(), std::move(result.bitmap));
        // The bitmap taken off the screen becomes the buffer for a coming result, so repeated
        // fills need not allocate a full picture each time.
        m_resultHandOver.recycle(std::move(shown));
        // Only the pixels that differ from the picture now or before can have changed.
        dirty = m_resultChangedRect.united(changed);
    }
    m_resultChangedRect = changed;
    // The pointer refers to the model's bitmap but shares ownership of the model, so making it
    // copies no pixels, and the bitmap lives as long as that pointer is held.
    m_pResultImageArray.push_back(std::make_shared<ParameterObject>(
        std::shared_ptr<const mv::Bitmap>(m_pResultDataSource, &m_pResultDataSource->mainImage()), result.requestId));
    ++m_resultHandOvers;
    if (!dirty.isEmpty()) {
        // From picture to view coordinates: 60 x 20 at (10, 10) with a scale of 0.5 becomes 30 x
        // 10 at (5, 5), and with the margin 34 x 14 at (3, 3). The margin takes in neighbouring
        // pixels that scaled drawing may touch.
        const double s = m_pResultPaintView->scaleFactor();
        const QRectF area(dirty.x() * s, dirty.y() * s, dirty.width() * s, dirty.height() * s);
        m_pResultPaintView->update(area.toAlignedRect().adjusted(-2, -2, 2, 2));
    }
    updateSaveControls();
}

void MainWindowController::updateResultImage()
{
    // The result view shows the newest kept result (its picture is the result
    // model's) or, while there is none, keeps what it shows.
    if (m_pResultDataSource && !m_pResultImageArray.empty())
        m_pResultPaintView->update();
}

void MainWindowController::updateProgressWindow(int percent)
{
    // The engine counts from 0 to 100 and the sheet takes a fraction, so 45 becomes 0.45.
    m_wndProgress->setFraction(static_cast<float>(static_cast<double>(percent) / 100.0));
}

void MainWindowController::dissmisProgressWindow()
{
    m_wndProgress->endSheet();
}

void MainWindowController::startInpaintProgressIndicator()
{
    m_inpaintProgressIndicator->show();
    m_inpaintProgressIndicator->startAnimation();
}

void MainWindowController::stopInpaintProgressIndicator()
{
    m_inpaintProgressIndicator->stopAnimation();
    m_inpaintProgressIndicator->hide();
}

void MainWindowController::updateIndicator()
{
    if (m_threadArray.empty() && !isOpening())
        stopInpaintProgressIndicator();
    else
        startInpaintProgressIndicator();
}

// Returns a share of the request and not a bare pointer, so the caller can erase it from the list
// and still use it. An id that has been dropped gives null.
std::shared_ptr<KVThreadInfo> MainWindowController::findRequest(std::uint64_t id) const
{
    for (const auto& request : m_threadArray)
        if (request->requestId == id)
            return request;
    return nullptr;
}

void MainWindowController::handleEngineEvent(const KVEngineEvent& event)
{
    // Events of an older picture or of a cancelled request are dropped here.
    if (event.generation != m_generation)
        return;
    const std::shared_ptr<KVThreadInfo> request = findRequest(event.requestId);
    if (!request || request->isCancelled())
        return;

    switch (event.kind) {
    case KVEngineEvent::Kind::Started:
        m_pProcessStateInfo->setText("Processing");
        break;
    // While another picture is decoded the sheet is that open's; it shows
    // this picture's analysis again only if that open fails.
    case KVEngineEvent::Kind::Progress:
        if (request->m_isForFirst && !isOpening())
            updateProgressWindow(event.code);
        break;
    case KVEngineEvent::Kind::FirstPassDone:
        if (request->m_isForFirst) {
            m_bPreProcessSuccessed = true;
            if (!isOpening())
                dissmisProgressWindow();
        }
        break;
    case KVEngineEvent::Kind::Result:
        break;  // results come through the hand-over (takeWaitingResult)
    case KVEngineEvent::Kind::Failed:
        qWarning("Inpainting engine failed: %s", (event.detail.empty() ? event.message : event.detail).c_str());
        request->m_bFailed = true;
        m_pProcessStateInfo->setText("Failed");
        if (m_wndProgress->isVisible() && !isOpening())
            dissmisProgressWindow();
        showAlert(request->m_isForFirst ? "The image could not be analysed." : "The marked area could not be filled.",
                  QString::fromStdString(event.message));
        break;
    case KVEngineEvent::Kind::Finished:
        // An analysis that returned without its end code (and without an
        // error, which closed the sheet already) would leave the sheet up for
        // good: close it and say so; the next fill analyses again.
        if (request->m_isForFirst && !m_bPreProcessSuccessed && !request->m_bFailed && m_wndProgress->isVisible()) {
            if (!isOpening())
                dissmisProgressWindow();
            showAlert("The image could not be analysed.", "The analysis ended before it was complete.");
        }
        request->m_bFinished = true;
        m_threadArray.erase(std::remove(m_threadArray.begin(), m_threadArray.end(), request), m_threadArray.end());
        // A failed run filled nothing: the status keeps saying so.
        if (!request->m_bFailed)
            m_pProcessStateInfo->setText("Done");
        updateIndicator();
        break;
    }
}

// Takes the newest waiting result on the main thread. Its call was queued before the run's
// Finished event, so the request is still in the list unless the user has dropped it meanwhile.
void MainWindowController::takeWaitingResult()
{
    // Nothing may be waiting any more, for example when opening another picture has cleared the
    // hand-over after this call was queued.
    std::optional<KVResultImage> result = m_resultHandOver.take();
    if (!result)
        return;
    // Results of an older picture, of a request no longer in the list, of a
    // cancelled one or of the wrong size are dropped; their bitmaps are reused.
    const std::shared_ptr<KVThreadInfo> request = findRequest(result->requestId);
    // The size is checked as well, because saving and the partial repaint both assume a result of
    // exactly the source picture's size.
    if (result->generation != m_generation || !request || request->isCancelled() || request->m_isForFirst
        || !m_dataSource || result->bitmap.width() != m_nOriginalWidth || result->bitmap.height() != m_nOriginalHeight) {
        m_resultHandOver.recycle(std::move(result->bitmap));
        return;
    }
    drawResultToResultImage(std::move(*result));
}

void MainWindowController::showAlert(const QString& text, const QString& informativeText)
{
    // A newer alert replaces the one before it, so repeated failures do not pile up dialogs.
    if (m_lastAlert)
        m_lastAlert->deleteLater();
    auto* box = new QMessageBox(QMessageBox::Warning, "Morvane", text, QMessageBox::Ok, this);
    box->setObjectName("alert");
    box->setInformativeText(informativeText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_lastAlert = box;
    // open returns at once and does not wait for the user, so the event handler that raised the
    // alert can finish its work.
    box->open();
}

// ---------------------------------------------------------------------------
// Marking and direction controls

void MainWindowController::redBrushToolClicked()
{
    // Removing and protecting use the same "Brush" tool and differ only in the foreground colour,
    // so the colour has to be set on each switch. Image names with an underscore show the active
    // tool.
    m_toolBoxController.setCurrentTool("Brush");
    m_toolBoxController.setForegroundColor(m_pMaskColor);
    setButtonImage(m_btnRedBrush, "brush_.png");
    setButtonImage(m_btnProtectedBrush, "protect.png");
    setButtonImage(m_btnEraser, "erase.png");
    _paintView->updateCursorForTool("Brush");
    _paintView->cursorUpdate();
}

void MainWindowController::protectedBrushToolClicked()
{
    m_toolBoxController.setCurrentTool("Brush");
    m_toolBoxController.setForegroundColor(m_pProtectedMaskColor);
    setButtonImage(m_btnRedBrush, "brush.png");
    setButtonImage(m_btnProtectedBrush, "protect_.png");
    setButtonImage(m_btnEraser, "erase.png");
    _paintView->updateCursorForTool("Brush");
    _paintView->cursorUpdate();
}

void MainWindowController::eraserToolClicked()
{
    // The foreground colour is left as it was; both brush handlers set their own when they are
    // chosen again.
    m_toolBoxController.setCurrentTool("Eraser");
    setButtonImage(m_btnRedBrush, "brush.png");
    setButtonImage(m_btnProtectedBrush, "protect.png");
    setButtonImage(m_btnEraser, "erase_.png");
    _paintView->updateCursorForTool("Eraser");
    _paintView->cursorUpdate();
}

void MainWindowController::clearToolClicked()
{
    const mv::Rect selection = m_dataSource ? m_dataSource->selectionRect() : mv::Rect::zero();
    const mv::Rect mask = m_dataSource ? m_dataSource->maskRect() : mv::Rect::zero();
    // The undo step has to be recorded before anything is cleared, because the call takes its
    // snapshot from the present mask. It gets no image data, so it restores nothing itself, and
    // the rectangles and the mask are cleared by the lines after it.
    handleUndoWithImageData(std::nullopt, std::nullopt, mv::Rect::zero(), selection, false, mask);
    if (m_dataSource)
        m_dataSource->setSelectionRect(mv::Rect::zero(), mv::Rect::zero());
    _paintView->clearMask();
    reRun();
}

void MainWindowController::brushSizeSliderClicked()
{
    const int size = m_sliderBrushSize->value();
    // The size applies to the next stroke only. The marks already drawn stay as they are, so no
    // new fill is started, but the cursors of both tools have to be made again.
    m_toolBoxController.setLineWidthDisplay(size);
    m_labelBrushSizeValue->setText(QString::number(size));
    m_orignialBackgroundView->update();
    _paintView->updateCursorForTool("Brush");
    _paintView->updateCursorForTool("Eraser");
    _paintView->cursorUpdate();
}

void MainWindowController::ratioSliderClicked()
{
    reRun();
}

void MainWindowController::angleSliderClicked()
{
    // Only Skew hands the angle to the engine; in the other modes a new fill would be the same one.
    if (m_filterMode == 3)
        reRun();
}

void MainWindowController::modeSelectButtonClicked(QObject* sender)
{
    const std::pair<QToolButton*, const char*> modes[] = {
        {m_pAutoModeButton, "autoMode"},
        {m_pHorizontalModeButton, "horMode"},
        {m_pVertivalModeButton, "verMode"},
        {m_pSkewModeButton, "skewMode"},
    };
    // The index of the button found is the engine's filter mode. Choosing Horizontal gives i = 1,
    // so its image becomes "horMode_.png" and the other three get the plain names.
    for (int i = 0; i < 4; ++i) {
        if (sender != modes[i].first)
            continue;
        m_filterMode = i;
        if (m_segmentCell)
            m_segmentCell->setSelectedSegment(i);
        for (int j = 0; j < 4; ++j)
            setButtonImage(modes[j].first, QString::fromLatin1(modes[j].second) + (i == j ? "_.png" : ".png"));
    }
    // "Power:" belongs to the three directed modes, 1 to 3; the angle slider and its labels to
    // mode 3 alone.
    m_horizonRatioView->setVisible(m_filterMode != 0);
    const bool skew = m_filterMode == 3;
    m_skewSlopAngleSlider->setVisible(skew);
    m_skewAngleTitle->setVisible(skew);
    m_skewAngleStartTitle->setVisible(skew);
    m_skewAngleEndTitle->setVisible(skew);
    reRun();
}

void MainWindowController::undo()
{
    // A step that could not be restored changed nothing and re-runs nothing.
    if (m_undoManager.canUndo() && m_undoManager.undo())
        reRun();
    updateUndoControls();
}

void MainWindowController::redo()
{
    if (m_undoManager.canRedo() && m_undoManager.redo())
        reRun();
    updateUndoControls();
}

void MainWindowController::updateUndoControls()
{
    const bool canUndo = m_undoManager.canUndo();
    const bool canRedo = m_undoManager.canRedo();
    if (m_btnUndo)
        m_btnUndo->setEnabled(canUndo);
    if (m_undoMenuItem)
        m_undoMenuItem->setEnabled(canUndo);
    if (m_btnRedo)
        m_btnRedo->setEnabled(canRedo);
    if (m_redoMenuItem)
        m_redoMenuItem->setEnabled(canRedo);
}

void MainWindowController::updateControlStatus()
{
    const bool hasImage = m_dataSource != nullptr;
    // Without a picture there is nothing to mark, so these are disabled but stay visible. The zoom
    // controls below are only ever switched on here.
    for (QWidget* w : std::initializer_list<QWidget*>{m_btnRedBrush, m_btnGreenBrush, m_btnEraser, m_btnClear,
                                                      m_btnProtectedBrush})
        w->setEnabled(hasImage);
    updateSaveControls();
    if (hasImage) {
        for (QWidget* w : std::initializer_list<QWidget*>{m_btnZoomOut, m_btnZoomIn, m_btnFitScreen, m_sliderZoom}) {
            w->setEnabled(true);
            w->show();
        }
        m_labelBrushSizeValue->show();
        m_sliderBrushSize->show();
        m_labelBrushSize->show();
    }
    updateUndoControls();
}

void MainWindowController::setTextColor(const QColor& color, QToolButton* button)
{
    if (!button)
        return;
    QPalette pal = button->palette();
    pal.setColor(QPalette::ButtonText, color);
    pal.setColor(QPalette::WindowText, color);
    button->setPalette(pal);
}

// ---------------------------------------------------------------------------
// Canvas delegate and undo

namespace {

// True when the snapshot would restore into target: none (restores nothing),
// or a whole snapshot of a bitmap of target's size. Checked without decoding:
// the restore decodes it once, into the bitmap itself.
bool restores(const mv::ImageData& data, const mv::Bitmap& target)
{
    return !data || QPImageDataSource::snapshotRestores(*data, target.size());
}

}  // namespace

// A stroke is about to change the mask, so fills based on the old one are stopped and their result
// can no longer be saved. The new fill waits for the mouse to be released, which avoids a run for
// every point of the stroke.
void MainWindowController::QPPaintViewMouseDown()
{
    cancelAllProcessThreadBesidesFirstMake();
    dropNormalRequests();
    clearResultImageArray();
}

void MainWindowController::QPPaintViewMouseUp()
{
    reRun();
}

// Records the present state as an undo step and then applies the given one. The canvas reaches it
// through the UndoSink interface, clearToolClicked calls it directly, and each recorded step calls
// it again with its snapshots. Undoing a step thus records the step that reverses it.
void MainWindowController::handleUndoWithImageData(const mv::ImageData& mainData, const mv::ImageData& maskData,
                                                   const mv::Rect&, const mv::Rect& selection, bool setSelection,
                                                   const mv::Rect& maskRect)
{
    // A snapshot that does not restore (it does not decode, or holds a bitmap
    // of another size) changes nothing: no rectangles, no step recorded, and
    // a step being undone or redone stays where it was.
    if (m_dataSource
        && !(restores(maskData, m_dataSource->maskImage()) && restores(mainData, m_dataSource->mainImage()))) {
        qWarning("Undo: a snapshot could not be restored; nothing was changed.");
        m_undoManager.abandonRunningStep();
        return;
    }

    // Snapshot of the current state: the inverse step.
    mv::ImageData snapMask;
    mv::ImageData snapMain;
    mv::Rect snapSelection = mv::Rect::zero();
    mv::Rect snapMaskRect = mv::Rect::zero();
    mv::Rect frame = mv::Rect::zero();
    if (m_dataSource) {
        snapMask = m_dataSource->copyMaskImageData();
        // The picture is copied only when the step brings one itself. For mark-only steps the
        // inverse stays without a picture too, which saves a full copy for each stroke.
        if (mainData)
            snapMain = m_dataSource->copyMainImageData();
        snapSelection = m_dataSource->selectionRect();
        snapMaskRect = m_dataSource->maskRect();
        frame = m_dataSource->pictureRect();
    }
    // The snapshots are captured by value because the step may run much later. Replaying passes
    // true for setSelection, so the rectangles return together with the mask.
    m_undoManager.registerUndo([this, snapMain, snapMask, frame, snapSelection, snapMaskRect] {
        handleUndoWithImageData(snapMain, snapMask, frame, snapSelection, true, snapMaskRect);
    });

    if (m_dataSource) {
        m_dataSource->restoreMaskImageFromData(maskData);
        // The cached engine copy would still show the picture from before the step; with null
        // here, the next submitRequest converts the restored one.
        if (m_dataSource->restoreMainImageFromData(mainData))
            m_engineImage.reset();  // the picture itself changed
        // clearToolClicked passes false and sets its empty rectangles itself, after the old ones
        // have gone into the undo step.
        if (setSelection)
            m_dataSource->setSelectionRect(selection, maskRect);
    }
    _paintView->update();
    updateUndoControls();
}

// ---------------------------------------------------------------------------
// Events

bool MainWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_panesView || watched == m_bottomBar) && event->type() == QEvent::Resize) {
        windowDidResize();
        return false;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindowController::closeEvent(QCloseEvent* event)
{
    // "Cancel" keeps the window and all work as they were.
    if (m_asksBeforeClosing && !windowShouldClose()) {
        event->ignore();
        return;
    }
    if (m_helpWindow)
        m_helpWindow->close();
    // Nothing waits for a picture still being decoded.
    shutdownProcessing();
    m_wndProgress->endSheet();
    event->accept();
}

void MainWindowController::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Calculates all positions from the current sizes, so it does no harm that the event filter
    // calls it again for the same resize.
    windowDidResize();
}

// The window itself is a drop target too, under the same rule as the others.
void MainWindowController::dragEnterEvent(QDragEnterEvent* event)
{
    KVDropTarget::dragEnter(this, event);
}

void MainWindowController::dragMoveEvent(QDragMoveEvent* event)
{
    KVDropTarget::dragMove(this, event);
}

void MainWindowController::dropEvent(QDropEvent* event)
{
    KVDropTarget::drop(this, event, this);
}

// ---------------------------------------------------------------------------
// Zoom, fit, scroll synchronisation and layout

void MainWindowController::publishZoom()
{
    // m_zoom decides; these members are copies for the rest of the window and have to be renewed
    // after each change of it.
    m_fMinScaleFactor = m_zoom.minScaleFactor();
    m_fMaxScaleFactor = m_zoom.maxScaleFactor();
    m_fScaleFactor = m_zoom.scaleFactor();
    m_isFitScreen = m_zoom.isFitScreen();
    setButtonImage(m_btnFitScreen, m_zoom.fitButtonImageName());
    // The slider shows the factor in percent within the bounds.
    const QSignalBlocker block(m_sliderZoom);
    // A fitted large picture may lie below the usual minimum: a scale of 0.02 lowers the slider's
    // start from 5 to 2. The floor of 1 covers scales that would round to 0.
    const int lowest = static_cast<int>(std::lround(std::min(m_zoom.minScaleFactor(), m_zoom.scaleFactor()) * 100.0));
    m_sliderZoom->setRange(std::max(1, lowest), static_cast<int>(std::lround(m_zoom.maxScaleFactor() * 100.0)));
    // The slider clamps what it shows, not the factor: a step from 3.95 to 4.05 leaves it at its
    // end of 400 while the pictures are drawn at 4.05.
    m_sliderZoom->setValue(static_cast<int>(std::lround(m_zoom.scaleFactor() * 100.0)));
}

void MainWindowController::applyScaleFactor()
{
    // Also runs without a picture; then only the copies, the slider and the cursors change.
    publishZoom();
    const double f = m_zoom.scaleFactor();
    if (m_dataSource) {
        // Each view zooms about its own centre; with the synchronisation
        // paused, then the result view takes the source view's place once, so
        // both keep showing the same middle of the picture.
        const bool wasChanging = m_scaleIsChanging;
        m_scaleIsChanging = true;
        _scrollViewOriginal->setScaleFactor(f, false);
        m_pResultScrollView->setScaleFactor(f, false);
        updateOriginalScrollView();
        m_scaleIsChanging = wasChanging;
        if (!wasChanging) {
            // The source view's position is read only after both views have the new scale, since
            // the same point has other coordinates at each scale.
            const mv::Rect visible = m_clipView->documentVisibleRect();
            m_resultViewIsMoving = true;  // no echo back to the source side
            m_pResultClipView->scrollToPoint(QPointF(visible.x, visible.y));
            m_pResultScrollView->reflectScrolledClipView();
            m_resultViewIsMoving = false;
        }
    }
    // The cursors are made again because the brush covers more or fewer screen pixels at another
    // scale.
    m_toolBoxController.setCursorScaleFactor(m_zoom.scaleFactor());
    _paintView->updateCursorForTool("Brush");
    _paintView->updateCursorForTool("Eraser");
    _paintView->cursorUpdateWithoutRefresh();
}

void MainWindowController::updateOriginalScrollView()
{
    // Preparing the canvas again is paired with a new toolbox; the tool, colour and line width
    // come from m_toolBoxController and so survive the zoom.
    auto toolbox = std::make_shared<QPToolbox>(static_cast<mv::UndoSink*>(this), m_toolBoxController);
    _paintView->preparePaintView(m_dataSource.get(), toolbox);
    _paintView->setDelegate(this);
}

void MainWindowController::zoomIn()
{
    m_zoom.zoomIn();
    applyScaleFactor();
}

void MainWindowController::zoomOut()
{
    m_zoom.zoomOut();
    applyScaleFactor();
}

void MainWindowController::zoomSliderClicked()
{
    // The slider holds percent, so 37 becomes 0.37; the controller then clamps it to its bounds.
    m_zoom.setScaleFromSlider(static_cast<float>(m_sliderZoom->value() / 100.0));
    applyScaleFactor();
}

void MainWindowController::fitScreen()
{
    // Leaving fit mode measures the visible area; entering it fits into the
    // area measured last (every resize measures it too).
    m_zoom.fitScreen(QSizeF(m_clipView->size()));
    // The controller changes its stored size only when fit mode is left, so the window's copy is
    // read back and not measured separately.
    m_clipViewSize = m_zoom.clipViewSize();
    applyScaleFactor();
}

// Moves the result view to the source view's position. scrollToPoint makes the result side report
// a change in turn; resultScrollViewDidChange then finds m_originalViewIsMoving set and returns,
// which ends the loop. This works only while the signals are delivered directly, inside this call.
void MainWindowController::originalScrollViewDidChange()
{
    if (m_scaleIsChanging || m_resultViewIsMoving || !m_clipView || !m_pResultClipView)
        return;
    m_originalViewIsMoving = true;
    const mv::Rect visible = m_clipView->documentVisibleRect();
    m_pResultClipView->scrollToPoint(QPointF(visible.x, visible.y));
    m_pResultScrollView->reflectScrolledClipView();
    m_originalViewIsMoving = false;
}

// The mirror image of originalScrollViewDidChange, with the two views and the two flags exchanged.
void MainWindowController::resultScrollViewDidChange()
{
    if (m_scaleIsChanging || m_originalViewIsMoving || !m_clipView || !m_pResultClipView)
        return;
    m_resultViewIsMoving = true;
    const mv::Rect visible = m_pResultClipView->documentVisibleRect();
    m_clipView->scrollToPoint(QPointF(visible.x, visible.y));
    _scrollViewOriginal->reflectScrolledClipView();
    m_resultViewIsMoving = false;
}

void MainWindowController::windowDidResize()
{
    if (!m_panesView || !m_bottomBar)
        return;
    // The canvases: equal halves with a one-pixel gap, the result pane ending
    // at the window's right edge.
    const int paneHeight = m_panesView->height();
    // For a width of 1280 the source pane gets 639 pixels from x = 0 and the result pane 640 from
    // x = 640, which leaves column 639 as the gap.
    const KVWindowLayout::Panes panes = KVWindowLayout::panes(m_panesView->width());
    m_orignialBackgroundView->setGeometry(panes.source.x, 0, panes.source.width, paneHeight);
    m_resultBackgroundView->setGeometry(panes.result.x, 0, panes.result.width, paneHeight);

    // The mode segments, centred in the right half.
    const int W = m_bottomBar->width();
    const int bw = m_pAutoModeButton->width();
    // With a bar of 1280 and buttons of 110 this is (640 - 440 - 3) / 2 + 640 = 738.5, rounded to
    // 739.
    const int x0 = KVWindowLayout::modeRowX(W, bw);
    QToolButton* const modes[] = {m_pAutoModeButton, m_pHorizontalModeButton, m_pVertivalModeButton, m_pSkewModeButton};
    QVector<QRectF> frames;
    for (int i = 0; i < 4; ++i) {
        // The step of bw + 1 leaves one pixel between the buttons, so from 739 they stand at 739,
        // 850, 961 and 1072. The frames beside them count from the cell's own left edge, which
        // lies one pixel further left, hence the 1.
        modes[i]->move(x0 + i * (bw + 1), kModeRowY);
        frames << QRectF(1 + i * (bw + 1), 0, bw, kModeRowHeight);
    }
    // The cell reaches one pixel past the first and last segment (their fills do).
    m_segmentCell->setGeometry(x0 - 1, kModeRowY, 4 * bw + 3 + 2, kModeRowHeight);
    m_segmentCell->setSegmentFrames(frames);
    // The cell has to lie under the buttons: they take the clicks and paint their icons and the
    // hover veil over its segments.
    m_segmentCell->lower();

    // "Power:" in the left half, centred inside its view.
    m_horizonRatioView->setGeometry(0, kModeRowY, W / 2, kModeRowHeight);
    const int titleWidth = m_horizonRatioTitle->width();
    const int sliderWidth = m_horizonRatioSlider->width();
    // With a view 640 wide, a title of 60 and a slider of 140, the group starts at (640 - 200) / 2
    // = 220 and the slider at 280.
    const int t = KVWindowLayout::centredGroupX(m_horizonRatioView->width(), titleWidth, sliderWidth);
    m_horizonRatioTitle->setGeometry(t, 0, titleWidth, kModeRowHeight);
    m_horizonRatioSlider->setGeometry(t + titleWidth, 0, sliderWidth, kModeRowHeight);

    // "Angle:" centred in the right half, its end labels under the slider's ends.
    const int angleTitleWidth = m_skewAngleTitle->width();
    const int angleSliderWidth = m_skewSlopAngleSlider->width();
    // The group is centred within half the width and then moved into the right half: 220 + 640 =
    // 860 for a bar of 1280.
    const int u = KVWindowLayout::centredGroupX(W * 0.5, angleTitleWidth, angleSliderWidth)
                  + KVWindowLayout::roundHalfAway(W * 0.5);
    m_skewAngleTitle->setGeometry(u, kAngleRowY, angleTitleWidth, 22);
    m_skewSlopAngleSlider->setGeometry(u + angleTitleWidth, kAngleRowY, angleSliderWidth, 22);
    m_skewAngleStartTitle->setGeometry(u + angleTitleWidth, kAngleLabelsY, m_skewAngleStartTitle->width(), 14);
    // The slider then spans 920 to 1060, and the 30 pixel label starts at 1045, so its middle lies
    // under the slider's end.
    m_skewAngleEndTitle->setGeometry(u + angleTitleWidth + angleSliderWidth - 15, kAngleLabelsY,
                                     m_skewAngleEndTitle->width(), 14);

    // The fit scale is measured against the source view as it is now.
    if (m_clipView && m_clipView->width() > 0 && m_clipView->height() > 0) {
        // The new size is only stored. The current scale stays as it is, and the size is used when
        // fit mode is next entered.
        m_clipViewSize = QSizeF(m_clipView->size());
        m_zoom.setClipViewSize(m_clipViewSize);
    }
}

// ---------------------------------------------------------------------------
// Saving

bool MainWindowController::canSave() const
{
    // Save needs an open picture and a current result; a stroke or a re-run empties the list and
    // disables Save until the next result arrives.
    return m_dataSource && !m_pResultImageArray.empty() && m_pResultImageArray.back()
           && !m_pResultImageArray.back()->bitmap.isNull();
}

bool MainWindowController::isFillRunning() const
{
    // Waiting fills count as well as the running one, because both are in the list; first passes
    // and cancelled runs do not.
    return std::any_of(m_threadArray.begin(), m_threadArray.end(),
                       [](const auto& r) { return !r->m_isForFirst && !r->isCancelled(); });
}

void MainWindowController::updateSaveControls()
{
    // The state comes from canSave alone, so each change of the result list has to be followed by
    // a call to this method.
    const bool enabled = canSave();
    if (m_btnSave)
        m_btnSave->setEnabled(enabled);
    if (m_saveMenuItem)
        m_saveMenuItem->setEnabled(enabled);
}

bool MainWindowController::saveNSImage(const mv::Bitmap& image, const QString& path, QString* error)
{
    // Rows are written as the bitmap holds them: top row first, like the file read.
    return mv::writeImageFile(image, path, error);
}

void MainWindowController::saveImage()
{
    if (!canSave())
        return;
    // Made at the first save and kept, so later panels work with the same accessory controller.
    if (!m_savePanelAccessoryViewController)
        m_savePanelAccessoryViewController = std::make_unique<QPSavePanelAccessoryViewController>();
    KVSavePanel panel(this, *m_savePanelAccessoryViewController);
    // Set before each run of the panel, with an empty text when no fill is active, so a note from
    // an earlier save does not stay.
    m_savePanelAccessoryViewController->setNote(
        isFillRunning() ? QStringLiteral("A fill is still running: the newest result shown so far is saved.")
                        : QString());
    if (!panel.run())
        return;
    const QString path = panel.chosenPath();
    if (path.isEmpty())
        return;
    // The result may have been dropped while the panel was open (a new stroke).
    if (!canSave()) {
        showAlert("The result could not be saved.", "There is no result to save yet.");
        return;
    }
    // Read only after the panel has closed, so a result that arrived while it was open is the one
    // saved.
    const mv::Bitmap image = m_pResultImageArray.back()->bitmap;
    QString error;
    if (!saveNSImage(image, path, &error))
        showAlert("The result could not be saved.", error);
}

// ---------------------------------------------------------------------------
// Application shell

bool MainWindowController::windowShouldClose()
{
    return KVQuitAlert::confirm(this);
}

void MainWindowController::showHelpWindow(bool force)
{
    // Without force the user's start-up choice decides, so the same method serves the automatic
    // showing and the menu item.
    if (!force && !HelpWindow::shouldShowAtStartup())
        return;
    // A second request brings the open tutorial to the front and does not create another.
    if (m_helpWindow) {
        m_helpWindow->raise();
        m_helpWindow->activateWindow();
        return;
    }
    // Centred over the main window at four fifths of its size.
    const QRect frame = geometry();
    // A tenth of the size on each side leaves four fifths: a window of 1280 x 800 at (100, 50)
    // gives 1024 x 640 at (228, 130).
    const QRect rect(frame.topLeft() + QPoint(frame.width() / 10, frame.height() / 10),
                     QSize(frame.width() * 4 / 5, frame.height() * 4 / 5));
    auto* help = new HelpWindow(rect, this);
    help->setAttribute(Qt::WA_DeleteOnClose);
    help->setWindowModality(Qt::ApplicationModal);
    auto* title = new MyTitleView(help);
    title->setM_windowTitle("Morvane Tutorial");
    title->setContentView(help->contentView());
    m_helpWindow = help;
    help->show();
}

void MainWindowController::openHelpURL()
{
    // If no browser could be started, the alert shows the tutorial's address, so the user can
    // still open it by hand.
    if (!HelpWindow::openTutorialInBrowser())
        showAlert("The tutorial could not be opened in the browser.", HelpWindow::tutorialUrl().toString());
}
