// The picture loader on its own: it never waits for a decoding thread, only
// the newest load delivers, a load whose reader runs out of memory fails with
// the reason, and the loader may go while a read still waits.
#include "KVImageLoader.h"
#include "../support/ReadGate.h"
#include "../support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <new>
#include <stdexcept>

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
