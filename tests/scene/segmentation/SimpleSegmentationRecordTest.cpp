// The segmentation's state record: a fresh picture's bytes, version 0
// label entries, a round trip through set_image with trained data, and
// damaged or foreign records refused for a fresh segmentation.
#include "scene/segmentation/SimpleSegmentation.h"

#include "tests/scene/brush/BrushTestScene.h"
#include "tests/vision/segmentation/pipelines/SegmentationDataFolder.h"
#include "tests/vision/support/ReportCapture.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "scene/brush/ScribbleBrush.h"
#include "vision/segmentation/scribbled/VScribbledSegmentationChanges.h"

#include <QByteArray>

#include <gtest/gtest.h>

using namespace brush_test;
using namespace TavikVisionLib;

namespace {

// The highest byte comes first, so 77 becomes 00 00 00 4D and -1 becomes FF FF FF FF. The cast to
// unsigned keeps the shift free of sign bits.
QByteArray be32_bytes(int32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((uint32_t(v) >> (24 - 8 * i)) & 0xFF);
    return b;
}

QByteArray byte(int v)
{
    return QByteArray(1, char(v));
}

// A failed write is recorded but does not stop the test: whatever data holds is still returned, so
// the caller's comparison may fail as well.
QByteArray record_of(const SimpleSegmentation& engine)
{
    ZData data;
    ZWMemory out(data);
    EXPECT_TRUE(engine.write_state(out));
    return data.to_qbytearray();
}

bool read_record(SimpleSegmentation& engine, const QByteArray& bytes)
{
    ZData data(bytes);
    ZRMemory in(data);
    return engine.read_state(in);
}

// Rows 0 to 50 are one flat light colour, rows 51 to 89 dark with a small ripple along x. Labels
// at (60, 10) and (60, 80) therefore fall on opposite sides of the edge.
ZGeneralPixelMap test_picture()
{
    return picture(120, 90, [](int x, int y) { return y > 50 ? 0x206020u + uint32_t(x % 5) : 0xE0B090u; });
}

// The label and class part of a record: entries as a version writes them.
QByteArray labels_and_classes(int version, const std::vector<SegmentationLabel>& labels,
                              const std::vector<SegmentationLabelClass>& classes)
{
    QByteArray b = be32_bytes(version) + be32_bytes(int(labels.size()));
    for (const SegmentationLabel& l : labels) {
        // These fields take 14 bytes. With the class index an entry is 18 bytes, or 22 in version
        // 0, whose extra int32 sits between the two.
        b += be32_bytes(l.x) + be32_bytes(l.y) + be32_bytes(l.type) + byte(l.id) + byte(l.enabled ? 1 : 0);
        if (version == 0)
            b += be32_bytes(77);
        b += be32_bytes(l.class_index);
    }
    b += be32_bytes(0) + be32_bytes(int(classes.size()));
    for (const SegmentationLabelClass& c : classes)
        b += be32_bytes(c.index) + be32_bytes(c.type) + byte(c.enabled ? 1 : 0);
    return b;
}

SegmentationLabel label(int x, int y, int type, int id, int class_index)
{
    SegmentationLabel l;
    l.x = x;
    l.y = y;
    l.type = type;
    l.id = uint8_t(id);
    l.enabled = true;
    l.class_index = class_index;
    return l;
}

}  // namespace

TEST(SimpleSegmentationRecord, FreshPictureRecordAndItsRoundTrip)
{
    ReportCapture reports;
    const ZGeneralPixelMap picture = test_picture();
    SimpleSegmentation engine;
    ASSERT_TRUE(engine.init(seg_data::folder()));
    engine.set_image(picture);
    engine.pre_process();
    const QByteArray fresh = record_of(engine);
    // Version 4, one label (-1, -1, type 0, id 0, enabled, class 0), the
    // reserved 0, one class (0, type 0, enabled).
    const QByteArray head = be32_bytes(4) + be32_bytes(1) + be32_bytes(-1) + be32_bytes(-1) + be32_bytes(0) + byte(0) + byte(1) + be32_bytes(0) + be32_bytes(0) +
                            be32_bytes(1) + be32_bytes(0) + be32_bytes(0) + byte(1);
    // Only the two ends of the record are pinned. The head is 43 bytes: 8 for version and count,
    // 18 for the label, 8 for the reserved 0 and class count, 9 for the class.
    EXPECT_EQ(fresh.left(head.size()), head);
    // It ends with the brush's block: the working image and no seeds.
    EXPECT_EQ(fresh.right(120 * 90 * 5 + 12).left(12), be32_bytes(120) + be32_bytes(90) + be32_bytes(bgra8));

    // Labels, seeds and painted maps; write, read, set_image, write.
    const int sky = engine.add_label(60, 10, LT_SKY);
    // Label 0 comes with the picture and the Sky label brings a companion as 1, so sky is 2 and
    // grass is 3.
    const int grass = engine.add_label(60, 80, LT_GRASS);
    VScribbledSegmentationChanges changes;
    engine.apply_label_seed(sky, changes);
    engine.apply_label_seed(grass, changes);
    // Disabled only after its seeds are applied, so that the record has to carry a label that is
    // switched off.
    engine.disable_label(sky);
    ZIntRect changed;
    std::set<int> classes;
    engine.update(changed, classes);
    engine.set_scribble_radius(4.0);
    engine.start_small_objects_scribble(30, 30);
    engine.continue_small_objects_scribble(50, 40);
    const QByteArray first = record_of(engine);

    SimpleSegmentation restored;
    ASSERT_TRUE(restored.init(seg_data::folder()));
    ASSERT_TRUE(read_record(restored, first));
    // Before the picture comes back the record is written as it was read.
    EXPECT_EQ(record_of(restored), first);
    // After a successful read, set_image must keep the labels instead of starting again with a
    // single one.
    restored.set_image(picture);
    restored.pre_process();
    EXPECT_EQ(restored.inq_n_labels(), 4);  // with the Sky label's companion
    EXPECT_FALSE(restored.inq_label_active(sky));
    // A label entry has no field for pending, so a label that was read waits for classification
    // again, although the first engine had already run update.
    EXPECT_TRUE(restored.inq_label(grass).pending);
    // The seed map holds the label index plus one, here 4, which leaves 0 for pixels without a
    // seed.
    EXPECT_EQ(at(restored.inq_brush()->inq_seed_map(), 60, 80), grass + 1);
    EXPECT_EQ(record_of(restored), first);
}

TEST(SimpleSegmentationRecord, VersionZeroEntriesAndTheLastLabelId)
{
    // Version 0: labels and classes only, each label entry with an extra
    // int32 before its class.
    const std::vector<SegmentationLabel> labels = {label(-1, -1, LT_UNLABELLED, 0, 0), label(5, 6, LT_WATER, 1, 1)};
    const std::vector<SegmentationLabelClass> classes = {{0, LT_UNLABELLED, true}, {1, LT_WATER, true}};
    const QByteArray v0 = labels_and_classes(0, labels, classes);
    // Checks the helper's own layout, 78 bytes in all, because the offsets patched below depend on
    // it.
    EXPECT_EQ(v0.size(), 8 + 2 * 22 + 8 + 2 * 9);
    SimpleSegmentation engine;
    // Reading needs neither trained data nor a picture: this engine has had no init and no
    // set_image.
    ASSERT_TRUE(read_record(engine, v0));
    EXPECT_EQ(engine.inq_n_labels(), 2);
    EXPECT_EQ(engine.inq_label_pos(1), ZIntPoint(5, 6));
    EXPECT_EQ(engine.inq_label_class(1), 1);
    EXPECT_TRUE(engine.inq_label(1).pending);
    // Without superpixels the engine writes version 0 back, byte for byte
    // but the extra field, which is written 0.
    QByteArray again = v0;
    // The extra field follows the 8 header bytes and the first 14 bytes of its entry, so it starts
    // at byte 22, and one 22-byte entry later at byte 44.
    again.replace(8 + 14, 4, be32_bytes(0));
    again.replace(8 + 22 + 14, 4, be32_bytes(0));
    EXPECT_EQ(record_of(engine), again);

    // 256 labels: the last id byte is 255 and survives.
    SimpleSegmentation full;
    const ZGeneralPixelMap picture = test_picture();
    full.set_image(picture);
    // The loop ends only if the adds succeed. Grass brings no companion and its labels share one
    // class, so 255 adds fill the ids up to 255 without nearing the class limit.
    while (full.inq_n_labels() < 256)
        full.add_label(3, 3, LT_GRASS);
    SimpleSegmentation back;
    ASSERT_TRUE(read_record(back, record_of(full)));
    EXPECT_EQ(back.inq_label(255).id, 255);
    EXPECT_EQ(record_of(back), record_of(full));
}

// Each case gets a fresh engine, and a refused read must return false, leave a report and keep
// nothing of the record.
TEST(SimpleSegmentationRecord, DamagedRecordsAreRefusedForAFreshSegmentation)
{
    const std::vector<SegmentationLabel> labels = {label(-1, -1, 0, 0, 0), label(5, 6, LT_WATER, 1, 1)};
    const std::vector<SegmentationLabelClass> classes = {{0, 0, true}, {1, LT_WATER, true}};
    // Each copy breaks one rule: a label's id equals its position, its class exists, and a class's
    // index equals its position. Here position 1 claims id 7, class 2 of only 0 and 1, or index 3.
    std::vector<SegmentationLabel> bad_id = labels, bad_class = labels;
    bad_id[1].id = 7;
    bad_class[1].class_index = 2;
    std::vector<SegmentationLabelClass> bad_index = classes;
    bad_index[1].index = 3;
    const QByteArray good = labels_and_classes(0, labels, classes);
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // Version 5 is one past the version the engine writes. The short record lacks just the last
    // class's enabled byte, and the huge map's two sizes have a product far beyond 32 bits.
    const Case cases[] = {
        {"version 5", labels_and_classes(5, labels, classes)},
        {"negative version", labels_and_classes(-1, labels, classes)},
        {"no label", be32_bytes(0) + be32_bytes(0) + be32_bytes(0) + be32_bytes(1) + be32_bytes(0) + be32_bytes(0) + byte(1)},
        {"too many labels", be32_bytes(0) + be32_bytes(100000)},
        {"label id", labels_and_classes(0, bad_id, classes)},
        {"class of a label", labels_and_classes(0, bad_class, classes)},
        {"class index", labels_and_classes(0, labels, bad_index)},
        {"short", good.left(good.size() - 1)},
        {"empty", QByteArray()},
        {"superpixels missing", labels_and_classes(1, labels, classes)},
        {"huge superpixel map", labels_and_classes(1, labels, classes) + be32_bytes(0x7FFFFFFF) + be32_bytes(0x7FFFFFFF)},
    };
    const ZGeneralPixelMap picture = test_picture();
    for (const Case& c : cases) {
        // Made anew for each case, so a report from one record cannot satisfy the check for the
        // next.
        ReportCapture reports;
        SimpleSegmentation engine;
        EXPECT_FALSE(read_record(engine, c.bytes)) << c.what;
        EXPECT_FALSE(reports.none()) << c.what;
        // Labels parsed before the damage was found would show up here. One label and one class
        // mean the picture started afresh.
        engine.set_image(picture);
        EXPECT_EQ(engine.inq_n_labels(), 1) << c.what;
        EXPECT_EQ(engine.inq_n_classes(), 1) << c.what;
    }
}
