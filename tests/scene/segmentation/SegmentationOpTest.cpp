// The segmentation operation in a net: its kind, the components that follow
// the label classes, the label macros with their undo steps, the horizon's
// refine areas, the state record carried through the operation's data, and
// the inert operation of a data folder with a file missing.
#include "scene/segmentation/SegmentationOp.h"

#include "tests/scene/brush/BrushTestScene.h"
#include "tests/support/ByteSearch.h"
#include "tests/foundation/support/RecordingErrorOutput.h"
#include "tests/vision/segmentation/pipelines/SegmentationDataFolder.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/RenderProgress.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "foundation/system/ZProgressTracker.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "scene/brush/ScribbleBrush.h"
#include "scene/segmentation/SegmentationCommands.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/recolour/RecolourOpsRegistration.h"
#include "operations/recolour/SwatchOp.h"
#include "tests/support/SourceFolder.h"
#include "vision/core/diagnostics/VCancel.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace TavikVisionLib;

namespace {

constexpr OpTypeId picture_source_id = 9811;

class MetaPictureSourceOp : public MetaPixelMapOperation {
public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return picture_source_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Picture source"); }
    QStringList inq_categories() const override { return {QString()}; }
    PixelMapOperation* create_operation() override;
};

// A source whose output is a fixed picture.
class PictureSourceOp : public PixelMapOperation {
public:
    explicit PictureSourceOp(MetaPixelMapOperation* meta) : PixelMapOperation(meta) {}
    Parameter* inq_parameter(int) override { return nullptr; }
    bool compute_area(int level, int, const OutputAreaMap&) override
    {
        ZVirtualGeneralPixelMap* out = inq_output(0);
        if (out && level > 0)
            out->complete_level(level);
        return out != nullptr;
    }
    void set_picture(const ZGeneralPixelMap& picture)
    {
        set_output(0, new ZVirtualGeneralPixelMap(new PixelMapContainer(new ZGeneralPixelMap(picture), true), 0));
    }
};

PixelMapOperation* MetaPictureSourceOp::create_operation()
{
    return new PictureSourceOp(this);
}

// Filed in the registry, so that net files holding the source load.
MetaPictureSourceOp& source_kind()
{
    static MetaPictureSourceOp* kind = [] {
        auto* meta = new MetaPictureSourceOp;
        OpRegistry::instance().register_op(meta);
        return meta;
    }();
    return *kind;
}

// Blue sky over a darker, green-brown ground with a little texture.
ZGeneralPixelMap landscape(int w, int h)
{
    return brush_test::picture(w, h, [h](int x, int y) {
        const int n = (x * 37 + y * 91) % 13;
        if (y < h / 2)
            return uint32_t((220 - n) | (170 + n) << 8 | (90 + y) << 16);
        return uint32_t((40 + n) | (110 - n) << 8 | (70 + n) << 16);
    });
}

// Data folders holding VisionConfig: complete, with a semantic model
// missing, or without the Person prior's body model.
enum DataFolder { complete_data, missing_model, missing_body };

QString data_root(DataFolder which)
{
    static QTemporaryDir roots[3];
    static std::once_flag once;
    std::call_once(once, [] {
        for (QTemporaryDir& root : roots) {
            QDir(root.path()).mkdir(QStringLiteral("VisionConfig"));
            seg_data::copy_folder(QDir(root.path()).filePath(QStringLiteral("VisionConfig")));
        }
        QFile::remove(QDir(roots[missing_model].path()).filePath(QStringLiteral("VisionConfig/settings_trained_4.bin")));
        QFile::remove(QDir(roots[missing_body].path()).filePath(QStringLiteral("VisionConfig/human_body_model.jpg")));
    });
    return roots[which].path();
}

struct Scene {
    OperationNet net{"Main", 1};
    PictureSourceOp* source = nullptr;
    SegmentationOp* op = nullptr;

    explicit Scene(DataFolder data = complete_data, int w = 64, int h = 48)
    {
        static std::once_flag registered;
        std::call_once(registered, [] { register_segmentation_op(); });
        set_data_directory(ZFilePath(data_root(data), true));
        source = static_cast<PictureSourceOp*>(net.add_operation(&source_kind(), 0, 0, nullptr));
        source->set_picture(landscape(w, h));
        op = qobject_cast<SegmentationOp*>(net.add_operation(OpTypeIds::segmentation, 0, 1, nullptr));
    }
    void connect() { net.set_input(op, source, 0, 0); }
    int component(const char* name) const { return net.inq_component_id(QString::fromLatin1(name)); }
    // The mask of a component over the whole picture at a level.
    std::vector<uint8_t> mask(int id, int level = 0)
    {
        LockedPixelMap locked = net.render_to_pixel_map(level, op, id);
        return locked.inq_map() ? brush_test::bytes_of(*locked.inq_map()) : std::vector<uint8_t>();
    }
};

QByteArray record_of(SegmentationOp* op)
{
    ZData data;
    ZWMemory out(data);
    EXPECT_TRUE(op->write_data(out));
    return data.to_qbytearray();
}

void read_record(SegmentationOp* op, const QByteArray& bytes)
{
    ZData data(bytes);
    ZRMemory in(data);
    EXPECT_TRUE(op->read_data(in));
}

int32_t be32_at(const QByteArray& bytes, int at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | uint8_t(bytes[at + i]);
    return int32_t(v);
}

void put_be32(QByteArray& bytes, int at, int32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((uint32_t(value) >> (24 - 8 * i)) & 0xFF);
}

QByteArray be32(int32_t value)
{
    QByteArray bytes(4, '\0');
    put_be32(bytes, 0, value);
    return bytes;
}

// Where the brush block (width, height, pixel type, then five bytes a
// pixel: the image and the seeds) ends the record; -1 when it does not.
int brush_block_at(const QByteArray& record)
{
    for (int at = record.size() - 17; at >= 0; --at) {
        const int64_t w = be32_at(record, at), h = be32_at(record, at + 4), type = be32_at(record, at + 8);
        if (w > 0 && h > 0 && w <= 4096 && h <= 4096 && (type == bgra8 || type == bgrx8) &&
            at + 12 + w * h * 5 == record.size())
            return at;
    }
    return -1;
}

// The net as a stream, without compression, so that the record lies in it
// byte for byte.
QByteArray net_stream(OperationNet& net)
{
    ZData data;
    {
        ZWMemory out(data);
        OpNetWriter writer(&net, false);
        writer.write_stream(out);
    }
    return data.to_qbytearray();
}

int read_net_stream(OperationNet& net, const QByteArray& bytes)
{
    ZData data(bytes);
    ZRMemory in(data);
    OpNetReader reader(&net, false);
    return reader.read_stream(in, true);
}

}  // namespace

TEST(SegmentationOp, KindAndParameters)
{
    Scene scene;
    MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::segmentation);
    ASSERT_NE(meta, nullptr);
    EXPECT_STREQ(meta->metaObject()->className(), "MetaSegmentationOp");
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Segmentation "));
    EXPECT_EQ(meta->inq_categories(), QStringList{QString()});
    EXPECT_EQ(meta->inq_secondary_id(), -1);
    EXPECT_EQ(meta->inq_n_parameters(), 0);
    EXPECT_EQ(meta->inq_accepted_input_types(0), 4);
    EXPECT_EQ(meta->inq_accepted_input_types(1), 1);
    EXPECT_TRUE(meta->makes_selection());
    EXPECT_FALSE(meta->is_listed());
    const OpKindInfo* info = find_op_kind_info(OpTypeIds::segmentation);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->n_inputs, meta->inq_n_inputs());
    EXPECT_EQ(info->n_outputs, meta->inq_n_outputs());
    EXPECT_EQ(info->listed, meta->is_listed());

    struct Row {
        int index;
        const char* name;
        const char* help;
    };
    const Row rows[] = {{0, "Use Horizon", ""},
                        {1, "Horizon Left", "Left side of the horizon line"},
                        {2, "Horizon Right", "Right side of the horizon line"},
                        {3, "Sky Edge", "Expand or contract sky to fix edge.  Zoom in to see the affect."},
                        {4, "Soften Horizon", "Soften horizon line  Zoom in to see the affect."}};
    for (const Row& row : rows) {
        const MetaParameter* p = meta->inq_parameter(row.index);
        ASSERT_NE(p, nullptr) << row.index;
        EXPECT_EQ(p->inq_name(), QString::fromLatin1(row.name));
        EXPECT_EQ(p->inq_help(), QString::fromLatin1(row.help));
        EXPECT_FALSE(p->checks_neutral()) << row.index;
    }
    for (int i = 5; i < 16; ++i)
        EXPECT_EQ(meta->inq_parameter(i), nullptr) << i;
    for (int i : {16, 270}) {
        const auto* c = dynamic_cast<const MetaParameterComponent*>(meta->inq_parameter(i));
        ASSERT_NE(c, nullptr) << i;
        EXPECT_FALSE(c->is_copied_between_nets());
    }
    EXPECT_EQ(meta->inq_parameter(271), nullptr);
    const auto& m = *static_cast<MetaSegmentationOp*>(meta);
    EXPECT_DOUBLE_EQ(m.horizon_left_meta.default_x, 0.0);
    EXPECT_DOUBLE_EQ(m.horizon_left_meta.default_y, 0.6);
    EXPECT_DOUBLE_EQ(m.horizon_right_meta.default_x, 1.0);
    EXPECT_FLOAT_EQ(m.soften_horizon_meta.inq_default(), 0.005f);
    EXPECT_FLOAT_EQ(m.soften_horizon_meta.inq_maximum(), 5.0f);
    EXPECT_TRUE(m.soften_horizon_meta.measure_height);
    EXPECT_FALSE(m.soften_horizon_meta.at_least_one_pixel);
    EXPECT_FLOAT_EQ(m.sky_edge_meta.inq_minimum(), -1.0f);

    ASSERT_NE(scene.op, nullptr);
    EXPECT_FALSE(scene.op->is_inert()) << scene.op->inq_data_problem().toStdString();
    // No picture yet: no classes, the sixteen fixed places only.
    EXPECT_EQ(scene.op->inq_n_parameters(), 16);
    EXPECT_EQ(scene.op->inq_parameter(0), scene.op->use_horizon_parameter());
    EXPECT_EQ(scene.op->inq_parameter(7), nullptr);
    EXPECT_EQ(scene.op->inq_parameter(16), scene.op->class_parameter(0));
}

TEST(SegmentationOp, FreshPictureShowsEveryPixelUnlabelled)
{
    Scene scene;
    scene.connect();
    ASSERT_EQ(scene.op->inq_n_label_classes(), 1);
    EXPECT_EQ(scene.op->inq_label_class_name(0), QStringLiteral("Unlabelled"));
    EXPECT_EQ(scene.op->inq_n_parameters(), 17);
    const int id = scene.component("Unlabelled");
    ASSERT_NE(id, 0);
    EXPECT_EQ(scene.op->inq_class_component(0), id);
    ZVirtualGeneralPixelMap* out = scene.op->inq_output(0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->inq_selection_ids(), QList<int>{id});
    // The picture itself passes through.
    EXPECT_EQ(out->inq_component(), scene.source->inq_output(0)->inq_component());
    for (int level : {0, 2}) {
        const std::vector<uint8_t> mask = scene.mask(id, level);
        ASSERT_FALSE(mask.empty());
        EXPECT_EQ(std::count(mask.begin(), mask.end(), 255), std::ptrdiff_t(mask.size())) << level;
    }
    EXPECT_EQ(scene.op->inq_label_at(5, 5), 0);
    EXPECT_FALSE(scene.op->inq_label_higlighted(0, 0));
    EXPECT_TRUE(scene.op->inq_label_higlighted(0, id));
}

TEST(SegmentationOp, FirstSkyLabelRegistersSkyOnlyAndUndoRemovesIt)
{
    Scene scene;
    scene.connect();
    QUndoStack* stack = scene.net.inq_undo_stack();
    const int before = stack->count();
    EXPECT_EQ(scene.op->add_label(20, 6, QStringLiteral("Sky")), 2);
    EXPECT_EQ(stack->count(), before + 1);
    EXPECT_EQ(stack->text(stack->count() - 1), QStringLiteral("Add Label"));
    ASSERT_EQ(scene.op->inq_n_label_classes(), 3);
    const int sky = scene.component("Sky");
    ASSERT_NE(sky, 0);
    EXPECT_EQ(scene.op->inq_class_component(1), sky);
    EXPECT_EQ(scene.op->inq_class_component(2), 0) << "the silhouette companion has no component";
    EXPECT_EQ(scene.op->inq_sky_component(), sky);
    EXPECT_EQ(scene.op->inq_label_component_id(2), sky);
    EXPECT_EQ(scene.op->inq_label_type(2), QStringLiteral("Sky"));
    EXPECT_EQ(scene.op->inq_silhouette_sky_label(), 1);
    EXPECT_TRUE(scene.op->inq_output(0)->inq_selection(sky));
    // The sky mask covers the label's own pixel.
    const std::vector<uint8_t> mask = scene.mask(sky);
    ASSERT_EQ(mask.size(), size_t(64 * 48));
    EXPECT_GT(mask[6 * 64 + 20], 128);

    scene.net.undo();
    EXPECT_FALSE(scene.op->inq_label_active(2));
    EXPECT_EQ(scene.component("Sky"), 0);
    EXPECT_EQ(scene.op->inq_class_component(1), 0);
    EXPECT_EQ(scene.op->inq_output(0)->inq_selection(sky), nullptr);
    const std::vector<uint8_t> unlabelled = scene.mask(scene.component("Unlabelled"));
    EXPECT_EQ(std::count(unlabelled.begin(), unlabelled.end(), 255), std::ptrdiff_t(unlabelled.size()));

    // Redo takes the same label again; nothing new is made.
    scene.net.redo();
    EXPECT_EQ(scene.op->inq_engine().inq_n_labels(), 3);
    EXPECT_TRUE(scene.op->inq_label_active(2));
    EXPECT_NE(scene.component("Sky"), 0);
    EXPECT_EQ(scene.op->inq_class_component(1), scene.component("Sky"));
}

TEST(SegmentationOp, DeleteMoveAndTheirUndo)
{
    Scene scene;
    scene.connect();
    const int label = scene.op->add_label(20, 6, QStringLiteral("Sky"));
    const int water = scene.op->add_label(30, 40, QStringLiteral("Water"));
    ASSERT_EQ(water, 3);
    const ScribbleBrush* brush = scene.op->inq_engine().inq_brush();
    ASSERT_NE(brush, nullptr);
    auto seed = [&](int x, int y) { return int(brush->inq_seed_map().inq_row(y)[x]); };
    EXPECT_EQ(seed(20, 6), label + 1);

    scene.op->remove_label(label);
    EXPECT_FALSE(scene.op->inq_label_active(label));
    EXPECT_EQ(seed(20, 6), 0);
    EXPECT_EQ(scene.component("Sky"), 0) << "the class's last label went";
    scene.net.undo();
    EXPECT_TRUE(scene.op->inq_label_active(label));
    EXPECT_EQ(seed(20, 6), label + 1);
    EXPECT_NE(scene.component("Sky"), 0);

    scene.op->move_label(water, 10, 44);
    int x = 0, y = 0;
    scene.op->inq_label_pos(water, x, y);
    EXPECT_EQ(ZIntPoint(x, y), ZIntPoint(10, 44));
    EXPECT_EQ(seed(10, 44), water + 1);
    EXPECT_EQ(seed(30, 40), 0);
    scene.net.undo();
    scene.op->inq_label_pos(water, x, y);
    EXPECT_EQ(ZIntPoint(x, y), ZIntPoint(30, 40));
    // The seeds move back with the label.
    EXPECT_EQ(seed(30, 40), water + 1);
    EXPECT_EQ(seed(10, 44), 0);
}

TEST(SegmentationOp, MovedHorizonEndRefinesBothBoxes)
{
    Scene scene;
    scene.connect();
    // 5 % of 48 rows: 2 pixels of softening.
    scene.net.set_parameter(scene.op->soften_horizon_parameter(), 5.0f);
    EXPECT_EQ(scene.op->inq_horizon_area(), ZIntRect(-2, 26, 66, 30));
    scene.mask(scene.component("Unlabelled"));
    EXPECT_TRUE(scene.op->inq_engine().inq_refine_area().is_empty());

    scene.net.set_parameter(scene.op->horizon_left_parameter(), 10.0, 20.0, false);
    EXPECT_EQ(scene.op->inq_horizon_area(), ZIntRect(8, 18, 66, 30));
    // Old and new box, one more pixel, then the engine's own pixel, clipped.
    EXPECT_EQ(scene.op->inq_engine().inq_refine_area(), ZIntRect(0, 16, 64, 32));

    // Sky Edge without a Sky class marks nothing new.
    scene.mask(scene.component("Unlabelled"));
    scene.net.set_parameter(scene.op->sky_edge_parameter(), 0.5f);
    EXPECT_TRUE(scene.op->inq_engine().inq_refine_area().is_empty());
}

TEST(SegmentationOp, StateRecordTravelsWithTheOperation)
{
    Scene first;
    first.connect();
    first.op->add_label(20, 6, QStringLiteral("Sky"));
    first.op->add_label(30, 40, QStringLiteral("Water"));
    const QByteArray record = record_of(first.op);
    const std::vector<uint8_t> sky = first.mask(first.component("Sky"));

    Scene second;
    read_record(second.op, record);
    second.connect();
    ASSERT_EQ(second.op->inq_engine().inq_n_labels(), 4);
    EXPECT_EQ(second.op->inq_label_type(3), QStringLiteral("Water"));
    ASSERT_NE(second.component("Sky"), 0);
    EXPECT_EQ(second.mask(second.component("Sky")), sky);
    EXPECT_EQ(record_of(second.op), record);

    // An operation that never saw a picture writes an empty record, which
    // reads back as a fresh start.
    Scene empty;
    const QByteArray nothing = record_of(empty.op);
    EXPECT_EQ(nothing, QByteArray(16, '\0'));
    Scene third;
    read_record(third.op, nothing);
    third.connect();
    EXPECT_EQ(third.op->inq_engine().inq_n_labels(), 1);

    // A damaged record is refused, and the operation starts a fresh
    // segmentation.
    QByteArray damaged = record;
    damaged[3] = 9;
    Scene fourth;
    {
        ZData data(damaged);
        ZRMemory in(data);
        EXPECT_FALSE(fourth.op->read_data(in));
    }
    fourth.connect();
    EXPECT_EQ(fourth.op->inq_engine().inq_n_labels(), 1);
}

TEST(SegmentationOp, DamageAnywhereInTheRecordRefusesTheSavedNet)
{
    Scene first;
    first.connect();
    first.op->add_label(20, 6, QStringLiteral("Sky"));
    first.op->add_label(30, 40, QStringLiteral("Water"));
    first.net.set_parameter(first.op->sky_edge_parameter(), 0.4f);
    const QByteArray record = record_of(first.op);
    const QByteArray stream = net_stream(first.net);
    const int at = index_of_bytes(stream, record);
    ASSERT_GE(at, 0) << "the record is not in the stream as written";
    const int brush = brush_block_at(record);
    ASSERT_GT(brush, 0);
    const int side = be32_at(record, brush), rows = be32_at(record, brush + 4);
    // The refiner's two maps (width, height, a byte a pixel) lie before it.
    const int edge_map = brush - 2 * (8 + side * rows);
    ASSERT_EQ(be32_at(record, edge_map), side);
    ASSERT_EQ(be32_at(record, edge_map + 4), rows);

    {
        // The stream as written reads back whole, with the settings behind
        // the record.
        OperationNet net("Main", 1);
        ASSERT_EQ(read_net_stream(net, stream), zbof::result_ok);
        SegmentationOp* op = nullptr;
        for (PixelMapOperation* candidate : net.inq_operations())
            if (!op)
                op = qobject_cast<SegmentationOp*>(candidate);
        ASSERT_NE(op, nullptr);
        EXPECT_FLOAT_EQ(op->sky_edge_parameter()->inq_value(), 0.4f);
        EXPECT_EQ(record_of(op), record);
    }
    const struct {
        const char* what;
        int offset;
        int32_t value;
    } cases[] = {
        {"version", 0, 99},
        {"label count", 4, -1},
        {"the first label's class", 8 + 14, 9},
        {"edge-softness map's width", edge_map, 0},
        {"small-objects map's height", edge_map + 8 + side * rows + 4, 1 << 28},
        {"brush block's width", brush, -1},
        {"brush block's pixel type", brush + 8, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray damaged = stream;
        put_be32(damaged, at + c.offset, c.value);
        OperationNet net("Main", 1);
        EXPECT_NE(read_net_stream(net, damaged), zbof::result_ok);
    }
}

TEST(SegmentationOp, SixteenBitBrushBlockIsPassedOverAndTheRestOfTheRecordKept)
{
    Scene first;
    first.connect();
    first.op->add_label(20, 6, QStringLiteral("Sky"));
    first.op->add_label(30, 40, QStringLiteral("Water"));
    const QByteArray record = record_of(first.op);
    const int brush = brush_block_at(record);
    ASSERT_GT(brush, 0);
    const int w = be32_at(record, brush), h = be32_at(record, brush + 4);
    // The same record with a 16-bit working image (eight bytes a pixel)
    // and the seeds, then what the net file holds next.
    const QByteArray wide = record.left(brush) + be32(w) + be32(h) + be32(bgra16) + QByteArray(w * h * 8, '\x40') +
                            record.right(w * h) + be32(0x0BADCAFE);

    Scene second;
    ZData data(wide);
    ZRMemory in(data);
    EXPECT_TRUE(second.op->read_data(in));
    // The whole block was passed over: the reader goes on where the record
    // ends.
    int32_t next = 0;
    ASSERT_TRUE(in.read_int32(next));
    EXPECT_EQ(next, 0x0BADCAFE);
    EXPECT_TRUE(in.is_at_end());
    second.connect();
    ASSERT_EQ(second.op->inq_engine().inq_n_labels(), 4);
    EXPECT_EQ(second.op->inq_label_type(3), QStringLiteral("Water"));
    ASSERT_NE(second.component("Sky"), 0);
    ASSERT_NE(second.component("Water"), 0);
    // The brush starts afresh, for the picture's own working size.
    const QByteArray again = record_of(second.op);
    const int fresh = brush_block_at(again);
    ASSERT_GT(fresh, 0);
    EXPECT_EQ(be32_at(again, fresh + 8), bgra8);
    EXPECT_EQ(again.left(brush), record.left(brush));
}

// The photo read again (an export reloads it; a stage put before the
// segmentation hands on a new picture) keeps the labels, the classes'
// components and their masks, as a project's record does when it opens;
// a picture of another size is another photo and starts afresh.
TEST(SegmentationOp, SamePhotoReadAgainKeepsItsLabelsAndMasks)
{
    Scene scene;
    scene.connect();
    ASSERT_GE(scene.op->add_label(20, 6, QStringLiteral("Sky")), 0);
    ASSERT_GE(scene.op->add_label(30, 40, QStringLiteral("Water")), 0);
    const int sky_id = scene.component("Sky");
    const int water_id = scene.component("Water");
    ASSERT_NE(sky_id, 0);
    ASSERT_NE(water_id, 0);
    const int labels = scene.op->inq_engine().inq_n_labels();
    const std::vector<uint8_t> sky = scene.mask(sky_id);
    const std::vector<uint8_t> water = scene.mask(water_id, 1);
    ASSERT_FALSE(sky.empty());
    const QByteArray record = record_of(scene.op);

    for (int round = 0; round < 2; ++round) {
        scene.source->set_picture(landscape(64, 48));
        SCOPED_TRACE(round);
        EXPECT_EQ(scene.op->inq_engine().inq_n_labels(), labels);
        EXPECT_EQ(scene.component("Sky"), sky_id);
        EXPECT_EQ(scene.component("Water"), water_id);
        EXPECT_EQ(scene.mask(sky_id), sky);
        EXPECT_EQ(scene.mask(water_id, 1), water);
        EXPECT_EQ(record_of(scene.op), record);
    }

    scene.source->set_picture(landscape(80, 60));
    EXPECT_EQ(scene.op->inq_engine().inq_n_labels(), 1);
}

TEST(SegmentationOp, MissingDataFileMakesItInertAndKeepsItsRecord)
{
    Scene complete;
    complete.connect();
    complete.op->add_label(20, 6, QStringLiteral("Sky"));
    const QByteArray record = record_of(complete.op);

    Scene scene(missing_model);
    ASSERT_TRUE(scene.op->is_inert());
    EXPECT_TRUE(scene.op->inq_data_problem().contains(QStringLiteral("settings_trained_4.bin")))
        << scene.op->inq_data_problem().toStdString();
    read_record(scene.op, record);
    scene.connect();
    ZVirtualGeneralPixelMap* out = scene.op->inq_output(0);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->inq_selection_ids().isEmpty());
    EXPECT_EQ(out->inq_component(), scene.source->inq_output(0)->inq_component());
    EXPECT_EQ(scene.op->add_label(5, 5, QStringLiteral("Sky")), -1);
    EXPECT_EQ(scene.op->inq_label_at(5, 5), -1);
    EXPECT_EQ(scene.op->start_scribble(5, 5, 0), 0);
    EXPECT_EQ(scene.op->inq_n_label_classes(), 0);
    EXPECT_EQ(record_of(scene.op), record);
}

TEST(SegmentationOp, CommandsSkipAnotherKindAtTheirIndex)
{
    Scene scene;
    scene.connect();
    scene.op->add_label(20, 6, QStringLiteral("Sky"));
    // A command made for the operation, replayed once the net holds the
    // source at that index.
    AddLabelCommand command(5, 5, LT_WATER, scene.op);
    scene.net.move_operation(scene.source, scene.net.inq_operation_index(scene.op));
    const int labels = scene.op->inq_engine().inq_n_labels();
    command.redo();
    command.undo();
    EXPECT_EQ(scene.op->inq_engine().inq_n_labels(), labels);
    EXPECT_EQ(command.inq_label(), -1);
}

TEST(SegmentationOp, DataFileProblemWhileUpdatingIsToldOncePerPicture)
{
    Scene scene(missing_body);
    ASSERT_FALSE(scene.op->is_inert());
    QStringList told;
    const QMetaObject::Connection connection =
        QObject::connect(&imaging_core, QOverload<QString, bool, QObject*>::of(&ImagingCore::user_message),
                         [&told](QString text, bool, QObject*) { told << text; });
    scene.connect();
    scene.op->add_label(30, 40, QStringLiteral("Person"));
    scene.op->add_label(20, 30, QStringLiteral("Person"));
    ASSERT_EQ(told.size(), 1) << told.join("|").toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("human_body_model.jpg"))) << told[0].toStdString();
    // The labels and their class stand; the operation goes on working.
    EXPECT_EQ(scene.op->inq_engine().inq_n_labels(), 3);
    EXPECT_NE(scene.component("Person"), 0);
    QObject::disconnect(connection);
}

TEST(SegmentationOp, ScribbleIsOneStepThatUndoAndRedoReplay)
{
    Scene scene;
    scene.connect();
    scene.op->add_label(20, 6, QStringLiteral("Sky"));
    const int water = scene.op->add_label(30, 40, QStringLiteral("Water"));
    const int id = scene.component("Water");
    ASSERT_NE(id, 0);
    const ScribbleBrush* brush = scene.op->inq_engine().inq_brush();
    auto seeds_of = [&](int label) {
        const ZGeneralPixelMap& map = brush->inq_seed_map();
        int n = 0;
        for (int y = 0; y < map.inq_height(); ++y)
            n += int(std::count(map.inq_row(y), map.inq_row(y) + map.inq_width(), uint8_t(label + 1)));
        return n;
    };
    const int label_seeds = seeds_of(water);
    QUndoStack* stack = scene.net.inq_undo_stack();
    const int steps = stack->count();

    scene.op->set_scribble_radius(3.0);
    // Across the sky, where the map has another class.
    EXPECT_EQ(scene.op->start_scribble(10, 12, water), id);
    for (int x = 12; x < 50; x += 4)
        scene.op->continue_scribble(x, 12);
    scene.op->end_scribble();
    EXPECT_EQ(stack->count(), steps + 1);
    EXPECT_FALSE(scene.op->inq_engine().is_scribbling());
    const int scribbled = seeds_of(water);
    EXPECT_GT(scribbled, label_seeds);
    const std::vector<uint8_t> after = scene.mask(id);

    scene.net.undo();
    EXPECT_EQ(seeds_of(water), label_seeds);
    scene.net.redo();
    EXPECT_EQ(seeds_of(water), scribbled);
    EXPECT_EQ(scene.mask(id), after) << "the redo replays the same stroke";
    // No open scribble: ending again pushes nothing.
    scene.op->end_scribble();
    EXPECT_EQ(stack->count(), steps + 1);
}

TEST(SegmentationOp, NetFileRoundTripKeepsMasksAndAnInertOperationsRecord)
{
    Scene first;
    first.connect();
    first.op->add_label(20, 6, QStringLiteral("Sky"));
    first.op->add_label(30, 40, QStringLiteral("Water"));
    const QByteArray record = record_of(first.op);
    const std::vector<uint8_t> sky = first.mask(first.component("Sky"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scene.kx"));
    save_operation_net(first.net, ZFilePath(path));

    auto segmentation_of = [](OperationNet& net) {
        for (PixelMapOperation* op : net.inq_operations())
            if (auto* s = qobject_cast<SegmentationOp*>(op))
                return s;
        return static_cast<SegmentationOp*>(nullptr);
    };
    auto source_of = [](OperationNet& net) {
        for (PixelMapOperation* op : net.inq_operations())
            if (op->inq_type_id() == picture_source_id)
                return static_cast<PictureSourceOp*>(op);
        return static_cast<PictureSourceOp*>(nullptr);
    };
    {
        set_data_directory(ZFilePath(data_root(complete_data), true));
        OperationNetSet loaded = load_operation_net(ZFilePath(path));
        SegmentationOp* op = segmentation_of(*loaded.main);
        PictureSourceOp* source = source_of(*loaded.main);
        ASSERT_TRUE(op && source);
        source->set_picture(landscape(64, 48));
        const int id = loaded.main->inq_component_id(QStringLiteral("Sky"));
        ASSERT_NE(id, 0);
        EXPECT_EQ(op->inq_sky_component(), id);
        LockedPixelMap mask = loaded.main->render_to_pixel_map(0, op, id);
        ASSERT_NE(mask.inq_map(), nullptr);
        EXPECT_EQ(brush_test::bytes_of(*mask.inq_map()), sky);
    }
    {
        set_data_directory(ZFilePath(data_root(missing_model), true));
        OperationNetSet loaded = load_operation_net(ZFilePath(path));
        SegmentationOp* op = segmentation_of(*loaded.main);
        ASSERT_TRUE(op);
        EXPECT_TRUE(op->is_inert());
        source_of(*loaded.main)->set_picture(landscape(64, 48));
        EXPECT_EQ(record_of(op), record);
        const QString again = dir.filePath(QStringLiteral("again.kx"));
        save_operation_net(*loaded.main, ZFilePath(again));
        OperationNetSet reloaded = load_operation_net(ZFilePath(again));
        ASSERT_TRUE(segmentation_of(*reloaded.main));
        EXPECT_EQ(record_of(segmentation_of(*reloaded.main)), record);
    }
}

TEST(SegmentationOp, OpeningAPictureAndAFullRefineReportProgress)
{
    // Every fraction told, in order; they must only ever grow.
    struct Recorder : ZProgressTracker::IProgressListener, RenderProgress {
        std::vector<double> fractions;
        void on_progress(double f) override { fractions.push_back(f); }
        void on_progress_closing(double f) override { fractions.push_back(f); }
        bool is_cancel_requested() override { return false; }
        void set_progress(double f) override { fractions.push_back(f); }
        bool grows() const { return std::is_sorted(fractions.begin(), fractions.end()); }
    };
    Scene scene(complete_data, 320, 240);
    {
        // Opening the picture runs inside whatever tracks the caller's work.
        Recorder opening;
        ZProgressTracker outer(1.0, &opening);
        scene.connect();
        EXPECT_TRUE(opening.grows());
        ASSERT_GE(opening.fractions.size(), 4u);
        EXPECT_NEAR(opening.fractions[1], 1.0 / 3.0, 1e-9);
        EXPECT_NEAR(opening.fractions[2], 2.0 / 3.0, 1e-9);
        EXPECT_DOUBLE_EQ(opening.fractions.back(), 1.0);
    }
    scene.op->add_label(100, 30, QStringLiteral("Sky"));
    const int sky = scene.component("Sky");
    ASSERT_NE(sky, 0);
    // The refine after a label is full quality: the render hears its steps
    // within the operation's share, and the mask comes out whole.
    Recorder render;
    OutputAreaMap area;
    area.unite(sky, scene.op->inq_output(0)->inq_rect());
    ASSERT_NE(scene.net.render_output(0, scene.op, 0, area, &render), nullptr);
    EXPECT_TRUE(render.grows());
    std::vector<double> distinct = render.fractions;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_GE(distinct.size(), 4u) << "the refiner's own steps reach the render";
    EXPECT_GT(render.fractions.back(), render.fractions.front()) << ::testing::PrintToString(render.fractions);
    const std::vector<uint8_t> mask = scene.mask(sky);
    ASSERT_EQ(mask.size(), size_t(320 * 240));
    EXPECT_EQ(mask[size_t(30 * 320 + 100)], 255);
}

// Closing the program while a picture opens: the opening stops at the first
// cancel point that says stop, in the refiner's passes or the superpixel
// engine's steps alike. The operation then holds no picture, shows no class,
// tells the user nothing, and opens the picture whole when connected again.
TEST(SegmentationOp, OpeningStoppedAtAnyCancelPointLeavesNoPictureAndTellsNothing)
{
    int points = 0;
    {
        Scene counted(complete_data, 96, 64);
        VCancelScope count([&points] { return ++points < 0; });
        counted.connect();
        ASSERT_EQ(counted.op->inq_n_label_classes(), 1);
    }
    // Nine envelope passes of the refiner, then the engine's steps.
    ASSERT_GT(points, 9);
    QStringList told;
    const QMetaObject::Connection connection =
        QObject::connect(&imaging_core, QOverload<QString, bool, QObject*>::of(&ImagingCore::user_message),
                         [&told](QString text, bool, QObject*) { told << text; });
    for (const int stop_at : {1, 9, 10, points}) {
        SCOPED_TRACE(stop_at);
        Scene scene(complete_data, 96, 64);
        int asked = 0;
        {
            VCancelScope stop([&asked, stop_at] { return ++asked >= stop_at; });
            scene.connect();
        }
        EXPECT_EQ(asked, stop_at);
        EXPECT_EQ(scene.op->inq_n_label_classes(), 0);
        EXPECT_EQ(scene.op->inq_engine().inq_n_labels(), 0);
        EXPECT_EQ(scene.op->inq_engine().inq_class_map(), nullptr);
        EXPECT_EQ(scene.op->inq_engine().inq_class_layer(0), nullptr);
        ZVirtualGeneralPixelMap* out = scene.op->inq_output(0);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(out->inq_selection_ids().isEmpty());
        EXPECT_EQ(out->inq_component(), scene.source->inq_output(0)->inq_component());

        scene.op->create_outputs(0, scene.source);
        ASSERT_EQ(scene.op->inq_n_label_classes(), 1);
        const int id = scene.component("Unlabelled");
        ASSERT_NE(id, 0);
        const std::vector<uint8_t> mask = scene.mask(id);
        ASSERT_EQ(mask.size(), size_t(96 * 64));
        EXPECT_EQ(std::count(mask.begin(), mask.end(), 255), std::ptrdiff_t(mask.size()));
    }
    QObject::disconnect(connection);
    EXPECT_TRUE(told.isEmpty()) << told.join("|").toStdString();
}

namespace {

uint64_t digest_of(const std::vector<uint8_t>& bytes)
{
    uint64_t digest = 1469598103934665603ull;
    for (uint8_t b : bytes)
        digest = (digest ^ b) * 1099511628211ull;
    return digest;
}

// A picture larger than the working size on both sides, with sides that do
// not halve evenly, whose full size lies in a page file before it is
// connected.
struct PagedScene : Scene {
    PagedScene(int w, int h) : Scene(complete_data, w, h)
    {
        full()->swap_out();
    }
    PixelMapContainer* full() { return source->inq_output(0)->inq_component()->inq_base_container(); }
};

}  // namespace

// The masks of a Sky and a Water label after the full refine, on pictures
// opened from their page files: the digests were taken when the opening
// still brought the whole picture in and held it locked.
TEST(SegmentationOp, PagedOutPictureGivesTheSameMasks)
{
    struct Case {
        int w, h;
        uint64_t sky0, water0, sky2, water2;
    };
    const Case cases[] = {
        {2101, 1403, 0xf2340047102187d9ull, 0xeb2731e6bf812972ull, 0xe0b6bde8f188b7ffull, 0x246cbef1e5b27be1ull},
        {1200, 2050, 0x08ffbf0aabd0861dull, 0x73ecd0cdec24a995ull, 0x6af5082af8e91856ull, 0xf1d93af215b49852ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        PagedScene scene(c.w, c.h);
        ASSERT_TRUE(scene.full()->is_paged_out());
        scene.connect();
        // The opening read the page file a band at a time and holds no lock.
        EXPECT_TRUE(scene.full()->is_paged_out());
        EXPECT_EQ(scene.full()->inq_lock_count(), 0);
        ASSERT_GE(scene.op->add_label(c.w / 2, c.h / 6, QStringLiteral("Sky")), 0);
        ASSERT_GE(scene.op->add_label(c.w / 3, c.h * 5 / 6, QStringLiteral("Water")), 0);
        const int sky = scene.component("Sky"), water = scene.component("Water");
        ASSERT_NE(sky, 0);
        ASSERT_NE(water, 0);
        // The sky covers part of the picture, with soft edges.
        const std::vector<uint8_t> sky_mask = scene.mask(sky, 0);
        EXPECT_GT(std::count(sky_mask.begin(), sky_mask.end(), 255), 0);
        EXPECT_GT(std::count(sky_mask.begin(), sky_mask.end(), 0), 0);
        EXPECT_GT(std::count_if(sky_mask.begin(), sky_mask.end(), [](uint8_t v) { return v > 0 && v < 255; }), 0);
        const uint64_t got[4] = {digest_of(scene.mask(sky, 0)), digest_of(scene.mask(water, 0)),
                                 digest_of(scene.mask(sky, 2)), digest_of(scene.mask(water, 2))};
        EXPECT_EQ(got[0], c.sky0) << std::hex << got[0];
        EXPECT_EQ(got[1], c.water0) << std::hex << got[1];
        EXPECT_EQ(got[2], c.sky2) << std::hex << got[2];
        EXPECT_EQ(got[3], c.water2) << std::hex << got[3];
        // The refine locked the picture while it read its pixels only.
        EXPECT_EQ(scene.full()->inq_lock_count(), 0);
    }
}

// A page file that cannot be read any more: the opening is told as a
// program error and the operation takes no labels, without a half-opened
// picture behind it.
TEST(SegmentationOp, UnreadablePageFileLeavesNoPicture)
{
    PagedScene scene(1500, 1100);
    ASSERT_TRUE(QFile::remove(scene.full()->inq_swap_file_path().to_native_qstring()));
    RecordingErrorOutput errors;
    scene.connect();
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(scene.op->inq_label_at(10, 10), -1);
    EXPECT_EQ(scene.op->start_scribble(10, 10, 0), 0);
    EXPECT_EQ(scene.op->inq_engine().inq_class_map(), nullptr);
}

namespace {

// One digest over the masks of every registered class at the levels, each
// level rendered for every class before the next.
uint64_t masks_digest(Scene& scene, std::initializer_list<int> levels = {0, 2})
{
    std::vector<uint8_t> all;
    for (int level : levels)
        for (int c = 0; c < scene.op->inq_n_label_classes(); ++c) {
            const int id = scene.op->inq_class_component(c);
            if (id == 0 || scene.net.inq_component_name(id).isEmpty())
                continue;
            const std::vector<uint8_t> mask = scene.mask(id, level);
            all.push_back(uint8_t(c));
            all.push_back(uint8_t(level));
            all.insert(all.end(), mask.begin(), mask.end());
        }
    return digest_of(all);
}

// The digests of a test's steps, each step named by its index.
void expect_digests(const std::vector<uint64_t>& got, const std::vector<uint64_t>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << "step " << i << ": " << std::hex << got[i];
}

// Sky, a band of dark trees with a ragged top, and water.
ZGeneralPixelMap sky_trees_water(int w, int h)
{
    return brush_test::picture(w, h, [w, h](int x, int y) {
        const int n = (x * 37 + y * 91) % 13;
        const int tree_top = h * 32 / 100 + (x * 7 % 60) * w / 1203;
        if (y < tree_top)
            return uint32_t((225 - n) | (175 + n) << 8 | (100 + y * 805 / h / 8) << 16);
        if (y < h * 67 / 100)
            return uint32_t((30 + n) | (80 - n) << 8 | (35 + n) << 16);
        return uint32_t((150 + n) | (120 - n) << 8 | (80 + n) << 16);
    });
}

}  // namespace

// Label edits made while the masks stand shown: after each, the masks of
// every class are those a fresh render of the whole picture gives (the
// digests were taken when every label edit published a new output).
TEST(SegmentationOp, LabelEditsLeaveTheMasksOfAFreshRender)
{
    Scene scene(complete_data, 1203, 805);
    scene.source->set_picture(sky_trees_water(1203, 805));
    scene.connect();
    std::vector<uint64_t> got;
    ASSERT_GE(scene.op->add_label(600, 100, QStringLiteral("Sky")), 0);
    got.push_back(masks_digest(scene));
    const int water = scene.op->add_label(400, 700, QStringLiteral("Water"));
    ASSERT_GE(water, 0);
    got.push_back(masks_digest(scene));
    scene.op->move_label(water, 900, 420);
    got.push_back(masks_digest(scene));
    const int tree = scene.op->add_label(200, 450, QStringLiteral("Tree"));
    ASSERT_GE(tree, 0);
    got.push_back(masks_digest(scene));
    const int second_water = scene.op->add_label(1100, 760, QStringLiteral("Water"));
    ASSERT_GE(second_water, 0);
    got.push_back(masks_digest(scene));
    scene.op->remove_label(tree);
    got.push_back(masks_digest(scene));
    scene.net.undo();
    got.push_back(masks_digest(scene));
    scene.net.undo();
    scene.net.undo();
    got.push_back(masks_digest(scene));
    scene.net.redo();
    got.push_back(masks_digest(scene));
    // Sky alone, Water added, Water moved, Tree added, a second Water, Tree
    // removed, its removal undone, back to the move, Tree added again.
    expect_digests(got, {0xf02f004e15190c28ull, 0x3bf026f58a4af45cull, 0xca9ed7694798d8f0ull, 0x99a49c3cf0c5662dull,
                         0x6fc78589990d70adull, 0x52f5d3671cf865c8ull, 0x6fc78589990d70adull, 0xca9ed7694798d8f0ull,
                         0x99a49c3cf0c5662dull});
}

namespace {

// The sky, trees and water scene at 2,101 x 1,403 (its working copy halved
// twice, its sides not halving evenly) with a Sky and a Water label: the
// Water label's index, or -1 when the scene is not so.
int label_sky_and_water_halved_twice(Scene& scene)
{
    scene.source->set_picture(sky_trees_water(2101, 1403));
    scene.connect();
    if (scene.op->inq_engine().inq_working_level() != 2 || scene.op->add_label(1050, 170, QStringLiteral("Sky")) < 0)
        return -1;
    return scene.op->add_label(700, 1230, QStringLiteral("Water"));
}

}  // namespace

// Masks shown at a coarse mip level first, as a fitted view asks for them,
// then finer: each level holds what the final result gives it (the digests
// were taken when every render refined the full resolution), on a picture
// whose working copy is halved twice and whose sides do not halve evenly.
TEST(SegmentationOp, MasksShownCoarseFirstAreThoseOfTheFinalResult)
{
    Scene scene(complete_data, 2101, 1403);
    const int water = label_sky_and_water_halved_twice(scene);
    ASSERT_GE(water, 0);
    std::vector<uint64_t> got;
    got.push_back(masks_digest(scene, {3, 2}));
    got.push_back(masks_digest(scene, {1, 0}));
    scene.op->move_label(water, 1570, 730);
    got.push_back(masks_digest(scene, {2}));
    const int tree = scene.op->add_label(350, 790, QStringLiteral("Tree"));
    ASSERT_GE(tree, 0);
    got.push_back(masks_digest(scene, {2, 1}));
    got.push_back(masks_digest(scene, {0, 3}));
    scene.net.undo();
    got.push_back(masks_digest(scene, {2, 0}));
    // Sky and Water at levels 3 and 2, then 1 and 0; Water moved, level 2;
    // Tree added, levels 2 and 1, then 0 and 3; Tree undone, levels 2 and 0.
    expect_digests(got, {0x480e24c28a184aaeull, 0xe4a07b1e10dd1f5dull, 0x02f6fdb766005465ull, 0x19f9c90379b46d47ull,
                         0x37bc048ae2bc014bull, 0x5f7d9fb507b10556ull});
}

// A label dragged while a fitted view shows the masks: each move drawn one
// level coarser than the view's, then the view's level again, at last full
// size, with a label's point asked in between. Every level holds what the
// final result gives it (the digests were taken when a coarse level asked
// after a finer one refined at the finer one's spacing).
TEST(SegmentationOp, LabelDragAfterAFittedViewGivesTheFinalResultAtEveryLevel)
{
    Scene scene(complete_data, 2101, 1403);
    const int water = label_sky_and_water_halved_twice(scene);
    ASSERT_GE(water, 0);
    std::vector<uint64_t> got;
    std::vector<int> labels_at;
    got.push_back(masks_digest(scene, {1}));
    for (const int x : {1570, 400, 1100}) {
        scene.op->move_label(water, x, 1000);
        got.push_back(masks_digest(scene, {2}));
        labels_at.push_back(scene.op->inq_label_at(x, 1000));
        labels_at.push_back(scene.op->inq_label_at(1050, 700));
    }
    got.push_back(masks_digest(scene, {1}));
    scene.op->move_label(water, 1900, 1300);
    got.push_back(masks_digest(scene, {3, 2}));
    got.push_back(masks_digest(scene, {0, 1}));
    // At the view's level, three moves drawn coarser, the view's level
    // again, a fourth move drawn coarser still, then full size.
    expect_digests(got, {0xefa81d2ad5515024ull, 0xbfb13b63a7051321ull, 0x3229a30b78dc79d9ull, 0x7d9aaab6dca8dbadull,
                         0x2f306ca33ef69f10ull, 0xded07800361278deull, 0x680f3cf548a134cbull});
    // The Water label at its point, the Sky label over the trees.
    EXPECT_EQ(labels_at, (std::vector<int>{3, 2, 3, 2, 3, 2}));
}

// The Sky Edge moved while the masks stood shown at coarse levels only: the
// full size then holds what it holds when it was drawn before the move. The
// pixels the coarse levels left waiting are made whole, not judged by the
// layers they held before.
TEST(SegmentationOp, SkyEdgeMovedAfterCoarseMasksGivesTheFullSizeOfAFreshRender)
{
    std::vector<std::vector<uint8_t>> full_size;
    for (const bool coarse_first : {false, true}) {
        SCOPED_TRACE(coarse_first ? "coarse levels first" : "full size first");
        Scene scene(complete_data, 2101, 1403);
        const int water = label_sky_and_water_halved_twice(scene);
        ASSERT_GE(water, 0);
        const int sky = scene.component("Sky");
        ASSERT_NE(sky, 0);
        scene.mask(sky, coarse_first ? 2 : 0);
        scene.op->move_label(water, 1570, 1000);
        scene.mask(sky, coarse_first ? 3 : 0);
        scene.net.set_parameter(scene.op->sky_edge_parameter(), 0.6f);
        full_size.push_back(scene.mask(sky, 0));
        ASSERT_FALSE(full_size.back().empty());
    }
    EXPECT_TRUE(full_size[0] == full_size[1]);
}

// A stroke right after masks were shown at a coarse level, on a panorama
// whose working copy is halved more often than a stroke's previews are:
// the stroke's end leaves every level as the final result has it (the
// digests were taken when every render refined the full resolution).
TEST(SegmentationOp, StrokeAfterCoarseMasksEndsWithTheFinalResult)
{
    Scene scene(complete_data, 2400, 700);
    scene.source->set_picture(sky_trees_water(2400, 700));
    // A replayed clock: the stroke grows the same at every run.
    scene.op->inq_engine().set_brush_clock([t = int64_t(0)]() mutable { return t += 16; });
    scene.connect();
    ASSERT_GT(scene.op->inq_engine().inq_working_level(), scene.op->inq_engine().inq_coarse_shift());
    ASSERT_GE(scene.op->add_label(1200, 60, QStringLiteral("Sky")), 0);
    const int water = scene.op->add_label(600, 640, QStringLiteral("Water"));
    ASSERT_GE(water, 0);
    std::vector<uint64_t> got;
    got.push_back(masks_digest(scene, {2}));
    scene.op->set_scribble_radius(40.0);
    scene.op->start_scribble(300, 380, water);
    for (int x = 340; x <= 1500; x += 40)
        scene.op->continue_scribble(x, 380 + (x % 120) / 4);
    scene.op->end_scribble();
    got.push_back(masks_digest(scene, {2, 0}));
    // Before the stroke and after it.
    expect_digests(got, {0x7eed58114ccedcc3ull, 0x4297fc7c50ebca81ull});
}

namespace {

// The sky, trees and water scene at 1,600 x 1,000 with a label on each.
void label_sky_trees_water(Scene& scene)
{
    scene.source->set_picture(sky_trees_water(1600, 1000));
    scene.connect();
    ASSERT_GE(scene.op->add_label(800, 120, QStringLiteral("Sky")), 0);
    ASSERT_GE(scene.op->add_label(500, 880, QStringLiteral("Water")), 0);
    ASSERT_GE(scene.op->add_label(300, 560, QStringLiteral("Tree")), 0);
}

}  // namespace

// A class mask at a coarse level is the engine's render of that level
// whichever finer levels were drawn before: a reduction of a finer level
// differs from it, and what reads the coarse level (a colour palette taken
// through a class, the sky's fit) changed with the zooms shown before and
// after reopening a project.
TEST(SegmentationOp, ACoarseMaskIsTheSameWhicheverLevelsWereDrawnBefore)
{
    const std::vector<std::vector<int>> drawn_before = {{}, {1}, {0}, {0, 1}, {3, 1}};
    const char* const kinds[] = {"Sky", "Water", "Tree"};
    std::map<std::string, std::vector<uint8_t>> first;
    for (const std::vector<int>& before : drawn_before) {
        SCOPED_TRACE(testing::Message() << before.size() << " levels before, the first "
                                        << (before.empty() ? -1 : before.front()));
        Scene scene(complete_data, 1600, 1000);
        ASSERT_NO_FATAL_FAILURE(label_sky_trees_water(scene));
        for (const char* kind : kinds) {
            SCOPED_TRACE(kind);
            const int id = scene.component(kind);
            ASSERT_NE(id, 0);
            for (int level : before)
                scene.mask(id, level);
            const std::vector<uint8_t> level2 = scene.mask(id, 2);
            ASSERT_FALSE(level2.empty());
            if (!first.count(kind))
                first[kind] = level2;
            else
                EXPECT_TRUE(level2 == first[kind]);
        }
    }
}

namespace {

// The largest difference of a byte between two maps of one size (256 when
// their sizes differ).
int largest_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
{
    const std::vector<uint8_t> x = brush_test::bytes_of(a), y = brush_test::bytes_of(b);
    if (x.size() != y.size())
        return 256;
    int largest = 0;
    for (size_t i = 0; i < x.size(); ++i)
        largest = std::max(largest, std::abs(int(x[i]) - int(y[i])));
    return largest;
}

}  // namespace

// A Recolor of the Water class takes its palette where the water's mask has
// its mass at the statistics level. The class masks draw every level on
// their own, so a coarser level's bounds need not hold the finer level's
// mass: a palette bounded by whichever level was drawn in full first (a
// view opening zoomed out draws a coarse one) moved with the views' order,
// and a project reopened showed other water than was saved. A finer level
// drawn first may leave the picture's statistics level a reduction of it
// rather than its own render: a level apart at most.
TEST(SegmentationOp, ARecolorOfAClassIsTheSameWhicheverLevelsWereDrawnBefore)
{
    static std::once_flag registered;
    std::call_once(registered, [] { register_swatch_op(); });
    const std::vector<std::vector<int>> drawn_before = {{}, {3}, {4, 3}, {1}, {0}};
    std::unique_ptr<ZGeneralPixelMap> first;
    int level = -1;
    const ZFilePath previous = inq_data_directory();
    for (const std::vector<int>& before : drawn_before) {
        SCOPED_TRACE(testing::PrintToString(before));
        Scene scene(complete_data, 1600, 1000);
        ASSERT_NO_FATAL_FAILURE(label_sky_trees_water(scene));
        const int water = scene.component("Water");
        ASSERT_NE(water, 0);
        // The styles are the program's own.
        set_data_directory(ZFilePath(inq_source_path("/data"), true));
        auto* recolour = static_cast<SwatchOp*>(scene.net.add_operation(OpTypeIds::swatch, 1, 1, nullptr));
        ASSERT_NE(recolour, nullptr);
        scene.net.set_input(recolour, scene.op, 0, 0);
        scene.net.set_parameter(recolour->area_parameter(), water);
        scene.net.set_parameter(recolour->style_parameter(), QStringLiteral("water"));
        scene.net.set_parameter(recolour->weight_parameter(1), 1.0f);
        level = recolour->inq_statistics_level();
        for (int l : before) {
            scene.mask(water, l);
            ASSERT_NE(scene.net.render_to_pixel_map(l, scene.op, 0).inq_map(), nullptr);
        }
        LockedPixelMap styled = scene.net.render_to_pixel_map(level, recolour, 0);
        ASSERT_NE(styled.inq_map(), nullptr);
        if (!first)
            first = std::make_unique<ZGeneralPixelMap>(*styled.inq_map());
        else
            EXPECT_LE(largest_difference(*styled.inq_map(), *first), 1);
    }
    set_data_directory(previous);
    EXPECT_EQ(level, 2);
}

namespace {

// The masks of every registered class over r at a level, as a view asks
// for them.
void show_view(Scene& scene, const ZIntRect& r, int level)
{
    OutputAreaMap area;
    for (int c = 0; c < scene.op->inq_n_label_classes(); ++c)
        if (const int id = scene.op->inq_class_component(c))
            area.unite(id, r);
    ASSERT_NE(scene.net.render_output(level, scene.op, 0, area, nullptr), nullptr);
}

// One digest over the masks the engine's layers give every class over r at
// a level.
uint64_t view_digest(Scene& scene, const ZIntRect& r, int level)
{
    const int round = (1 << level) - 1;
    const ZIntRect at(r.x0 >> level, r.y0 >> level, (r.x1 + round) >> level, (r.y1 + round) >> level);
    std::vector<uint8_t> all;
    for (int c = 0; c < scene.op->inq_n_label_classes(); ++c) {
        ZGeneralPixelMap mask(at.inq_width(), at.inq_height(), grey8);
        scene.op->inq_engine().render_class_mask(c, level, mask, at);
        const std::vector<uint8_t> bytes = brush_test::bytes_of(mask);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return digest_of(all);
}

}  // namespace

// Label edits each shown in a view of part of the picture, at full size or
// a coarser level, the views moving: the masks refined only where a view
// wanted them, and the rest later. Each view shows what it shows when every
// edit drew the whole picture, and once the whole picture is drawn every
// level of every class holds what whole renders leave; a stroke out of the
// last view shows in it what it shows over the whole picture. The views
// catch a pixel left out of a refine, a view or a stroke's preview refined
// from soft class maps that waited around it, and a part that waited
// refined too late or not at all.
TEST(SegmentationOp, LabelEditsShownInViewsLeaveTheMasksOfWholeRenders)
{
    struct Edit {
        ZIntRect view;
        int level;
    };
    // Inside the picture, across its edges, and one a coarse level shows.
    const Edit edits[] = {{ZIntRect(300, 200, 900, 600), 0}, {ZIntRect(700, 380, 1203, 805), 0},
                          {ZIntRect(0, 0, 500, 300), 1},    {ZIntRect(100, 500, 1100, 700), 2},
                          {ZIntRect(450, 10, 760, 790), 0}};
    std::vector<std::vector<uint64_t>> runs;
    for (const bool views : {false, true}) {
        SCOPED_TRACE(views ? "views" : "whole picture");
        Scene scene(complete_data, 1203, 805);
        scene.source->set_picture(sky_trees_water(1203, 805));
        // A replayed clock: the stroke grows the same at every run.
        scene.op->inq_engine().set_brush_clock([t = int64_t(0)]() mutable { return t += 16; });
        scene.connect();
        std::vector<uint64_t> got;
        int step = 0;
        auto show = [&] {
            const Edit& e = edits[step++];
            if (views)
                show_view(scene, e.view, e.level);
            else
                masks_digest(scene, {e.level});
            got.push_back(view_digest(scene, e.view, e.level));
        };
        ASSERT_GE(scene.op->add_label(600, 100, QStringLiteral("Sky")), 0);
        const int water = scene.op->add_label(400, 700, QStringLiteral("Water"));
        ASSERT_GE(water, 0);
        show();
        scene.op->move_label(water, 900, 420);
        show();
        const int tree = scene.op->add_label(200, 450, QStringLiteral("Tree"));
        ASSERT_GE(tree, 0);
        show();
        scene.op->move_label(water, 1100, 760);
        show();
        scene.op->remove_label(tree);
        show();
        // A stroke out of the last view, shown where no view showed the
        // last edit: its previews read soft class maps where that view
        // wanted none, and the masks show layers it did not refine.
        const ZIntRect view(700, 150, 1203, 500);
        scene.op->set_scribble_radius(30.0);
        scene.op->start_scribble(560, 300, water);
        for (int x = 600; x <= 960; x += 60) {
            scene.op->continue_scribble(x, 300 + x % 70);
            if (views)
                show_view(scene, view, 0);
            else
                masks_digest(scene, {0});
            got.push_back(view_digest(scene, view, 0));
        }
        scene.op->end_scribble();
        got.push_back(masks_digest(scene, {0, 1, 2}));
        runs.push_back(got);
    }
    EXPECT_EQ(runs[0], runs[1]);
}
