// The main window: opening and dropping images, the marking and direction
// controls, background fills after every change, the result view, undo and
// redo.
//
// Structure (all on the main thread):
//  - the window and its controls are built in code (buildWindow()); the
//    controls carry their member names as object names;
//  - m_dataSource is the opened picture's model, shown by the source canvas
//    _paintView with a fresh tool registry; m_pResultDataSource is the result
//    canvas's own model, made from the first result;
//  - every engine run is a KVThreadInfo queued on the one KVEngineWorker. The
//    main thread copies the picture (once per picture) and reads the engine
//    mask from the mask bitmap when it makes the request; the worker's events
//    come back as queued calls and are dropped unless their request is still
//    in m_threadArray and belongs to the current image (m_generation);
//  - the window's undo manager holds mask snapshots (ten levels);
//  - both canvases always show the same zoom (m_zoom holds the rules) and
//    scroll together; the panes and the lower controls are placed by
//    windowDidResize() at every size;
//  - results reach the result view through m_resultHandOver: the worker
//    prepares the bitmap the view shows, the main thread swaps it in and
//    redraws the part that changed;
//  - pictures are decoded off the main thread (m_imageLoader) while the
//    progress sheet is up; only a picture that decoded replaces the one on
//    screen, and nothing waits for a decode;
//  - the newest kept result is what Save writes.
#ifndef MORVANE_MAIN_WINDOW_CONTROLLER_H
#define MORVANE_MAIN_WINDOW_CONTROLLER_H

#include "HelpWindow.h"
#include "KVImageLoader.h"
#include "KVResultHandOver.h"
#include "KVThreadInfo.h"
#include "KVZoomController.h"
#include "ParameterObject.h"
#include "UZDragDropView.h"

#include "Color.h"
#include "Geometry.h"
#include "QPPaintView.h"
#include "Signal.h"
#include "UndoManager.h"
#include "UndoSink.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>


class KVProgressWindow;
class MySegmentedCell;
class QPSavePanelAccessoryViewController;
class KVSpinningIndicator;
class KVToolboxController;
class QAction;
class QLabel;
class QMessageBox;
class QPCenteringClipView;
class QPImageDataSource;
class QPScalingScrollView;
class QSlider;
class QToolButton;

class MainWindowController : public QMainWindow,
                             public mv::UndoSink,
                             public QPPaintViewDelegate,
                             public KVDropDelegate {
    Q_OBJECT
public:
    // engine: the engine entry to call on the worker; empty means the real one.
    // reader: how opened files are decoded; empty means mv::readImageFile.
    explicit MainWindowController(KVEngineFunction engine = {}, QWidget* parent = nullptr,
                                  KVImageLoader::Reader reader = {});
    // Cancels and joins the worker before anything else goes.
    ~MainWindowController() override;

    // The extensions the open panel and drops accept, in order.
    static QStringList acceptedExtensions();

    // Opening.
    void selectFile();
    // Starts opening the file and returns at once: true when the decoding
    // started. The picture replaces the current one only once it has been
    // decoded; a file that does not open changes nothing but shows why.
    bool openFileWithURL(const QUrl& url) override;
    bool judgeWhetherAcceptDrop(const QStringList& paths) override;
    void setUpPaintView();

    // Processing.
    void startSynthsisThread();
    void startSynthsisThreadForFirst();
    void cancelAllProcessThread();
    void cancelAllProcessThreadBesidesFirstMake();
    void clearResultImageArray();
    // Shows the result (its bitmap moves into the result view, no copy) and keeps it as the only result.
    void drawResultToResultImage(KVResultImage&& result);
    void updateResultImage();
    void updateProgressWindow(int percent);
    void dissmisProgressWindow();
    void startInpaintProgressIndicator();
    void stopInpaintProgressIndicator();

    // Marking and direction controls.
    void redBrushToolClicked();
    void protectedBrushToolClicked();
    void eraserToolClicked();
    void clearToolClicked();
    void brushSizeSliderClicked();
    void ratioSliderClicked();
    void angleSliderClicked();
    void modeSelectButtonClicked(QObject* sender);
    void undo();
    void redo();
    void updateControlStatus();
    static void setTextColor(const QColor& color, QToolButton* button);

    // QPPaintViewDelegate
    void QPPaintViewMouseDown() override;
    void QPPaintViewMouseUp() override;

    // mv::UndoSink
    void handleUndoWithImageData(const mv::ImageData& mainData, const mv::ImageData& maskData,
                                 const mv::Rect& frame, const mv::Rect& selection, bool setSelection,
                                 const mv::Rect& maskRect) override;

    // Zoom, fit, scroll synchronisation and layout.
    void zoomIn();
    void zoomOut();
    // The zoom slider moved (its value, in percent, is the new factor).
    void zoomSliderClicked();
    // The fit / 1:1 toggle.
    void fitScreen();
    // Gives both scroll views the zoom factor (keeping the visible centre,
    // the result view following the source view), then the cursors.
    void applyScaleFactor();
    // A fresh tool registry for the source canvas after a zoom change.
    void updateOriginalScrollView();
    // Bounds-change observers of the two clip views.
    void originalScrollViewDidChange();
    void resultScrollViewDidChange();
    // Lays out the panes and the lower controls for the window's width.
    void windowDidResize();
    const KVZoomController& zoomController() const { return m_zoom; }

    // Saving.
    // True while a result is kept (Save is enabled exactly then).
    bool canSave() const;
    // True while a fill (not the analysis) is queued or running.
    bool isFillRunning() const;
    void saveImage();
    // Writes a bitmap by the path's extension; false (and the reason) on failure.
    static bool saveNSImage(const mv::Bitmap& image, const QString& path, QString* error = nullptr);
    QPSavePanelAccessoryViewController* savePanelAccessoryViewController() const
    {
        return m_savePanelAccessoryViewController.get();
    }

    // Application shell.
    // Asks "Quit the app?" before the window closes (the application turns this on).
    void setAsksBeforeClosing(bool ask) { m_asksBeforeClosing = ask; }
    bool asksBeforeClosing() const { return m_asksBeforeClosing; }
    // The question; true when the window may close.
    bool windowShouldClose();
    // Shows the tutorial window (application-modal) unless the user turned it
    // off; force shows it anyway (the Help menu).
    void showHelpWindow(bool force = false);
    HelpWindow* helpWindow() const { return m_helpWindow; }
    // Opens the tutorial in the user's browser.
    void openHelpURL();

    // Shuts the worker down (cancel + join); later requests are ignored.
    void shutdownProcessing();

    // State, for the window's other parts and for tests.
    QPImageDataSource* dataSource() const { return m_dataSource.get(); }
    QPImageDataSource* resultDataSource() const { return m_pResultDataSource.get(); }
    const std::vector<std::shared_ptr<ParameterObject>>& resultImages() const { return m_pResultImageArray; }
    const std::vector<std::shared_ptr<KVThreadInfo>>& requests() const { return m_threadArray; }
    bool isPreProcessSucceeded() const { return m_bPreProcessSuccessed; }
    std::uint64_t imageGeneration() const { return m_generation; }
    int filterMode() const { return m_filterMode; }
    mv::UndoManager& undoManager() { return m_undoManager; }
    KVEngineWorker& engineWorker() { return *m_worker; }
    KVProgressWindow* progressWindow() const { return m_wndProgress; }
    // The last alert shown (kept until the next one), or null.
    QMessageBox* lastAlert() const { return m_lastAlert; }
    QSizeF clipViewSize() const { return m_clipViewSize; }
    // How many results have been handed over to the result view so far.
    int resultHandOvers() const { return m_resultHandOvers; }
    KVResultHandOver& resultHandOver() { return m_resultHandOver; }
    // True while a picture is being decoded for an open.
    bool isOpening() const { return m_imageLoader.isLoading(); }
    // Whether the last open that ended brought its picture in.
    bool lastOpenSucceeded() const { return m_lastOpenSucceeded; }
    // The notice about a picture that opened with losses (kept until the next open), or null.
    QMessageBox* openNotice() const { return m_openNotice; }

    // Sizes of the controls, also read by the layout and zoom code.
    static constexpr int kBrushSizeMin = 2;
    static constexpr int kBrushSizeMax = 100;
    static constexpr int kPowerSteps = 100;     // slider units per 1.0 of power
    static constexpr int kPowerMax = 95;        // power 0.95: a filter always lets offsets through
    static constexpr int kPowerDefault = 50;
    static constexpr int kAngleMin = 0;
    static constexpr int kAngleMax = 180;
    static constexpr int kAngleDefault = 45;

    // Controls, named as in the window's description (object names alike).
    QPScalingScrollView* _scrollViewOriginal = nullptr;
    QPScalingScrollView* m_pResultScrollView = nullptr;
    QPPaintView* m_pResultPaintView = nullptr;
    QLabel* m_pImageInfoTitle = nullptr;
    QPPaintView* _paintView = nullptr;
    QLabel* _statusInfo = nullptr;
    QToolButton* m_btnOpen = nullptr;
    QToolButton* m_btnSave = nullptr;
    QToolButton* m_btnRedBrush = nullptr;
    QToolButton* m_btnGreenBrush = nullptr;
    QToolButton* m_btnEraser = nullptr;
    QToolButton* m_btnClear = nullptr;
    QToolButton* m_btnProtectedBrush = nullptr;
    QToolButton* m_btnZoomOut = nullptr;
    QToolButton* m_btnZoomIn = nullptr;
    QToolButton* m_btnFitScreen = nullptr;
    QSlider* m_sliderZoom = nullptr;
    QLabel* m_labelBrushSize = nullptr;
    QSlider* m_sliderBrushSize = nullptr;
    QLabel* m_labelBrushSizeValue = nullptr;
    QWidget* m_orignialBackgroundView = nullptr;
    QWidget* m_resultBackgroundView = nullptr;
    KVProgressWindow* m_wndProgress = nullptr;
    QLabel* m_wndProgressTitle = nullptr;
    QToolButton* m_btnUndo = nullptr;
    QToolButton* m_btnRedo = nullptr;
    KVSpinningIndicator* m_inpaintProgressIndicator = nullptr;
    QLabel* m_pProcessStateInfo = nullptr;
    UZDragDropView* m_dragDropView = nullptr;
    QAction* m_openMenuItem = nullptr;
    QAction* m_saveMenuItem = nullptr;
    QAction* m_undoMenuItem = nullptr;
    QAction* m_redoMenuItem = nullptr;
    QAction* m_zoomInMenuItem = nullptr;
    QAction* m_zoomOutMenuItem = nullptr;
    QSlider* m_horizonRatioSlider = nullptr;
    QWidget* m_horizonRatioView = nullptr;
    QLabel* m_horizonRatioTitle = nullptr;
    QSlider* m_skewSlopAngleSlider = nullptr;
    QLabel* m_skewAngleTitle = nullptr;
    QLabel* m_skewAngleStartTitle = nullptr;
    QLabel* m_skewAngleEndTitle = nullptr;
    QToolButton* m_pAutoModeButton = nullptr;
    QToolButton* m_pHorizontalModeButton = nullptr;
    QToolButton* m_pVertivalModeButton = nullptr;
    QToolButton* m_pSkewModeButton = nullptr;
    QPCenteringClipView* m_clipView = nullptr;
    QPCenteringClipView* m_pResultClipView = nullptr;
    MySegmentedCell* m_segmentCell = nullptr;
    QWidget* m_panesView = nullptr;
    QWidget* m_bottomBar = nullptr;
    QAction* m_quitMenuItem = nullptr;
    QAction* m_helpMenuItem = nullptr;
    QAction* m_helpInBrowserMenuItem = nullptr;

    // Observable properties.
    mv::Observable<float> m_fScaleFactor{1.0f};
    mv::Observable<float> m_fMinScaleFactor{0.05f};
    mv::Observable<float> m_fMaxScaleFactor{4.0f};
    int m_nOriginalWidth = 0;
    int m_nOriginalHeight = 0;
    int m_nDestWidth = 0;
    int m_nDestHeight = 0;
    bool m_isFitScreen = true;
    bool m_originalViewIsMoving = false;
    bool m_resultViewIsMoving = false;
    bool m_scaleIsChanging = false;

    // Tooltip texts.
    QString m_tooltipOpen;
    QString m_tooltipSave;
    QString m_tooltipRedBrush;
    QString m_tooltipProtectedBrush;
    QString m_tooltipGreenBrush;
    QString m_tooltipClearBrush;
    QString m_tooltipEraseBrush;
    QString m_tooltipEnableResize;
    QString m_tooltipBrushSizeSlider;
    QString m_tooltipUndo;
    QString m_tooltipRedo;
    QString m_tooltipProcess;

    // The button's image name, as set by setButtonImage().
    static QString buttonImageName(const QToolButton* button);
    static void setButtonImage(QToolButton* button, const QString& name);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildWindow();
    void buildMenus();
    void awakeFromNib();
    void reRun();
    void dropNormalRequests();
    // engineMask: the mask as the engine takes it when already made (else it is made here).
    void submitRequest(bool firstPass, std::vector<unsigned char> engineMask = {});
    void handleEngineEvent(const KVEngineEvent& event);
    void takeWaitingResult();
    void showOpenNotice(const QString& warning);
    void updateUndoControls();
    void updateIndicator();
    void finishOpen(const QString& path, KVLoadedImage&& loaded);
    // The first pass of the picture on screen has neither ended nor failed.
    bool isAnalysing() const;
    void restoreSheetAfterFailedOpen();
    void publishZoom();
    void updateSaveControls();
    void showAlert(const QString& text, const QString& informativeText);
    std::shared_ptr<KVThreadInfo> findRequest(std::uint64_t id) const;

    KVToolboxController& m_toolBoxController;
    mv::Color m_pMaskColor;
    mv::Color m_pProtectedMaskColor;
    int m_filterMode = 0;
    QSizeF m_clipViewSize;

    std::unique_ptr<QPImageDataSource> m_dataSource;
    // Shared with the kept result, which reads its picture.
    std::shared_ptr<QPImageDataSource> m_pResultDataSource;
    // Where the result view's picture differs from the opened one (picture coordinates).
    QRect m_resultChangedRect;
    std::vector<std::shared_ptr<ParameterObject>> m_pResultImageArray;
    std::vector<std::shared_ptr<KVThreadInfo>> m_threadArray;
    // The picture as the engine takes it, made once per picture for all its requests.
    std::shared_ptr<const std::vector<unsigned char>> m_engineImage;
    bool m_bPreProcessSuccessed = false;
    bool m_lastOpenSucceeded = false;
    std::uint64_t m_generation = 0;
    std::uint64_t m_nextRequestId = 0;
    int m_resultHandOvers = 0;

    KVZoomController m_zoom;
    bool m_asksBeforeClosing = false;
    QPointer<HelpWindow> m_helpWindow;
    std::unique_ptr<QPSavePanelAccessoryViewController> m_savePanelAccessoryViewController;

    mv::UndoManager m_undoManager;
    mv::Connection m_undoObservation;
    QPointer<QMessageBox> m_lastAlert;
    QPointer<QMessageBox> m_openNotice;

    KVImageLoader m_imageLoader;
    // The newest result waiting for the main thread, and the spare bitmap (shared with the worker).
    KVResultHandOver m_resultHandOver;

    // Declared last, so destroyed first; the destructor body has joined it by then.
    std::unique_ptr<KVEngineWorker> m_worker;
};

#endif
