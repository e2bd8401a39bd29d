// The selection kinds in a net: components, names, invalidation, undo.
#include "operations/selections/CombineSelectionsOp.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/selections/InvertSelectionOp.h"
#include "operations/selections/MakeColourSelectionOp.h"
#include "operations/selections/SelectionToImageOp.h"
#include "operations/selections/SelectionVisualiserAllOp.h"
#include "operations/selections/SelectionVisualiserOp.h"

#include "foundation/packets/ZBOFStreamReader.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/core/support/OperationRecordTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#ifdef ORVENNA_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

// Each test builds a small net of selection operations on a generated picture, changes parameters
// through the net and renders either the picture or a single selection by its id. The expected
// samples are worked out by hand from the known masks, so a wrong weight, id or missed
// recomputation shows up as a wrong number. Operations are wired input first: a kind that lacks a
// usable input or selection is expected to have a null output. Two helpers further down take a
// written operation record apart, to check which parameters are stored and that records with more
// of them still load.
class SelectionOpsNetTest : public ::testing::Test {
protected:
    // Runs before each test, because add() and the registry lookups need the kinds to be
    // registered already.
    void SetUp() override { register_general_test_kinds(); }

    // Op must be the class that id creates, since the cast is not checked. A null input leaves the
    // operation unconnected.
    template <class Op>
    Op* add(OpTypeId id, PixelMapOperation* input)
    {
        // The column is raised before use, so the first operation goes to column 1 and no two made
        // here share a place.
        auto* op = static_cast<Op*>(net.add_operation(id, ++column, 0, nullptr));
        if (input)
            op->set_input(input, 0, 0);
        return op;
    }

    // A 40 x 30 picture with selection 5 (a left half at 200) and 6 (a
    // gradient), both named in the net.
    PixelMapOperation* add_picture(int type = bgra8)
    {
        // The masks follow the picture's depth: 16-bit grey for bgra16, 8-bit grey for every other
        // type.
        const bool wide = type == bgra16;
        const int grey = wide ? grey16 : grey8;
        // 257 spreads 0..255 exactly over 0..65535: 255 * 257 = 65535, and the left half's 200
        // becomes 51400.
        const int scale = wide ? 257 : 1;
        std::map<int, ZGeneralPixelMap*> sels;
        sels[5] = make_grey(40, 30, grey, [scale](int x, int) { return (x < 20 ? 200 : 0) * scale; }).release();
        // Within 40 x 30 the gradient never wraps: its largest value is 39 * 5 + 29 = 224, and it
        // is 0 only at (0, 0). Tests below rely on both.
        sels[6] = make_grey(40, 30, grey, [scale](int x, int y) { return ((x * 5 + y) % 256) * scale; }).release();
        // The ids given here must match the keys of sels, as the names are looked up by id.
        net.add_component(QStringLiteral("sky"), 5, false);
        net.add_component(QStringLiteral("tree"), 6, false);
        return add_map_source(net, make_pattern(40, 30, type).release(), sels);
    }

    OperationNet net{"Selections", 100};
    int column = 0;
};

// Pins what each kind publishes about itself, then checks that the separate kind table agrees with
// it on the inputs.
TEST_F(SelectionOpsNetTest, RegistryRows)
{
    struct Row {
        OpTypeId id;
        const char* name;
        const char* meta;
        int secondary;
        bool listed;
        const char* category;
        // Taken from the registered kind, not from an operation in a net. Combine Selections
        // therefore shows 20, its number with no object in use; each object adds 6.
        int n_parameters;
    };
    const Row rows[] = {
        {501, "Select by color", "MetaMakeColourSelectionOp", 71, true, "selection", 6},
        {502, "Invert Selection", "MetaInvertSelectionOp", 74, true, "selection", 3},
        {503, "Selection To Image", "MetaSelectionToImageOp", 72, true, "selection", 1},
        {504, "Image To Selection", "MetaImageToSelectionOp", 73, true, "selection", 2},
        {507, "Combine Selections", "MetaCombineSelectionsOp", -1, true, "selection", 20},
        {1000, "Selection Visualiser", "MetaSelectionVisualiserOp", -1, false, "hidden", 3},
        {1001, "Visualise All Selections", "MetaSelectionVisualiserAllOp", -1, true, "selection", 3},
    };
    for (const Row& r : rows) {
        // Both lookups are asserted, not just expected, because the lines after them go through
        // the pointer.
        MetaPixelMapOperation* meta = OpRegistry::instance().find(r.id);
        ASSERT_TRUE(meta) << r.id;
        EXPECT_EQ(meta->inq_name(), QString::fromLatin1(r.name));
        EXPECT_STREQ(meta->metaObject()->className(), r.meta);
        EXPECT_EQ(meta->inq_secondary_id(), r.secondary);
        EXPECT_EQ(meta->is_listed(), r.listed);
        EXPECT_EQ(meta->inq_categories(), QStringList{QString::fromLatin1(r.category)});
        EXPECT_EQ(meta->inq_n_parameters(), r.n_parameters);
        const OpKindInfo* info = find_op_kind_info(r.id);
        ASSERT_TRUE(info);
        // The number of inputs and the types accepted at the first one are held in two places,
        // which must not drift apart.
        EXPECT_EQ(info->n_inputs, meta->inq_n_inputs());
        EXPECT_EQ(info->accepted_first, meta->inq_accepted_input_types(0));
    }
}

// The default colour picks the black half, a new colour picks the other half, and one undo brings
// the first result back.
TEST_F(SelectionOpsNetTest, SelectByColourMakesANamedSelectionAndUndoRemovesIt)
{
    std::map<int, ZGeneralPixelMap*> none;
    auto picture = make_grey(16, 8, bgra8, [](int, int) { return 0; });
    // Columns 0 to 7 are black and 8 to 15 are grey 200, with channel 3, the alpha, at 255
    // throughout. Samples at x = 2 and x = 12 thus lie well inside either half.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            for (int k = 0; k < 4; ++k)
                put(*picture, x, y, k, k == 3 ? 255 : (x < 8 ? 0 : 200));
    PixelMapOperation* source = add_map_source(net, picture.release(), none);
    auto* op = add<MakeColourSelectionOp>(OpTypeIds::make_colour_selection, source);
    const int id = op->id_parameter()->inq_value();
    ASSERT_NE(id, 0);
    net.set_parameter(op->name_parameter(), QStringLiteral("dark"));
    EXPECT_EQ(net.inq_component_name(id), QStringLiteral("dark"));
    // The last argument asks for the selection with this id in place of the picture.
    auto sel = render(net, op, 0, id);
    ASSERT_TRUE(sel);
    EXPECT_EQ(sample(*sel, 2, 2), 255);
    EXPECT_EQ(sample(*sel, 12, 2), 0);
    // A colour change recomputes the selection.
    net.set_parameter(op->colour_parameter(), ZF_Pixel(200.0 / 255, 200.0 / 255, 200.0 / 255, 1.0));
    sel = render(net, op, 0, id);
    ASSERT_TRUE(sel);
    EXPECT_EQ(sample(*sel, 2, 2), 0);
    EXPECT_EQ(sample(*sel, 12, 2), 255);
    // The picture passes through untouched.
    EXPECT_EQ(op->inq_output(0)->inq_component(), source->inq_output(0)->inq_component());
    // Undo takes back the latest change only, which is the colour. The name was set before it and
    // is not affected.
    net.undo();
    sel = render(net, op, 0, id);
    ASSERT_TRUE(sel);
    EXPECT_EQ(sample(*sel, 2, 2), 255);
}

// Covers the default choice, the name made from the source selection, the pixels, and two
// inversions in a row.
TEST_F(SelectionOpsNetTest, InvertSelectionEqualsBitwiseNotAndNamesItself)
{
    PixelMapOperation* source = add_picture();
    auto* inv = add<InvertSelectionOp>(OpTypeIds::invert_selection, source);
    // No chosen selection: the first one is taken.
    EXPECT_EQ(inv->selection_parameter()->inq_value(), 5);
    net.set_parameter(inv->selection_parameter(), 6);
    // The name is built from the chosen selection's name, so it follows the change from 5 to 6.
    EXPECT_EQ(inv->name_parameter()->inq_value(), QStringLiteral("not tree"));
    const int id = inv->id_parameter()->inq_value();
    EXPECT_EQ(net.inq_component_name(id), QStringLiteral("not tree"));
    auto inverted = render(net, inv, 0, id);
    auto original = render(net, source, 0, 6);
    ASSERT_TRUE(inverted && original);
    // At 8 bits the inverse is 255 - v, so the gradient's 153 at (30, 3) becomes 102.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(sample(*inverted, x, y), 255 - sample(*original, x, y));
#ifdef ORVENNA_HAVE_OPENCV
    // These matrices only wrap the rows of the two maps, which must stay alive meanwhile. The
    // stride is passed because rows may be longer than 40 bytes.
    cv::Mat a(30, 40, CV_8UC1, original->inq_row(0), static_cast<size_t>(original->inq_row_stride()));
    cv::Mat b(30, 40, CV_8UC1, inverted->inq_row(0), static_cast<size_t>(inverted->inq_row_stride()));
    cv::Mat expected;
    cv::bitwise_not(a, expected);
    // NORM_INF is the largest single difference, so 0 means that every pixel agrees.
    EXPECT_EQ(cv::norm(expected, b, cv::NORM_INF), 0.0);
#endif
    // A user's name stays; twice inverted is the original.
    net.set_parameter(inv->name_parameter(), QStringLiteral("Not mine"));
    net.set_parameter(inv->selection_parameter(), 5);
    EXPECT_EQ(inv->name_parameter()->inq_value(), QStringLiteral("Not mine"));
    // The second inversion reads the selection the first one makes, by its id. That id stays the
    // same while the first switches between its sources.
    auto* again = add<InvertSelectionOp>(OpTypeIds::invert_selection, inv);
    net.set_parameter(again->selection_parameter(), id);
    // Changed only after the second inversion is set up, so the new source has to reach it through
    // the chain. Then 255 - (255 - v) = v, the original gradient.
    net.set_parameter(inv->selection_parameter(), 6);
    auto twice = render(net, again, 0, again->id_parameter()->inq_value());
    ASSERT_TRUE(twice);
    EXPECT_TRUE(same_pixels(*twice, *original));
}

// No selection is chosen, so 5 is inverted: 65535 - 51400 = 14135 in the left half, and 0 becomes
// 65535 in the right half.
TEST_F(SelectionOpsNetTest, InvertSixteenBits)
{
    PixelMapOperation* source = add_picture(bgra16);
    auto* inv = add<InvertSelectionOp>(OpTypeIds::invert_selection, source);
    auto out = render(net, inv, 0, inv->id_parameter()->inq_value());
    ASSERT_TRUE(out);
    EXPECT_EQ(sample(*out, 1, 1), 65535 - 200 * 257);
    EXPECT_EQ(sample(*out, 30, 1), 65535);
}

// Turns a selection into a picture and that picture into a selection again, then tries inputs that
// must give no output.
TEST_F(SelectionOpsNetTest, SelectionToImageAndBack)
{
    PixelMapOperation* source = add_picture();
    auto* to_image = add<SelectionToImageOp>(OpTypeIds::selection_to_image, source);
    net.set_parameter(to_image->selection_parameter(), 6);
    ASSERT_TRUE(to_image->inq_output(0));
    // The layer itself, shared.
    EXPECT_EQ(to_image->inq_output(0)->inq_component().get(), source->inq_output(0)->inq_selection(6));
    EXPECT_TRUE(to_image->inq_output(0)->inq_selection_ids().isEmpty());
    auto image = render(net, to_image);
    auto layer = render(net, source, 0, 6);
    ASSERT_TRUE(image && layer);
    EXPECT_TRUE(same_pixels(*image, *layer));

    // Made without add() because this kind needs two inputs: the picture at 0 and the mask image
    // at 1. With the first alone there is no output yet.
    auto* back = static_cast<ImageToSelectionOp*>(net.add_operation(OpTypeIds::image_to_selection, 9, 0, nullptr));
    back->set_input(source, 0, 0);
    EXPECT_EQ(back->inq_output(0), nullptr);
    back->set_input(to_image, 1, 0);
    ASSERT_TRUE(back->inq_output(0));
    const int id = back->id_parameter()->inq_value();
    ASSERT_NE(id, 0);
    auto sel = render(net, back, 0, id);
    ASSERT_TRUE(sel);
    EXPECT_TRUE(same_pixels(*sel, *layer));
    // A one-channel input to selection-to-image gives nothing.
    auto* from_grey = add<SelectionToImageOp>(OpTypeIds::selection_to_image, to_image);
    EXPECT_EQ(from_grey->inq_output(0), nullptr);
    // Inputs of different sizes give no selection.
    PixelMapOperation* small = add_map_source(net, make_filled(20, 15, grey8, 9, 0, 0).release());
    // Replaces the 40 x 30 mask image with one of 20 x 15, so an output that existed before has to
    // go away again.
    back->set_input(small, 1, 0);
    EXPECT_EQ(back->inq_output(0), nullptr);
}

// Follows the count from 0 to 2 and back to 1, checking the weighted sum at one point in each half
// of the picture.
TEST_F(SelectionOpsNetTest, CombineSelectionsAndLoweringTheCount)
{
    PixelMapOperation* source = add_picture();
    auto* combine = add<CombineSelectionsOp>(OpTypeIds::combine_selections, source);
    const int id = combine->id_parameter()->inq_value();
    ASSERT_NE(id, 0);
    // No object: an empty selection that exists.
    auto empty = render(net, combine, 0, id);
    ASSERT_TRUE(empty);
    EXPECT_EQ(sample(*empty, 3, 3), 0);

    net.set_parameter(combine->count_parameter(), 2);
    // 20 parameters come before the objects and each object takes 6, so two objects give 20 + 2 *
    // 6 = 32.
    EXPECT_EQ(combine->inq_n_parameters(), 32);
    EXPECT_TRUE(combine->is_parameter_group_active(1));
    EXPECT_FALSE(combine->is_parameter_group_active(2));
    // Index 26 = 20 + 6 is the first parameter of the second object. Labels count from 1, while
    // object_parameter() and the groups count from 0.
    EXPECT_EQ(combine->inq_parameter(26)->inq_name(), QStringLiteral("Object 2"));
    net.set_parameter(combine->object_parameter(0), 5);
    net.set_parameter(combine->amount_parameter(0), 1.0f);
    net.set_parameter(combine->object_parameter(1), 6);
    net.set_parameter(combine->amount_parameter(1), 0.5f);
    auto both = render(net, combine, 0, id);
    ASSERT_TRUE(both);
    const int gradient = (30 * 5 + 3) % 256;
    // Only the gradient is present in the right half. The amount 0.5 becomes the weight 127, so
    // 153 * 127 = 19431, and shifted by 8 that is 75.
    EXPECT_EQ(sample(*both, 30, 3), (gradient * 127) >> 8);
    // Here both add up before the shift: 200 * 255 + 8 * 127 = 52016, which gives 203. The limit
    // of 255 is not reached at this point.
    EXPECT_EQ(sample(*both, 1, 3), std::min(255, (200 * 255 + ((5 + 3) % 256) * 127) >> 8));
    // One object fewer: the dropped object leaves the selection.
    net.set_parameter(combine->count_parameter(), 1);
    auto one = render(net, combine, 0, id);
    ASSERT_TRUE(one);
    EXPECT_EQ(sample(*one, 30, 3), 0);
    // A full amount weighs 255 and not 256, so 200 comes out as 51000 >> 8 = 199.
    EXPECT_EQ(sample(*one, 1, 3), (200 * 255) >> 8);
}

namespace {

// The parameter indices stored in the one operation record of a stream;
// kind reads the parameters' bytes to step over them.
std::vector<int> stored_indices(const ZData& stream, PixelMapOperation* kind)
{
    // Keeps the raw bytes of an operation record and leaves other record types unhandled. A second
    // operation record would replace the first, so the stream should hold just one.
    struct Catcher : ZBOFStreamReader {
        ZData payload;
        ZData inq_magic() const override { return OpWriter::inq_op_net_magic(); }
        int read_record(ZRStream& in, int type, int length) override
        {
            if (type != op_net_record::operation)
                return zbof::result_unhandled;
            return in.read_data(length, payload) ? zbof::result_ok : zbof::result_short_input;
        }
    } catcher;
    ZRMemory in(stream);
    EXPECT_EQ(catcher.read_stream(in, true), zbof::result_ok);
    ZRMemory record(catcher.payload);
    int32_t type = 0, y = 0, x = 0, k = 0;
    QString script;
    // The fields ahead of the parameters must be read in this order, or the first index would be
    // taken from the wrong bytes.
    record.read_packed_int(type);
    record.read_packed_int(y);
    record.read_packed_int(x);
    record.read_qstring_utf16(script);
    std::vector<int> indices;
    // Each entry is an index followed by its value, and -1 ends the list.
    while (record.read_int32(k) && k != -1) {
        indices.push_back(k);
        // No length is read before a value, so only the matching parameter knows how many bytes to
        // take. An unknown index therefore ends the walk.
        Parameter* p = kind->inq_parameter(k);
        if (!p)
            break;
        p->read(record);
    }
    // Fails if the walk stopped early or bytes follow the end mark. It is an EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(record.is_at_end());
    return indices;
}

// The record as it was written for a while: every object's two parameters,
// whatever the count.
ZData widened_record(CombineSelectionsOp* op)
{
    std::vector<std::pair<int, Parameter*>> parameters;
    // Goes up to the largest possible index, not the current number of parameters, so objects past
    // the count are included. Indices without a parameter are skipped.
    for (int i = 0; i < op->inq_max_n_parameters(); ++i)
        if (Parameter* p = op->inq_parameter(i))
            parameters.emplace_back(i, p);
    return operation_record_test::single_record_stream(
        static_cast<uint32_t>(OpTypeIds::combine_selections), parameters);
}

} // namespace

// Writing keeps only the objects the count covers, while a record that holds all of them must
// still load to the same operation.
TEST_F(SelectionOpsNetTest, CombineSelectionsStoresTheObjectsInUseAndReadsEveryObjectRecords)
{
    PixelMapOperation* source = add_picture();
    auto* combine = add<CombineSelectionsOp>(OpTypeIds::combine_selections, source);
    net.set_parameter(combine->count_parameter(), 2);
    net.set_parameter(combine->object_parameter(0), 5);
    net.set_parameter(combine->amount_parameter(0), 1.0f);
    net.set_parameter(combine->object_parameter(1), 6);
    net.set_parameter(combine->amount_parameter(1), 0.5f);
    // Past the count: not part of the operation, not stored.
    net.set_parameter(combine->amount_parameter(7), 0.25f);

    // Count, name, id, then object and amount of each object in use.
    ZData snapshot;
    OpWriter::write_snapshot(combine, snapshot);
    // The amount of object 7 would be index 20 + 7 * 6 + 1 = 63, and its absence shows that the
    // count decides what is written.
    EXPECT_EQ(stored_indices(snapshot, combine), (std::vector<int>{0, 1, 2, 20, 21, 26, 27}));

    // Records holding all 255 objects read as before, the objects in use
    // with their values.
    const ZData widened = widened_record(combine);
    EXPECT_EQ(stored_indices(widened, combine).size(), 3u + 2u * 255u);
    OperationNet other("Other", 100);
    ZRMemory in(widened);
    OpNetReader reader(&other, false);
    // Has to be set before reading, as it changes how the indices in the record are taken.
    reader.use_absolute_indices();
    ASSERT_EQ(reader.read_stream(in, true), zbof::result_ok);
    ASSERT_EQ(other.inq_n_operations(), 1);
    auto* read = static_cast<CombineSelectionsOp*>(other.inq_operation(0));
    EXPECT_EQ(read->count_parameter()->inq_value(), 2);
    // The count of 2 limits the loaded operation to 32 parameters, although the record held values
    // for 255 objects.
    EXPECT_EQ(read->inq_n_parameters(), 32);
    EXPECT_EQ(read->object_parameter(0)->inq_value(), 5);
    EXPECT_EQ(read->object_parameter(1)->inq_value(), 6);
    EXPECT_FLOAT_EQ(read->amount_parameter(0)->inq_value(), 1.0f);
    EXPECT_FLOAT_EQ(read->amount_parameter(1)->inq_value(), 0.5f);
}

// Every mask is 1 everywhere, so the result shows whether all 200 layers go into one sum.
TEST_F(SelectionOpsNetTest, CombineTwoHundredObjects)
{
    // More layers than a small kernel run would hold.
    std::map<int, ZGeneralPixelMap*> sels;
    for (int id = 1; id <= 200; ++id)
        sels[id] = make_filled(8, 4, grey8, 1, 0, 0).release();
    PixelMapOperation* source = add_map_source(net, make_filled(8, 4, bgra8, 1, 2, 3).release(), sels);
    auto* combine = add<CombineSelectionsOp>(OpTypeIds::combine_selections, source);
    net.set_parameter(combine->count_parameter(), 200);
    for (int k = 0; k < 200; ++k) {
        net.set_parameter(combine->object_parameter(k), k + 1);
        net.set_parameter(combine->amount_parameter(k), 1.0f);
    }
    auto out = render(net, combine, 0, combine->id_parameter()->inq_value());
    ASSERT_TRUE(out);
    // 200 * 255 = 51000 gives 199. Shifting each layer alone would give 255 >> 8 = 0, and two sums
    // of 100 layers would give 99 + 99 = 198.
    EXPECT_EQ(sample(*out, 7, 3), (200 * 255) >> 8);
}

// Unlike the inversion, this kind takes no selection by default: without a choice, or with an
// unknown id, it has no output.
TEST_F(SelectionOpsNetTest, VisualiserShowsTheChosenSelection)
{
    PixelMapOperation* source = add_picture();
    auto* vis = add<SelectionVisualiserOp>(OpTypeIds::selection_visualiser, source);
    EXPECT_EQ(vis->inq_output(0), nullptr); // no selection chosen
    net.set_parameter(vis->selection_parameter(), 5);
    ASSERT_TRUE(vis->inq_output(0));
    net.set_parameter(vis->type_parameter(), VisualisationType::only_mask);
    auto out = render(net, vis);
    ASSERT_TRUE(out);
    // The mask value goes into the colour channels, 200 on the left and 0 on the right, while the
    // alpha still comes from the picture.
    EXPECT_EQ(sample(*out, 3, 3, 0), 200);
    EXPECT_EQ(sample(*out, 3, 3, 2), 200);
    EXPECT_EQ(sample(*out, 33, 3, 1), 0);
    EXPECT_EQ(sample(*out, 33, 3, 3), sample(*render(net, source), 33, 3, 3));
    net.set_parameter(vis->selection_parameter(), 77);
    EXPECT_EQ(vis->inq_output(0), nullptr);
}

// The number of inputs is the picture plus one for each mask drawn, and it has to follow the
// selections as they come and go.
TEST_F(SelectionOpsNetTest, VisualiseAllReadsOnlyFetchedMasks)
{
    PixelMapOperation* source = add_picture();
    auto* all = add<SelectionVisualiserAllOp>(OpTypeIds::selection_visualiser_all, source);
    net.set_parameter(all->opacity_parameter(), 1.0f);
    net.set_parameter(all->selection_opacity_parameter(), 1.0f);
    net.set_parameter(all->selection_parameter(), 6);
    EXPECT_EQ(all->inq_skipped_selection_id(), 5);
    EXPECT_EQ(all->inq_visualised_selections(), QList<int>{6});
    EXPECT_EQ(all->inq_selection_colour(6), QColor(255, 79, 43));
    EXPECT_FALSE(all->inq_selection_colour(5).isValid());
    auto out = render(net, all);
    ASSERT_TRUE(out);
    // Mask 255 is nowhere; where the gradient is 0 the pixel is grey.
    EXPECT_EQ(sample(*out, 0, 0, 0), sample(*out, 0, 0, 1));

    // Selections appear and vanish on the input without a parameter change:
    // each run draws exactly the masks it fetched.
    ZVirtualGeneralPixelMap* in = source->inq_output(0);
    // Added straight to the source's output, so no parameter changes and the operation has to be
    // invalidated by hand.
    for (int id : {7, 8, 9})
        in->add_selection(id);
    all->invalidate_output(OutputAreaMap(in->inq_rect()), -1, -1);
    // The picture and the masks 6, 7, 8 and 9. Selection 5 is the skipped one and is not fetched.
    EXPECT_EQ(all->inq_n_inputs(), 5);
    out = render(net, all);
    ASSERT_TRUE(out);
    in->clear_selections();
    all->invalidate_output(OutputAreaMap(in->inq_rect()), -1, -1);
    // With all selections cleared, only the picture is left as an input.
    EXPECT_EQ(all->inq_n_inputs(), 1);
    out = render(net, all);
    ASSERT_TRUE(out);
    // With no mask left and full opacity, the result is the plain grey picture: (blue + 6 * green
    // + 3 * red) / 10 in whole numbers.
    const int grey = (sample(*render(net, source), 9, 9, 0) + 6 * sample(*render(net, source), 9, 9, 1) +
                      3 * sample(*render(net, source), 9, 9, 2)) / 10;
    EXPECT_EQ(sample(*out, 9, 9, 0), grey);
}

} // namespace
