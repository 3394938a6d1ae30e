// The picture loader: it never waits for a decoding thread, only the newest
// load delivers, a load that runs out of memory (in its reader, its threads
// or its hand-over) fails with the reason and the window keeps its work, the
// loader may go while a read still waits, a load is counted until its threads
// have let go of everything, and the program ends without its static
// teardown while a picture still decodes.
#include "KVImageLoader.h"
#include "KVProgressWindow.h"
#include "../support/ReadGate.h"
#include "../support/WindowTestSupport.h"
#include "fake_engine.h"

#include "QPImageDataSource.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace {

// Reads of names holding "held" wait until released; every read returns a
// picture of the width given by the name's length.
using Reads = testsupport::ReadGate;

KVImageLoader::Reader readerOf(const std::shared_ptr<Reads>& reads)
{
    return Reads::reader(reads, [](const QString& path, QString*, QString*) -> std::optional<mv::Bitmap> {
        return mv::Bitmap(static_cast<int>(path.size()), 3);
    });
}

struct Delivery {
    int count = 0;
    KVLoadedImage last;
};

KVImageLoader::Done into(Delivery& d)
{
    return [&d](KVLoadedImage&& loaded) {
        ++d.count;
        d.last = std::move(loaded);
    };
}

// Waits without serving events (queued deliveries stay queued) until done()
// holds; false when ms pass first.
bool waitWithoutEvents(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(1);
    }
    return true;
}

// Injected allocation failures, disarmed when the test ends however it ends.
struct AllocationFailures {
    AllocationFailures(KVImageLoader::Allocation point, int skip, int count)
    {
        KVImageLoader::failAllocationsForTesting(point, skip, count);
    }
    ~AllocationFailures()
    {
        KVImageLoader::failAllocationsForTesting(KVImageLoader::Allocation::Thread, 0, 0);
        KVImageLoader::failAllocationsForTesting(KVImageLoader::Allocation::HandOver, 0, 0);
    }
};

}  // namespace

TEST(KVImageLoader, DeliversThePictureWithItsMaskAndEngineCopiesLater)
{
    auto reads = std::make_shared<Reads>();
    KVImageLoader loader(readerOf(reads));
    Delivery d;
    ASSERT_TRUE(loader.start("abcdef", into(d)));
    EXPECT_TRUE(loader.isLoading());
    EXPECT_EQ(d.count, 0);  // never on the caller's stack
    ASSERT_TRUE(windowtest::waitUntil([&] { return d.count > 0; }));
    EXPECT_FALSE(loader.isLoading());
    EXPECT_TRUE(d.last.ok);
    EXPECT_EQ(d.last.image.size(), QSize(6, 3));
    EXPECT_EQ(d.last.mask.size(), QSize(6, 3));
    ASSERT_NE(d.last.engineImage, nullptr);
    EXPECT_EQ(d.last.engineImage->size(), 6u * 3u * 4u);
    EXPECT_EQ(d.last.engineMask.size(), 6u * 3u);
    windowtest::settle(30);
    EXPECT_EQ(d.count, 1);
}

// The older of two loads ending first delivers nothing; the newer one does.
TEST(KVImageLoader, OnlyTheNewestLoadDeliversWhateverEndsFirst)
{
    auto reads = std::make_shared<Reads>();
    KVImageLoader loader(readerOf(reads));
    Delivery older, newer;
    ASSERT_TRUE(loader.start("held-a", into(older)));
    ASSERT_TRUE(windowtest::waitUntil([&] { return reads->isWaiting("held-a"); }));
    ASSERT_TRUE(loader.start("held-bbbb", into(newer)));
    ASSERT_TRUE(windowtest::waitUntil([&] { return reads->isWaiting("held-bbbb"); }));

    reads->release("held-a");
    ASSERT_TRUE(windowtest::waitUntil([&] { return reads->isDone("held-a"); }));
    windowtest::settle(100);
    EXPECT_EQ(older.count, 0);
    EXPECT_EQ(newer.count, 0);
    EXPECT_TRUE(loader.isLoading());

    reads->release("held-bbbb");
    ASSERT_TRUE(windowtest::waitUntil([&] { return newer.count > 0; }));
    EXPECT_EQ(newer.last.image.width(), 9);
    windowtest::settle(30);
    EXPECT_EQ(older.count, 0);
    EXPECT_EQ(newer.count, 1);
}

// Out of memory, or any other exception of the reader, is a failed load with
// its reason, not the end of the program.
TEST(KVImageLoader, ReaderExceptionsBecomeFailuresWithTheirReason)
{
    const struct {
        std::function<void()> raise;
        QString reason;
    } cases[] = {
        {[] { throw std::bad_alloc(); }, "Not enough memory for the picture."},
        {[] { throw std::runtime_error("the disk went away"); }, "the disk went away"},
        {[] { throw 42; }, "The picture could not be decoded."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        KVImageLoader loader([&c](const QString&, QString*, QString*) -> std::optional<mv::Bitmap> {
            c.raise();
            return std::nullopt;
        });
        Delivery d;
        ASSERT_TRUE(loader.start("x.png", into(d)));
        ASSERT_TRUE(windowtest::waitUntil([&] { return d.count > 0; }));
        EXPECT_FALSE(d.last.ok);
        EXPECT_TRUE(d.last.image.isNull());
        EXPECT_EQ(d.last.error, c.reason);
    }
    EXPECT_EQ(KVImageLoader::notEnoughMemoryText(), "Not enough memory for the picture.");

    // A reader that fails without a reason still gives one; a valid read of the same loader opens.
    KVImageLoader loader([](const QString& path, QString*, QString*) -> std::optional<mv::Bitmap> {
        if (path == "bad")
            return std::nullopt;
        return mv::Bitmap(4, 4);
    });
    Delivery d;
    ASSERT_TRUE(loader.start("bad", into(d)));
    ASSERT_TRUE(windowtest::waitUntil([&] { return d.count == 1; }));
    EXPECT_FALSE(d.last.ok);
    EXPECT_FALSE(d.last.error.isEmpty());
    ASSERT_TRUE(loader.start("good", into(d)));
    ASSERT_TRUE(windowtest::waitUntil([&] { return d.count == 2; }));
    EXPECT_TRUE(d.last.ok);
}

// Neither shutdown nor the destructor waits for a read; a read that ends
// after the loader has gone delivers nothing and touches nothing of it.
TEST(KVImageLoader, GoesWithoutWaitingForAReadThatDoesNotEnd)
{
    auto reads = std::make_shared<Reads>();
    Delivery d;
    // The program ends without its static destructors while a decode runs.
    const int idle = KVImageLoader::decodesInFlight();
    {
        auto loader = std::make_unique<KVImageLoader>(readerOf(reads));
        ASSERT_TRUE(loader->start("held-forever", into(d)));
        ASSERT_TRUE(windowtest::waitUntil([&] { return reads->isWaiting("held-forever"); }));
        loader->shutdown();
        EXPECT_FALSE(loader->isLoading());
        EXPECT_FALSE(loader->start("later", into(d)));  // nothing starts after shutdown
        loader.reset();  // returns while the read waits
    }
    EXPECT_TRUE(reads->isWaiting("held-forever"));
    EXPECT_EQ(KVImageLoader::decodesInFlight(), idle + 1);
    reads->release("held-forever");
    ASSERT_TRUE(windowtest::waitUntil([&] { return reads->isDone("held-forever"); }));
    EXPECT_TRUE(windowtest::waitUntil([&] { return KVImageLoader::decodesInFlight() == idle; }));
    windowtest::settle(100);
    EXPECT_EQ(d.count, 0);

    // The same without shutdown: the destructor alone supersedes.
    {
        auto loader = std::make_unique<KVImageLoader>(readerOf(reads));
        ASSERT_TRUE(loader->start("held-again", into(d)));
        ASSERT_TRUE(windowtest::waitUntil([&] { return reads->isWaiting("held-again"); }));
    }
    reads->release("held-again");
    ASSERT_TRUE(windowtest::waitUntil([&] { return reads->isDone("held-again"); }));
    windowtest::settle(100);
    EXPECT_EQ(d.count, 0);
}

namespace {

// Where memory runs out outside the reader: the load's threads (the first on
// the caller's thread, the one that decodes on that thread), the picture's
// hand-over, and the hand-over and then the failure's own first tries.
struct MemoryCase {
    const char* where;
    KVImageLoader::Allocation point;
    int skip;
    int count;
};

const MemoryCase kMemoryCases[] = {
    {"the load's first thread", KVImageLoader::Allocation::Thread, 0, 1},
    {"the decoding thread", KVImageLoader::Allocation::Thread, 1, 1},
    {"the picture's hand-over", KVImageLoader::Allocation::HandOver, 0, 1},
    {"the hand-over, then the failure twice", KVImageLoader::Allocation::HandOver, 0, 3},
};

}  // namespace

// Each ends as one failed load that says so, never on the caller's stack;
// the threads end, and the same loader opens the next file.
TEST(KVImageLoader, RunningOutOfMemoryOutsideTheReaderIsAFailedLoadThatSaysSo)
{
    for (const MemoryCase& c : kMemoryCases) {
        SCOPED_TRACE(c.where);
        auto reads = std::make_shared<Reads>();
        KVImageLoader loader(readerOf(reads));
        const int idle = KVImageLoader::decodesInFlight();
        Delivery d;
        {
            const AllocationFailures failures(c.point, c.skip, c.count);
            ASSERT_TRUE(loader.start("abcdef", into(d)));
            EXPECT_EQ(d.count, 0);
            ASSERT_TRUE(windowtest::waitUntil([&] { return d.count > 0; }));
        }
        EXPECT_FALSE(loader.isLoading());
        EXPECT_FALSE(d.last.ok);
        EXPECT_TRUE(d.last.image.isNull());
        EXPECT_EQ(d.last.engineImage, nullptr);
        EXPECT_EQ(d.last.error, KVImageLoader::notEnoughMemoryText());
        EXPECT_TRUE(windowtest::waitUntil([&] { return KVImageLoader::decodesInFlight() <= idle; }));
        windowtest::settle(30);
        EXPECT_EQ(d.count, 1);

        ASSERT_TRUE(loader.start("abcd", into(d)));
        ASSERT_TRUE(windowtest::waitUntil([&] { return d.count == 2; }));
        EXPECT_TRUE(d.last.ok);
        EXPECT_EQ(d.last.image.width(), 4);
    }
}

// When not even the failure can be posted, nothing starts: start() says so,
// nothing is loading, and nothing is delivered later.
TEST(KVImageLoader, NothingStartsWhenNotEvenTheFailureCanBePosted)
{
    auto reads = std::make_shared<Reads>();
    KVImageLoader loader(readerOf(reads));
    Delivery d;
    {
        const AllocationFailures noThread(KVImageLoader::Allocation::Thread, 0, 1);
        const AllocationFailures noPost(KVImageLoader::Allocation::HandOver, 0, 1);
        EXPECT_FALSE(loader.start("abcdef", into(d)));
    }
    EXPECT_FALSE(loader.isLoading());
    windowtest::settle(50);
    EXPECT_EQ(d.count, 0);
    ASSERT_TRUE(loader.start("abcd", into(d)));
    ASSERT_TRUE(windowtest::waitUntil([&] { return d.count == 1; }));
    EXPECT_TRUE(d.last.ok);
}

// In the window, each is a failed open with the reason: the picture, its
// marks, its history and the titles stay, and the sheet goes.
TEST(KVImageLoader, WindowKeepsItsWorkWhenTheLoadRunsOutOfMemory)
{
    FakeEngine engine([](FakeEngine&, unsigned char*, int, int, inpaintParameter* p, InpaintProgressCallback cb) {
        if (p->isFirstPass)
            cb(150, 0, 0, nullptr, p->userData);
    });
    MainWindowController w(engine.function());
    w.resize(1000, 700);
    w.show();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage picture(120, 90, QImage::Format_RGB32);
    picture.fill(qRgb(40, 120, 200));
    const QString first = dir.filePath("first.png");
    const QString second = dir.filePath("second.png");
    ASSERT_TRUE(picture.save(first));
    ASSERT_TRUE(picture.scaled(60, 40).save(second));
    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(first)));
    ASSERT_TRUE(windowtest::waitUntil([&] { return w.isPreProcessSucceeded(); }));
    windowtest::stroke(w._paintView, {{20, 45}, {60, 45}, {100, 45}});
    ASSERT_TRUE(windowtest::waitForIdle(w));
    const QPImageDataSource* model = w.dataSource();
    const mv::Bitmap mask = model->maskImage();
    ASSERT_NE(mask, mv::Bitmap(120, 90));
    const std::size_t undoCount = w.undoManager().undoCount();
    ASSERT_GT(undoCount, 0u);

    for (const MemoryCase& c : kMemoryCases) {
        SCOPED_TRACE(c.where);
        {
            const AllocationFailures failures(c.point, c.skip, c.count);
            EXPECT_FALSE(windowtest::openFile(w, QUrl::fromLocalFile(second), 5000));
        }
        EXPECT_FALSE(w.isOpening());
        EXPECT_FALSE(w.progressWindow()->isVisible());
        ASSERT_NE(w.lastAlert(), nullptr);
        EXPECT_EQ(w.lastAlert()->text(), "The file can not be opened.");
        EXPECT_EQ(w.lastAlert()->informativeText(), "Not enough memory for the picture.");
        w.lastAlert()->close();
        EXPECT_EQ(w.dataSource(), model);
        EXPECT_EQ(w.dataSource()->mainImage().size(), QSize(120, 90));
        EXPECT_EQ(w.dataSource()->maskImage(), mask);
        EXPECT_EQ(w.undoManager().undoCount(), undoCount);
        EXPECT_EQ(w.windowTitle(), "first.png - Morvane");
    }
    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(second)));
    EXPECT_EQ(w.dataSource()->mainImage().size(), QSize(60, 40));
}

// A load posted just before a newer start() is not handed to the newer one:
// the older picture never arrives under the newer name.
TEST(KVImageLoader, APostedLoadIsNotHandedToANewerStart)
{
    auto reads = std::make_shared<Reads>();
    KVImageLoader loader(readerOf(reads));
    Delivery older, newer;
    const int idle = KVImageLoader::decodesInFlight();
    ASSERT_TRUE(loader.start("abc", into(older)));
    // Its threads end while no event is served: its delivery waits in the queue.
    ASSERT_TRUE(waitWithoutEvents([&] { return KVImageLoader::decodesInFlight() <= idle; }));
    ASSERT_TRUE(loader.start("held-newer", into(newer)));
    ASSERT_TRUE(windowtest::waitUntil([&] { return reads->isWaiting("held-newer"); }));
    windowtest::settle(100);
    EXPECT_EQ(older.count, 0);
    EXPECT_EQ(newer.count, 0);
    EXPECT_TRUE(loader.isLoading());

    reads->release("held-newer");
    ASSERT_TRUE(windowtest::waitUntil([&] { return newer.count > 0; }));
    EXPECT_EQ(newer.last.image.width(), 10);
    windowtest::settle(30);
    EXPECT_EQ(older.count, 0);
    EXPECT_EQ(newer.count, 1);
}

namespace {

// Holds a decoding thread in its last steps until the test releases it.
struct EndGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;

    void holdHere()
    {
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    }
    bool isHeld()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// A reader whose copies, destroyed off the main thread, hold there: the
// thread's own copy goes with the thread's closure.
struct HeldWhenDestroyed {
    std::shared_ptr<EndGate> gate;
    std::thread::id mainThread = std::this_thread::get_id();

    HeldWhenDestroyed(std::shared_ptr<EndGate> g) : gate(std::move(g)) {}
    HeldWhenDestroyed(const HeldWhenDestroyed&) = default;
    HeldWhenDestroyed(HeldWhenDestroyed&&) = default;
    ~HeldWhenDestroyed()
    {
        if (gate && std::this_thread::get_id() != mainThread)
            gate->holdHere();
    }
    std::optional<mv::Bitmap> operator()(const QString&, QString*, QString*) const { return mv::Bitmap(5, 5); }
};

// A thread-local object of the decoding thread that holds when the thread ends.
struct HeldAtThreadExit {
    std::shared_ptr<EndGate> gate;
    ~HeldAtThreadExit()
    {
        if (gate)
            gate->holdHere();
    }
};

pthread_key_t g_heldKey;

}  // namespace

// What a decoding thread holds goes after its body has returned: its closure
// (the reader's copy), its thread-local objects, and the values of its
// thread-specific keys (a library's per-thread state, Qt's own included).
// The load stays counted until all of them are gone.
TEST(KVImageLoader, ALoadIsCountedUntilItsThreadsHaveLetGoOfEverything)
{
    ASSERT_EQ(pthread_key_create(&g_heldKey, [](void* gate) { static_cast<EndGate*>(gate)->holdHere(); }), 0);
    const struct {
        const char* what;
        std::function<KVImageLoader::Reader(const std::shared_ptr<EndGate>&)> reader;
    } cases[] = {
        {"the closure", [](const std::shared_ptr<EndGate>& gate) { return KVImageLoader::Reader(HeldWhenDestroyed(gate)); }},
        {"a thread-local object",
         [](const std::shared_ptr<EndGate>& gate) {
             return [gate](const QString&, QString*, QString*) -> std::optional<mv::Bitmap> {
                 thread_local HeldAtThreadExit held;
                 held.gate = gate;
                 return mv::Bitmap(5, 5);
             };
         }},
        {"a thread-specific value",
         [](const std::shared_ptr<EndGate>& gate) {
             return [gate](const QString&, QString*, QString*) -> std::optional<mv::Bitmap> {
                 pthread_setspecific(g_heldKey, gate.get());
                 return mv::Bitmap(5, 5);
             };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto gate = std::make_shared<EndGate>();
        struct ReleaseAtEnd {
            std::shared_ptr<EndGate> gate;
            ~ReleaseAtEnd() { gate->release(); }
        } releaseAtEnd{gate};
        const int idle = KVImageLoader::decodesInFlight();
        {
            KVImageLoader loader(c.reader(gate));
            Delivery d;
            ASSERT_TRUE(loader.start("x.png", into(d)));
            ASSERT_TRUE(windowtest::waitUntil([&] { return d.count == 1; }));
            EXPECT_TRUE(d.last.ok);
            ASSERT_TRUE(windowtest::waitUntil([&] { return gate->isHeld(); }));
        }
        windowtest::settle(50);
        EXPECT_EQ(KVImageLoader::decodesInFlight(), idle + 1);
        gate->release();
        EXPECT_TRUE(windowtest::waitUntil([&] { return KVImageLoader::decodesInFlight() <= idle; }));
    }
    pthread_key_delete(g_heldKey);
}

// The program's last step, in a child process that ends the way main does:
// with a picture still decoding it ends with its status and without its
// static destructors; with none it takes the normal return, static
// destructors and all.
TEST(EndOfProgram, EndsWithItsStatusAndNoStaticTeardownUnderADecode)
{
    const struct {
        const char* decode;
        int status;
        bool teardown;
    } cases[] = {
        {"held", 0, false},
        {"held", 5, false},
        {"none", 0, true},
        {"none", 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.decode) + " " + std::to_string(c.status));
        QProcess child;
        child.start(QStringLiteral(MORVANE_END_OF_PROGRAM_CHILD), {QString::number(c.status), c.decode});
        ASSERT_TRUE(child.waitForFinished(10000)) << "the program did not end";
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(child.exitCode(), c.status) << err.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("decoding %1\n").arg(c.teardown ? 0 : 1))) << out.toStdString();
        EXPECT_EQ(err.contains("static teardown"), c.teardown) << err.toStdString();
    }
}
