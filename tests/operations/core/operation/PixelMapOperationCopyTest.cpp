/*
 * Checks how the contents of one operation reach another: by direct copy, by a copy that
 * translates sources, component ids and names, and by a snapshot restored into a second net. A
 * purpose-made kind supplies the parameters, a gap in their list, a hidden stored parameter and
 * private data that passes through write_data and read_data. The fixture builds four operations of
 * that kind in one net, fills the original and connects it to two sources, while the copy starts
 * empty and unconnected. Tests then copy and compare values, data, inputs and the watcher lists on
 * the sources. Counters in the operation tell how often data was read and which stored index came
 * last.
 */
#include "tests/operations/core/support/NetTestKinds.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterString.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/files/PixelMapStream.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

#include <QObject>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr OpTypeId copy_test_id = 9300;

// Parameters: 0 amount, 1 and 2 components, 3 and 4 texts, 5 a gap. The
// stored list adds a hidden int at 6 that the user never sees. Two inputs,
// two outputs. Its data is a tag and an optional pixel map, as kinds that
// keep a painted selection hold them.
class MetaCopyTestOp : public MetaPixelMapOperation {
public:
    // The gap has an index but no parameter behind it. n_parameters is 6 because it counts the
    // gap, and the same number serves as the stored index of the hidden parameter.
    enum Index { amount = 0, area, other_area, title, subtitle, gap, n_parameters };

    MetaCopyTestOp()
        : amount_meta(QStringLiteral("Amount"), QString(), false, 0, -1000, 1000, 0),
          area_meta(QStringLiteral("Area"), QString(), 0),
          other_area_meta(QStringLiteral("Other area"), QString(), 0),
          title_meta(QStringLiteral("Title"), QString(), QString()),
          subtitle_meta(QStringLiteral("Subtitle"), QString(), QString()),
          hidden_meta(QStringLiteral("Hidden"), QString(), false, 0, -1000, 1000, 0)
    {
    }

    // Gives 6 although five parameters exist, so code that walks the list must expect null at
    // index 5.
    int inq_n_parameters() const override { return n_parameters; }
    const MetaParameter* inq_parameter(int index) const override
    {
        switch (index) {
        case amount:
            return &amount_meta;
        case area:
            return &area_meta;
        case other_area:
            return &other_area_meta;
        case title:
            return &title_meta;
        case subtitle:
            return &subtitle_meta;
        // Index 5, the gap, ends up here together with indices out of range.
        default:
            return nullptr;
        }
    }
    int inq_n_inputs() const override { return 2; }
    int inq_n_outputs() const override { return 2; }
    OpTypeId inq_type_id() const override { return copy_test_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Copy test"); }
    QStringList inq_categories() const override { return {QStringLiteral("combine")}; }
    PixelMapOperation* create_operation() override;

    // The parameters of each operation are built with the addresses of these members, so the kind
    // must outlive its operations.
    MetaParameterTyped<int> amount_meta;
    MetaParameterComponent area_meta;
    MetaParameterComponent other_area_meta;
    MetaParameterString title_meta;
    MetaParameterString subtitle_meta;
    // Not reachable through inq_parameter; only the stored list of an operation leads to the
    // parameter built on it.
    MetaParameterTyped<int> hidden_meta;
};

// Holds its parameters as plain members and finds them by index through the enum of the kind. The
// visible list and the stored list share indices 0 to 5, and a new parameter has to fit both.
class CopyTestOp : public PixelMapOperation {
public:
    explicit CopyTestOp(MetaCopyTestOp* meta)
        : PixelMapOperation(meta),
          amount(1, &meta->amount_meta, this),
          area(1, &meta->area_meta, this),
          other_area(1, &meta->other_area_meta, this),
          title(1, &meta->title_meta, this),
          subtitle(1, &meta->subtitle_meta, this),
          hidden(1, &meta->hidden_meta, this)
    {
    }

    Parameter* inq_parameter(int index) override
    {
        switch (index) {
        case MetaCopyTestOp::amount:
            return &amount;
        case MetaCopyTestOp::area:
            return &area;
        case MetaCopyTestOp::other_area:
            return &other_area;
        case MetaCopyTestOp::title:
            return &title;
        case MetaCopyTestOp::subtitle:
            return &subtitle;
        default:
            return nullptr;
        }
    }
    // Gives 7, for stored indices 0 to 6.
    int inq_n_stored_parameters() override { return MetaCopyTestOp::n_parameters + 1; }
    Parameter* inq_stored_parameter(int index) override
    {
        // Index 6 is the hidden parameter. The others go to inq_parameter, so the gap is null in
        // the stored list as well.
        return index == MetaCopyTestOp::n_parameters ? &hidden : inq_parameter(index);
    }
    void parameters_loaded(int highest_index_read) override { highest_loaded = highest_index_read; }
    // Writes the tag length, the tag bytes and then the map, and read_data must take them in this
    // same order. An absent map is handed on as null, so empty data is written too and can replace
    // older data on the reading side.
    bool write_data(ZWStream& stream) override
    {
        stream.write_int32(tag.size());
        stream.write(tag.constData(), tag.size());
        write_pixel_map(map.get(), stream);
        return true;
    }
    // Reads into local variables and assigns the members only when everything has arrived, so a
    // failed read leaves the tag and map as they were.
    bool read_data(ZRStream& stream) override
    {
        // Counted before the first check, so failed attempts are included.
        ++n_read_data;
        int32_t n = 0;
        // The length is checked before memory is reserved for it. A tag has to stay within 4096
        // bytes to be read back.
        if (!stream.read_int32(n) || n < 0 || n > 4096)
            return false;
        QByteArray bytes(n, '\0');
        if (!stream.read(bytes.data(), n))
            return false;
        // Stays null when the stored data had no map, and then clears the member below.
        std::unique_ptr<ZGeneralPixelMap> read;
        if (!read_pixel_map(stream, read))
            return false;
        tag = bytes;
        map = std::move(read);
        return true;
    }
    bool compute_area(int, int, const OutputAreaMap&) override { return true; }

    ParameterTyped<int> amount;
    ParameterComponent area;
    ParameterComponent other_area;
    ParameterString title;
    ParameterString subtitle;
    ParameterTyped<int> hidden;

    QByteArray tag;
    // Null means that there is no map.
    std::unique_ptr<ZGeneralPixelMap> map;
    int n_read_data = 0;
    // No index is -2, so a test can tell whether parameters_loaded was called.
    int highest_loaded = -2;
};

// Defined after CopyTestOp because it needs the complete class. The caller takes over the new
// operation.
PixelMapOperation* MetaCopyTestOp::create_operation()
{
    return new CopyTestOp(this);
}

// The registry keeps the kind for the rest of the run.
MetaCopyTestOp& copy_test_meta()
{
    // The initialiser runs on the first call only, so the kind is registered once however many
    // tests ask for it.
    static MetaCopyTestOp* meta = [] {
        auto* m = new MetaCopyTestOp;
        OpRegistry::instance().register_op(m);
        return m;
    }();
    return *meta;
}

// An entry matches only when both the reader and its input index agree, so the same reader on
// another input does not count.
bool has_watcher(PixelMapOperation* source, int output, PixelMapOperation* reader, int input)
{
    const auto& list = source->inq_watchers(output);
    return std::find(list.begin(), list.end(), OutputWatcher{reader, input}) != list.end();
}

class PixelMapOperationCopyTest : public testing::Test {
protected:
    // The two inputs read different outputs, source_a at 1 and source_b at 0, so a copy that mixes
    // up inputs or loses the output index is noticed. The copy gets no values and no connections.
    void SetUp() override
    {
        original = add();
        copy = add();
        source_a = add();
        source_b = add();
        original->set_input(source_a, 0, 1);
        original->set_input(source_b, 1, 0);

        original->amount.set_value(42);
        original->area.set_value(5);
        original->other_area.set_value(7);
        original->title.set_value(QStringLiteral("Sky"));
        original->subtitle.set_value(QStringLiteral("Hills"));
        original->tag = "painted";
        original->map = std::make_unique<ZGeneralPixelMap>(3, 2, grey8);
        // Row 0 is filled with 10 and row 1 with 11, three bytes each, as a grey pixel takes one
        // byte.
        for (int y = 0; y < 2; ++y)
            std::memset(original->map->inq_row(y), 10 + y, 3);
    }

    // The cast holds because create_operation of this kind makes nothing but CopyTestOp. The
    // fixture keeps plain pointers and does not delete them.
    CopyTestOp* add() { return static_cast<CopyTestOp*>(net.add_operation(&copy_test_meta(), 0, 0, nullptr)); }

    // Counts parameter_changed of one parameter from now on.
    int* watch(Parameter* parameter)
    {
        // Each counter has its own heap allocation because the connected lambda keeps its address.
        // Integers stored directly in the vector would move when it grows.
        counters.push_back(std::make_unique<int>(0));
        int* counter = counters.back().get();
        QObject::connect(parameter, &Parameter::parameter_changed, [counter] { ++*counter; });
        return counter;
    }

    // A failed ASSERT here leaves only this helper, not the test that called it. The pixel checked
    // is in row 1, so it must be 10 + 1 = 11.
    void expect_same_data(const CopyTestOp* a, const CopyTestOp* b)
    {
        EXPECT_EQ(a->tag, b->tag);
        ASSERT_NE(b->map, nullptr);
        EXPECT_NE(a->map.get(), b->map.get()); // its own map, not a shared one
        EXPECT_EQ(b->map->inq_width(), 3);
        EXPECT_EQ(b->map->inq_row(1)[2], 11);
    }

    OperationNet net{"copy-test", 1};
    CopyTestOp* original = nullptr;
    CopyTestOp* copy = nullptr;
    CopyTestOp* source_a = nullptr;
    CopyTestOp* source_b = nullptr;
    std::vector<std::unique_ptr<int>> counters;
};

} // namespace

TEST_F(PixelMapOperationCopyTest, ParameterIndicesByIdentity)
{
    struct Case {
        const char* what;
        Parameter* parameter;
        int index;
        int stored_index;
    };
    // Parameters are found by address. The amount of the copy would have index 0 in its own
    // operation, but it is not a member of the original and gives -1.
    const Case cases[] = {
        {"first", &original->amount, 0, 0},
        {"after others", &original->subtitle, 4, 4},
        {"hidden: stored only", &original->hidden, -1, 6},
        {"same kind, other operation", &copy->amount, -1, -1},
        {"null", nullptr, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(original->inq_parameter_index(c.parameter), c.index);
        EXPECT_EQ(original->inq_stored_parameter_index(c.parameter), c.stored_index);
    }

    // A kind without parameters holds none.
    MetaDummyOp dummy_meta;
    std::unique_ptr<PixelMapOperation> dummy(dummy_meta.create_operation());
    EXPECT_EQ(dummy->inq_parameter_index(&original->amount), -1);
    EXPECT_EQ(dummy->inq_stored_parameter_index(&original->amount), -1);
}

TEST_F(PixelMapOperationCopyTest, CopyFromTakesParametersAndDataAndInputsOnRequest)
{
    // This connection exists so that the test can see it untouched by a copy without inputs and
    // replaced by a copy with them.
    copy->set_input(source_b, 0, 1);
    copy->copy_from(original, false);

    EXPECT_EQ(copy->amount.inq_value(), 42);
    EXPECT_EQ(copy->area.inq_value(), 5);
    EXPECT_EQ(copy->other_area.inq_value(), 7);
    EXPECT_EQ(copy->title.inq_value(), QStringLiteral("Sky"));
    EXPECT_EQ(copy->subtitle.inq_value(), QStringLiteral("Hills"));
    EXPECT_EQ(copy->hidden.inq_value(), 0); // not a parameter the copy walks
    // The data came through write_data and read_data, in a single pass.
    EXPECT_EQ(copy->n_read_data, 1);
    expect_same_data(original, copy);
    // Inputs stay as they were.
    EXPECT_EQ(copy->inq_input_source(0), source_b);
    EXPECT_EQ(copy->inq_input_source_output(0), 1);
    EXPECT_EQ(copy->inq_input_source(1), nullptr);

    // Input 0 moves from source_b to source_a, both at output 1, so the watcher has to move from
    // one source to the other as well.
    copy->copy_from(original, true);
    EXPECT_EQ(copy->inq_input_source(0), source_a);
    EXPECT_EQ(copy->inq_input_source_output(0), 1);
    EXPECT_EQ(copy->inq_input_source(1), source_b);
    EXPECT_EQ(copy->inq_input_source_output(1), 0);
    EXPECT_TRUE(has_watcher(source_a, 1, copy, 0));
    EXPECT_TRUE(has_watcher(source_b, 0, copy, 1));
    EXPECT_FALSE(has_watcher(source_b, 1, copy, 0)); // the old connection is gone
    // The original keeps its own readers' places.
    EXPECT_TRUE(has_watcher(source_a, 1, original, 0));
}

TEST_F(PixelMapOperationCopyTest, CopyFromEmptyDataEmptiesTheCopysData)
{
    // The copy starts with data of its own. If empty data were skipped instead of being written
    // and read, the old tag and map would survive.
    copy->tag = "old";
    copy->map = std::make_unique<ZGeneralPixelMap>(1, 1, grey8);
    original->tag.clear();
    original->map.reset();
    copy->copy_from(original, false);
    EXPECT_TRUE(copy->tag.isEmpty());
    EXPECT_EQ(copy->map, nullptr);
}

TEST_F(PixelMapOperationCopyTest, MappedCopyTranslatesComponentIdsAndNames)
{
    const QMap<int, int> ids{{5, 9}};
    const QMap<QString, QString> names{{QStringLiteral("Sky"), QStringLiteral("Sky 2")}};
    // The two translations treat a missing entry differently. Component 5 becomes 9, while 7 is
    // not in the map and becomes 0; the name Sky becomes Sky 2, while Hills is not in the map and
    // stays as it is.
    copy->copy_mapped_from(original, {}, &ids, true, &names);

    EXPECT_EQ(copy->area.inq_value(), 9);
    EXPECT_EQ(copy->other_area.inq_value(), 0); // an id the map does not hold
    EXPECT_EQ(copy->title.inq_value(), QStringLiteral("Sky 2"));
    EXPECT_EQ(copy->subtitle.inq_value(), QStringLiteral("Hills"));
    EXPECT_EQ(copy->amount.inq_value(), 42); // other classes are assigned
    EXPECT_EQ(original->area.inq_value(), 5);
    EXPECT_EQ(original->title.inq_value(), QStringLiteral("Sky"));

    // The copy already holds the resulting texts: nothing is announced.
    int* n_title = watch(&copy->title);
    int* n_subtitle = watch(&copy->subtitle);
    copy->copy_mapped_from(original, {}, &ids, true, &names);
    EXPECT_EQ(*n_title, 0);
    EXPECT_EQ(*n_subtitle, 0);
}

TEST_F(PixelMapOperationCopyTest, MappedCopyWithoutMapsAssignsAsIs)
{
    // No id map at all means that ids are taken unchanged, so 7 stays 7. With a map that lacks the
    // id, the result would be 0.
    copy->copy_mapped_from(original, {}, nullptr, false, nullptr);
    EXPECT_EQ(copy->area.inq_value(), 5);
    EXPECT_EQ(copy->other_area.inq_value(), 7);
    EXPECT_EQ(copy->title.inq_value(), QStringLiteral("Sky"));
    // Without copy_data the kind's data stays its own.
    EXPECT_EQ(copy->n_read_data, 0);
    EXPECT_TRUE(copy->tag.isEmpty());

    // Now the flag asks for the data, and the count rises from 0 to 1.
    copy->copy_mapped_from(original, {}, nullptr, true, nullptr);
    EXPECT_EQ(copy->n_read_data, 1);
    expect_same_data(original, copy);
}

TEST_F(PixelMapOperationCopyTest, MappedCopyReadsFromMappedSourcesElseFromTheOriginalOnes)
{
    CopyTestOp* copy_of_a = add();
    struct Case {
        const char* what;
        QMap<PixelMapOperation*, PixelMapOperation*> map;
        PixelMapOperation* input_0;
    };
    // An operation found in the map is replaced by its counterpart. A missing entry and an entry
    // that leads to null both fall back to the source of the original.
    const Case cases[] = {
        {"mapped", {{source_a, copy_of_a}}, copy_of_a},
        {"not in the map", {{copy_of_a, source_b}}, source_a},
        {"mapped to null", {{source_a, nullptr}}, source_a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round connects the same copy again, so it also has to undo the connection of the
        // round before.
        copy->copy_mapped_from(original, c.map, nullptr, false, nullptr);
        EXPECT_EQ(copy->inq_input_source(0), c.input_0);
        EXPECT_EQ(copy->inq_input_source_output(0), 1); // the source output travels as it is
        EXPECT_TRUE(has_watcher(c.input_0, 1, copy, 0));
        // source_b is not a key in the three maps, so input 1 reads from it each time.
        EXPECT_EQ(copy->inq_input_source(1), source_b);
    }
    // Only the last connection remains on the sources.
    EXPECT_FALSE(has_watcher(copy_of_a, 1, copy, 0));
}

TEST_F(PixelMapOperationCopyTest, RefusedConnectionLeavesTheInputAsItWas)
{
    // The original reads from the copy: connecting the copy to itself
    // would make a loop, so the copy's input 0 keeps its source.
    original->set_input(copy, 0, 0);
    copy->set_input(source_b, 0, 0);
    // The refusal concerns input 0 alone. Copying goes on to input 1, which takes source_b from
    // the original.
    copy->copy_from(original, true);
    EXPECT_EQ(copy->inq_input_source(0), source_b);
    EXPECT_EQ(copy->inq_input_source(1), source_b);
}

TEST_F(PixelMapOperationCopyTest, SameKindIsCreatedEmptyInTheNet)
{
    // A place other than the origin, so that the fresh operation at (0, 0) proves that the
    // location is not taken over.
    original->set_location(ZIntPoint(40, 50));
    const int before = net.inq_n_operations();
    PixelMapOperation* fresh = original->create_same_kind_in(&net);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(net.inq_n_operations(), before + 1);
    EXPECT_EQ(fresh->inq_net(), &net);
    EXPECT_EQ(fresh->inq_meta(), original->inq_meta());
    EXPECT_EQ(fresh->inq_location(), ZIntPoint(0, 0));
    EXPECT_EQ(fresh->inq_effect(), nullptr);
    // The kind pointer alone does not prove the class of the object, so the real type is checked
    // before its members are read.
    auto* typed = dynamic_cast<CopyTestOp*>(fresh);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->amount.inq_value(), 0);
    EXPECT_EQ(typed->inq_input_source(0), nullptr);
    EXPECT_TRUE(typed->tag.isEmpty());

    // Without a net there is nowhere to create the operation, and the result is null.
    EXPECT_EQ(original->create_same_kind_in(nullptr), nullptr);
}

TEST_F(PixelMapOperationCopyTest, StoredPayloadSkipsGapsAndReportsHighestIndex)
{
    // The hidden value can reach the other net only through the stored list, as inq_parameter does
    // not offer it.
    original->hidden.set_value(-3);
    ZData snapshot;
    OpWriter::write_snapshot(original, snapshot);

    // A second net that starts empty, so the restored operation is found at index 0 and cannot be
    // confused with the original.
    OperationNet other("copy-target", 1);
    const int result = OpNetReader::restore_snapshot(&other, 0, snapshot);
    // A negative result means failure. Both conditions have to hold before operation 0 is fetched.
    ASSERT_GE(result, 0);
    ASSERT_GE(other.inq_n_operations(), 1);
    auto* restored = dynamic_cast<CopyTestOp*>(other.inq_operation(0));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->amount.inq_value(), 42);
    EXPECT_EQ(restored->subtitle.inq_value(), QStringLiteral("Hills"));
    EXPECT_EQ(restored->hidden.inq_value(), -3);
    // Stored indices 0 to 6 with 5 a gap: the last one read is the hidden 6.
    EXPECT_EQ(restored->highest_loaded, 6);
    expect_same_data(original, restored);
}
