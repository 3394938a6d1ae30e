// One drop rule for every drop target: exactly one local file whose
// lower-cased extension is in the open list, on entry, on moves and on the drop.
#include <gtest/gtest.h>

#include "KVDropTarget.h"
#include "MyImageView.h"
#include "MyRoundBackgroundView.h"
#include "UZDragDropView.h"  // KVDropDelegate

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <functional>
#include <memory>

namespace {

// Answers by the shared rule and records what it is asked to open.
class RecordingDelegate : public KVDropDelegate {
public:
    bool judgeWhetherAcceptDrop(const QStringList& paths) override
    {
        // Counted so that the test can tell a refusal by the shared rule from a widget that never
        // asked its delegate.
        ++judged;
        return KVDropTarget::acceptsPaths(paths);
    }
    bool openFileWithURL(const QUrl& url) override
    {
        opened << url.toLocalFile();
        return true;
    }
    int judged = 0;
    QStringList opened;
};

// The paths become file URLs without any look at the disk, and the test creates none of these
// files, so the verdicts rest on the number of paths and on their names.
std::unique_ptr<QMimeData> filesMime(const QStringList& paths)
{
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    return mime;
}

// One flag for each stage, so that a failed check names the stage that broke the rule.
struct Outcome {
    bool enterAccepted = false;
    bool moveAccepted = false;
    bool dropAccepted = false;
};

// Sends the entry, the move and the drop synchronously, so each event can be read as soon as
// sendEvent returns. The later two are sent even after a refused entry. The events only borrow
// mime, which the caller keeps alive.
Outcome dragOnto(QWidget* target, const QMimeData* mime)
{
    Outcome o;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // Copy and move are both offered, but an entry counts only when it settles on copy: an
    // accepted drag that ended as a move would read as refused here.
    o.enterAccepted = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    o.moveAccepted = move.isAccepted();
    QDropEvent drop(QPointF(6, 6), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    o.dropAccepted = drop.isAccepted();
    return o;
}

struct Target {
    const char* name;
    // Builds the widget with its delegate set and hands over ownership. It hides from the tests
    // that the classes name their setter differently.
    std::function<std::unique_ptr<QWidget>(KVDropDelegate*)> make;
};

// GoogleTest finds this overload by argument type and prints the name instead of the bytes of the
// struct.
void PrintTo(const Target& t, std::ostream* os)
{
    *os << t.name;
}

class DropTargets : public ::testing::TestWithParam<Target> {};

TEST_P(DropTargets, OnePictureFileOfAnOpenableTypeOnly)
{
    // The extension is what follows the last dot, in any case: "scan.Tiff" counts as tiff, while a
    // file called just "png" has no extension. Two files are refused even though each alone would
    // pass.
    struct Case {
        QStringList paths;
        bool accepted;
    } cases[] = {
        {{"/pictures/x.PNG"}, true},
        {{"/pictures/a.jpeg"}, true},
        {{"/pictures/scan.Tiff"}, true},
        {{"/pictures/a.png", "/pictures/b.png"}, false},
        {{"/pictures/anim.gif"}, false},
        {{"/pictures/noextension"}, false},
        {{"/pictures/png"}, false},
    };
    for (const Case& c : cases) {
        // A new delegate for each case starts the counters at zero. It is declared before the
        // widget and so outlives it.
        RecordingDelegate delegate;
        std::unique_ptr<QWidget> target = GetParam().make(&delegate);
        const auto mime = filesMime(c.paths);
        const Outcome o = dragOnto(target.get(), mime.get());
        const std::string what = c.paths.join(",").toStdString();
        EXPECT_EQ(o.enterAccepted, c.accepted) << what;
        EXPECT_EQ(o.moveAccepted, c.accepted) << what;
        EXPECT_EQ(o.dropAccepted, c.accepted) << what;
        // Refused cases must have asked too; the exact number is left open, since a widget may ask
        // at more than one stage.
        EXPECT_GT(delegate.judged, 0) << what;
        // The file is handed over once the drop has returned.
        EXPECT_TRUE(delegate.opened.isEmpty()) << what;
        // Runs the deferred opening while the widget and delegate still exist; without it the
        // accepted cases would find the list empty.
        QCoreApplication::processEvents();
        if (c.accepted)
            EXPECT_EQ(delegate.opened, QStringList{c.paths.first()}) << what;
        else
            EXPECT_TRUE(delegate.opened.isEmpty()) << what;
    }
}

TEST_P(DropTargets, DragsWithoutFilesOrDelegateAreRefused)
{
    RecordingDelegate delegate;
    std::unique_ptr<QWidget> target = GetParam().make(&delegate);
    QMimeData text;
    // The text reads like an acceptable path, but it is plain text and carries no URL.
    text.setText("/pictures/x.png");
    Outcome o = dragOnto(target.get(), &text);
    EXPECT_FALSE(o.enterAccepted || o.moveAccepted || o.dropAccepted);

    QMimeData remote;
    // The extension would pass; the URL is refused because it names no local file.
    remote.setUrls({QUrl("https://example.org/x.png")});
    o = dragOnto(target.get(), &remote);
    EXPECT_FALSE(o.enterAccepted || o.moveAccepted || o.dropAccepted);
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate.opened.isEmpty());

    // The same path is accepted in the test above, so only the absent delegate can cause this
    // refusal.
    std::unique_ptr<QWidget> orphan = GetParam().make(nullptr);
    const auto mime = filesMime({"/pictures/x.png"});
    o = dragOnto(orphan.get(), mime.get());
    EXPECT_FALSE(o.enterAccepted || o.moveAccepted || o.dropAccepted);
}

INSTANTIATE_TEST_SUITE_P(
    AllTargets, DropTargets,
    ::testing::Values(Target{"MyRoundBackgroundView",
                             [](KVDropDelegate* d) {
                                 auto w = std::make_unique<MyRoundBackgroundView>();
                                 w->setDelegate(d);
                                 return std::unique_ptr<QWidget>(std::move(w));
                             }},
                      Target{"MyImageView",
                             [](KVDropDelegate* d) {
                                 auto w = std::make_unique<MyImageView>();
                                 w->setDelegate(d);
                                 return std::unique_ptr<QWidget>(std::move(w));
                             }},
                      Target{"UZDragDropView",
                             [](KVDropDelegate* d) {
                                 auto w = std::make_unique<UZDragDropView>();
                                 w->setMyDelegate(d);
                                 return std::unique_ptr<QWidget>(std::move(w));
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
