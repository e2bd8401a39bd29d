/*
 * Checks an operation that turns the clipboard's image into a picture, and the Qt reader of the
 * system clipboard. The fixture puts a substitute image source in a global slot before each test,
 * so a test picks the picture by assigning source.image and can count how often it is asked for.
 * The first three tests add the operation to a net, query or render it, and swap the substitute's
 * image to see whether the picture is kept, also across saving and loading. The last test leaves
 * the operation out and reads the system clipboard from two threads.
 */
#include "operations/source/PasteClipboardOp.h"

#include "foundation/files/ZFilePath.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/source/ClipboardImageSource.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/source/support/SourceOpsTestSupport.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Hands the operation a picture the test chose.
class FixedImageSource : public ClipboardImageSource {
public:
    QImage inq_image() override
    {
        ++calls;
        return image;
    }
    QImage image;
    int calls = 0;
};

class PasteClipboardOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_source_test_kinds();
        ClipboardImageSource::set_current(&source);
    }
    // The global slot still points at the member source here, so it is cleared before the fixture
    // and that member are destroyed.
    void TearDown() override { ClipboardImageSource::set_current(nullptr); }

    FixedImageSource source;
};

// Rows of different colours, the top half-transparent.
QImage striped(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(10 * y, 3 * x, 200, y == 0 ? 0 : 255));
    return image;
}

TEST_F(PasteClipboardOpTest, FirstScanLineLandsInRowZeroOpaque)
{
    source.image = striped(7, 5);
    OperationNet net("Paste", 1);
    auto* op = static_cast<PasteClipboardOp*>(net.add_operation(OpTypeIds::paste_clipboard, 0, 0, nullptr));
    const auto out = render(net, op);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->inq_width(), 7);
    ASSERT_EQ(out->inq_height(), 5);
    for (int y = 0; y < 5; ++y) {
        // Samples are indexed blue, green, red, alpha. Column 3 of row y was written with red 10 *
        // y, green 3 * 3 = 9 and blue 200. Row 0 has alpha 0 in the image, so its colours must
        // survive while its alpha becomes 255.
        EXPECT_EQ(sample(*out, 3, y, 2), 10 * y);
        EXPECT_EQ(sample(*out, 3, y, 1), 9);
        EXPECT_EQ(sample(*out, 3, y, 0), 200);
        EXPECT_EQ(sample(*out, 3, y, 3), 255);
    }
    // Read once: the picture stays when the clipboard changes.
    source.image = striped(3, 3);
    EXPECT_EQ(op->inq_output(0)->inq_width(), 7);
    EXPECT_EQ(source.calls, 1);
}

TEST_F(PasteClipboardOpTest, EmptyClipboardGivesNoOutputAndAsksAgain)
{
    OperationNet net("Paste", 1);
    auto* op = static_cast<PasteClipboardOp*>(net.add_operation(OpTypeIds::paste_clipboard, 0, 0, nullptr));
    EXPECT_EQ(op->inq_output(0), nullptr);
    // Taken after the first query, so the rise checked below is due to inq_output_rect alone.
    const int calls = source.calls;
    EXPECT_EQ(op->inq_output_rect(0), ZIntRect());
    EXPECT_GT(source.calls, calls);
    source.image = striped(4, 2);
    ASSERT_NE(op->inq_output(0), nullptr);
}

TEST_F(PasteClipboardOpTest, NetFileRoundTripKeepsThePictureWhateverTheClipboardHolds)
{
    QTemporaryDir dir;
    source.image = striped(9, 6);
    const QString first = dir.filePath(QStringLiteral("paste1.onet"));
    const QString second = dir.filePath(QStringLiteral("paste2.onet"));
    std::unique_ptr<ZGeneralPixelMap> pasted;
    {
        OperationNet net("Main", 1);
        auto* op = static_cast<PasteClipboardOp*>(net.add_operation(OpTypeIds::paste_clipboard, 0, 0, nullptr));
        pasted = render(net, op);
        ASSERT_TRUE(pasted);
        save_operation_net(net, ZFilePath(first));
    }
    // A different size and content: an operation that read the clipboard again after loading would
    // fail the pixel comparison.
    source.image = striped(2, 2);
    OperationNetSet nets = load_operation_net(ZFilePath(first));
    ASSERT_TRUE(nets.main);
    auto* op = dynamic_cast<PasteClipboardOp*>(nets.main->inq_first_operation());
    ASSERT_NE(op, nullptr);
    const auto restored = render(*nets.main, op);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(same_pixels(*restored, *pasted));
    save_operation_net(*nets.main, ZFilePath(second));
    QFile a(first), b(second);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // Saving the loaded net must reproduce the first file byte for byte, so nothing is lost or
    // added by a load.
    EXPECT_EQ(a.readAll(), b.readAll());
}

TEST_F(PasteClipboardOpTest, SystemClipboardIsReadOnTheGuiThread)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !QGuiApplication::clipboard())
        GTEST_SKIP() << "no clipboard";
    QGuiApplication::clipboard()->setImage(striped(5, 4));
    QtClipboardImageSource system;
    // From another thread (the editor's): the picture this thread read is
    // handed over without waiting for this one.
    std::atomic<bool> done{false};
    QImage seen;
    std::thread editor([&] {
        seen = system.inq_image();
        done = true;
    });
    // The join waits until done is set, so this thread goes on serving events for as long as the
    // worker is inside inq_image.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    editor.join();
    ASSERT_FALSE(seen.isNull());
    EXPECT_EQ(seen.size(), QSize(5, 4));
    // And directly on this thread.
    EXPECT_EQ(system.inq_image().size(), QSize(5, 4));
}

} // namespace
