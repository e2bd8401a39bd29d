// The request queue of the image item: records in and out, file names,
// deferred method calls and the clean-up when their object goes.
#include "app/item/QmlVistelItem.h"
#include "tests/app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Drives a QmlVistelItem from the test thread, with no editor thread running: calls such as undo
// or load_image put records in its queue, and dequeue_editor_request takes them out to be checked.
// Counter is the target of deferred calls; its slot counts them and notes the thread it ran on.
// The last argument of queue_invoke picks the queue: false puts the call among the editor
// requests, true in the preset queue, which run_preset_queue empties and inq_queue_length leaves
// out.
class Counter : public QObject {
    Q_OBJECT

public:
    int calls = 0;
    QThread* thread_seen = nullptr;

public slots:
    void hit()
    {
        ++calls;
        thread_seen = QThread::currentThread();
    }
};

TEST(EditorQueueTest, EmptyQueueAnswersAnEmptyRecord)
{
    QmlVistelItem item;
    const EditorRequest r = item.dequeue_editor_request();
    // An empty queue answers at once with ER_NONE instead of waiting; later tests use this to show
    // that nothing is left.
    EXPECT_EQ(r.type, ER_NONE);
    EXPECT_TRUE(r.text.isEmpty());
    EXPECT_EQ(r.point_x, 0.0);
    EXPECT_EQ(r.point_y, 0.0);
    EXPECT_TRUE(r.gradient.isEmpty());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r.arguments.doubles[i], 0.0);
}

TEST(EditorQueueTest, RequestsComeOutInOrderWithTheirArguments)
{
    QmlVistelItem item;
    item.viewrect_changed(1, 2, 3, 4, 5, 6);
    item.undo();
    item.set_viewing(VistelEditor::VIEW_SEGMENTS);
    item.start_lighting_scribble(7.5, 8.5);

    EditorRequest r = item.dequeue_editor_request();
    ASSERT_EQ(r.type, ER_VIEWRECT_CHANGED);
    // The six values differ, so a swapped or lost argument shows: slot 0 holds 1, slot 5 holds 6.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r.arguments.doubles[i], i + 1.0);
    EXPECT_EQ(item.dequeue_editor_request().type, ER_UNDO);
    r = item.dequeue_editor_request();
    EXPECT_EQ(r.type, ER_SET_VIEWING);
    EXPECT_EQ(r.int_word(0), VistelEditor::VIEW_SEGMENTS);
    r = item.dequeue_editor_request();
    EXPECT_EQ(r.type, ER_START_LIGHTING_SCRIBBLE);
    EXPECT_EQ(r.arguments.doubles[0], 7.5);
    EXPECT_EQ(r.arguments.doubles[1], 8.5);
    EXPECT_EQ(item.dequeue_editor_request().type, ER_NONE);
}

TEST(EditorQueueTest, FileUrlsBecomeLocalPaths)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Escapes are decoded, a plain path passes unchanged, and a host name is kept behind two
    // slashes.
    for (const Case c : {Case{"file:///home/ann/a.jpg", "/home/ann/a.jpg"},
                         Case{"file:///home/ann/with%20space.jpg", "/home/ann/with space.jpg"},
                         Case{"/plain/path.tif", "/plain/path.tif"},
                         Case{"file://remote-host/share/a.jpg", "//remote-host/share/a.jpg"}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(QmlVistelItem::local_path(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }
}

TEST(EditorQueueTest, LoadImageQueuesOnlyExistingFiles)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/a b.jpg");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();

    QmlVistelItem item;
    item.load_image(dir.path() + QStringLiteral("/missing.jpg"));
    EXPECT_EQ(item.inq_queue_length(), 0);
    // The existence check must use the converted local path; the URL text itself names no file.
    item.load_image(QUrl::fromLocalFile(path).toString());
    EXPECT_EQ(item.inq_queue_length(), 1);
    EXPECT_EQ(item.dequeue_editor_request().type, ER_LOAD_FILE);
}

TEST(EditorQueueTest, DeletedObjectsLoseTheirDeferredCalls)
{
    QmlVistelItem item;
    auto* doomed = new Counter;
    Counter kept;
    item.queue_invoke(doomed, "hit", false);
    item.queue_invoke(doomed, "hit", false);
    item.undo();
    item.queue_invoke(&kept, "hit", false);
    // Both of its calls must leave the queue here, since a record left behind would point to a
    // freed object.
    delete doomed;

    EXPECT_EQ(item.dequeue_editor_request().type, ER_UNDO);
    const EditorRequest r = item.dequeue_editor_request();
    EXPECT_EQ(r.type, ER_INVOKE_METHOD);
    EXPECT_EQ(r.word(0), &kept);
    EXPECT_EQ(item.dequeue_editor_request().type, ER_NONE);
}

TEST(EditorQueueTest, ThousandStepsOfOneObjectReachTheCleanUpOnceWhenItGoes)
{
    QmlVistelItem item;
    auto* doomed = new Counter;
    auto* preset = new Counter;
    for (int i = 0; i < 1000; ++i) {
        item.queue_invoke(doomed, "hit", false);
        item.queue_invoke(preset, "hit", true);
    }
    EXPECT_EQ(item.inq_queue_length(), 1000);
    delete doomed;
    // Counted per object, not per call: 1000 queued calls give one clean-up.
    EXPECT_EQ(item.inq_object_clean_ups(), 1);
    EXPECT_EQ(item.inq_queue_length(), 0);
    delete preset;
    EXPECT_EQ(item.inq_object_clean_ups(), 2);
    // Queued again after its clean-up, another object is watched afresh.
    auto* next = new Counter;
    item.queue_invoke(next, "hit", false);
    delete next;
    // The new object may get a deleted one's address, so a stale watch entry could leave the count
    // at 2.
    EXPECT_EQ(item.inq_object_clean_ups(), 3);
    EXPECT_EQ(item.dequeue_editor_request().type, ER_NONE);
}

TEST(EditorQueueTest, PresetQueueRunsOnceOnTheCallingThread)
{
    QmlVistelItem item;
    Counter counter;
    auto* doomed = new Counter;
    item.queue_invoke(&counter, "hit", true);
    item.queue_invoke(doomed, "hit", true);
    delete doomed;
    EXPECT_EQ(item.inq_queue_length(), 0);

    // The slot must run directly on the runner: a call posted to the counter's own thread would
    // wait for an event loop that never runs here.
    std::thread runner([&] { item.run_preset_queue(); });
    runner.join();
    EXPECT_EQ(counter.calls, 1);
    // The runner has ended, so its QThread object may be gone; the pointer is only compared.
    EXPECT_NE(counter.thread_seen, QThread::currentThread());
    item.run_preset_queue();
    EXPECT_EQ(counter.calls, 1);
}

} // namespace

#include "EditorQueueTest.moc"
