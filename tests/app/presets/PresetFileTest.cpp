#include "app/presets/PresetDataReader.h"
#include "app/presets/PresetReader.h"
#include "app/presets/PresetWriter.h"

#include "app/item/GuiThread.h"
#include "app/nodes/ColourNodes.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/RVEToggleNode.h"
#include "app/nodes/SliderNodes.h"
#include "app/nodes/StaticNodes.h"
#include "foundation/packets/ZBOFPacket.h"
#include "foundation/streams/ZRFile.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "tests/operations/core/support/RecordingNetEditor.h"
#include "tests/operations/core/support/ParameterChangeTestKind.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

// A section as the preset code sees one: a name and its list of nodes.
class NamedSection : public QObject {
public:
    explicit NamedSection(const QString& name) : name(name) {}
    QString inq_name() const { return name; }
    int inq_total_n_widget_nodes() const { return nodes.size(); }
    bool is_main_widget(int i) const { return i < nodes.size(); }
    QObject* inq_widget_node(int i) const { return nodes.value(i); }
    template <class Node>
    Node* add(Node* node)
    {
        nodes.append(node);
        return node;
    }

    QString name;
    QList<BaseWidgetNode*> nodes;
};

class TestEditor {
public:
    NamedSection* find_section(const QString& name, bool preview)
    {
        for (NamedSection* section : preview ? preview_sections : sections) {
            if (section->inq_name() == name)
                return section;
        }
        return nullptr;
    }
    QList<NamedSection*> sections;
    QList<NamedSection*> preview_sections;
};

std::vector<int> as_vector(const ZData& data)
{
    return std::vector<int>(data.inq_data(), data.inq_data() + data.inq_size());
}

ZData data_of(const std::vector<int>& values)
{
    ZData data;
    for (int v : values)
        data.push_back(static_cast<uint8_t>(v));
    return data;
}

class PresetFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        gui_thread = QThread::currentThread();
        op = static_cast<ParameterChangeTestOp*>(net.add_operation(&meta, 0, 0, nullptr));
        net.set_parameter(op->invert(), true);
        // "Water": a toggle of id 0 that is on, a slider of id 4 at 0.5.
        water.add(new RVEToggleNode(&water, &editor, op->invert(), 0, 0, QString()));
        slider = water.add(new SliderNode(&water, QStringLiteral("Amount"), 0.0, 1.0, 0.5, 4, 0));
        test_editor.sections = {&water, &sky};
    }

    template <class Section>
    static ZData write(const QList<Section*>& sections, const QList<PresetObjectData*>& kept = {})
    {
        PresetWriter writer;
        for (Section* section : sections)
            writer.add_section(section);
        writer.preserved_entries = kept;
        ZData data;
        ZWMemory out(data);
        writer.write_stream(out);
        return data;
    }
    int apply(const ZData& data, bool preview = false)
    {
        PresetReader reader(&test_editor, preview);
        ZRMemory in(data);
        return reader.read_stream(in, true);
    }
    static int read_entries(const ZData& data, QList<PresetObjectData*>& entries)
    {
        PresetDataReader reader(&entries);
        ZRMemory in(data);
        return reader.read_stream(in, true);
    }

    MetaParameterChangeTestOp meta;
    OperationNet net{"presets-test", 1};
    ParameterChangeTestOp* op = nullptr;
    RecordingNetEditor editor;
    NamedSection water{QStringLiteral("Water")};
    NamedSection sky{QStringLiteral("Sky")};
    SliderNode* slider = nullptr;
    TestEditor test_editor;
};

const std::vector<int> head = {'!', '#', 'O', 'V', 'P', ' ', '\n', 0, 0, 0};

std::vector<int> joined(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST_F(PresetFileTest, WritesTheExampleByteForByte)
{
    EXPECT_EQ(as_vector(write<NamedSection>({&water})),
              joined({head,
                      {0x01, 0x00, 0x06, 'W', 'a', 't', 'e', 'r', 0x00},
                      {0x01, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01},
                      {0x01, 0x01, 0x08, 0x00, 0x00, 0x00, 0x04, 0x3F, 0x00, 0x00, 0x00},
                      {0x00, 0x00, 0x00}}));
    // Nothing to write: header, version and end packet.
    EXPECT_EQ(write<NamedSection>({}).inq_size(), 13);
}

TEST_F(PresetFileTest, WritesIdsInAscendingOrderAndLeavesOutNodesNotSavedInPresets)
{
    NamedSection section(QStringLiteral("S"));
    for (int id : {7, 0, 3})
        section.add(new SliderNode(&section, QString(), 0.0, 1.0, id / 8.0, id, 0));
    auto* hidden = section.add(new SliderNode(&section, QString(), 0.0, 1.0, 1.0, 5, 0));
    hidden->set_saved_in_presets(false);
    QList<PresetObjectData*> entries;
    ASSERT_EQ(read_entries(write<NamedSection>({&section}), entries), 0);
    ASSERT_EQ(entries.size(), 1);
    std::vector<int> ids;
    for (const ZData& blob : entries[0]->blobs)
        ids.push_back(blob.inq_data()[3]);
    EXPECT_EQ(ids, (std::vector<int>{0, 3, 7}));
    qDeleteAll(entries);
    // A section whose nodes are all left out is still named.
    NamedSection empty(QStringLiteral("E"));
    empty.add(hidden);
    EXPECT_EQ(as_vector(write<NamedSection>({&empty})),
              joined({head, {0x01, 0x00, 0x02, 'E', 0}, {0, 0, 0}}));
}

TEST_F(PresetFileTest, AnUpdateKeepsTheOtherSectionsEntriesFirstBlobForBlob)
{
    sky.add(new SliderNode(&sky, QString(), 0.0, 1.0, 0.25, 1, 0));
    QList<PresetObjectData*> old;
    ASSERT_EQ(read_entries(write<NamedSection>({&water, &sky}), old), 0);
    ASSERT_EQ(old.size(), 2);
    // Sky changes; only Sky is written again.
    static_cast<SliderNode*>(sky.nodes[0])->set_slider_value(0.75);
    QList<PresetObjectData*> now;
    ASSERT_EQ(read_entries(write<NamedSection>({&sky}, old), now), 0);
    ASSERT_EQ(now.size(), 2);
    EXPECT_EQ(now[0]->name, QStringLiteral("Water"));
    ASSERT_EQ(now[0]->blobs.size(), old[0]->blobs.size());
    for (int i = 0; i < now[0]->blobs.size(); ++i)
        EXPECT_EQ(as_vector(now[0]->blobs[i]), as_vector(old[0]->blobs[i]));
    EXPECT_EQ(now[1]->name, QStringLiteral("Sky"));
    ASSERT_EQ(now[1]->blobs.size(), 1);
    EXPECT_EQ(as_vector(now[1]->blobs[0]), (std::vector<int>{0, 0, 0, 1, 0x3F, 0x40, 0, 0}));
    qDeleteAll(old);
    qDeleteAll(now);
}

TEST_F(PresetFileTest, TheDataReaderGroupsBlobsUnderTheirNames)
{
    // data (no name yet), A, data, data, B, data, an unknown record type.
    ZData data;
    for (int v : joined({head,
                         {0x01, 0x01, 0x01, 9},
                         {0x01, 0x00, 0x02, 'A', 0},
                         {0x01, 0x01, 0x01, 1},
                         {0x01, 0x01, 0x02, 2, 3},
                         {0x01, 0x00, 0x02, 'B', 0},
                         {0x01, 0x01, 0x01, 4},
                         {0x01, 0x05, 0x01, 7},
                         {0, 0, 0}}))
        data.push_back(static_cast<uint8_t>(v));
    QList<PresetObjectData*> entries;
    ASSERT_EQ(read_entries(data, entries), 0);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->name, QStringLiteral("A"));
    ASSERT_EQ(entries[0]->blobs.size(), 2);
    EXPECT_EQ(as_vector(entries[0]->blobs[1]), (std::vector<int>{2, 3}));
    EXPECT_EQ(entries[1]->name, QStringLiteral("B"));
    EXPECT_EQ(entries[1]->blobs.size(), 1);
    qDeleteAll(entries);
}

TEST_F(PresetFileTest, ApplyingSetsOnlyTheNodesItNames)
{
    const ZData preset = write<NamedSection>({&water});
    slider->set_slider_value(0.1);
    net.set_parameter(op->invert(), false);
    // A preset of a section the editor does not have: nothing changes.
    NamedSection lake(QStringLiteral("Lake"));
    lake.add(new SliderNode(&lake, QString(), 0.0, 1.0, 0.9, 4, 0));
    EXPECT_EQ(apply(write<NamedSection>({&lake})), 0);
    EXPECT_EQ(slider->inq_slider_value(), 0.1);
    // The preview sections are another list.
    EXPECT_EQ(apply(preset, true), 0);
    EXPECT_EQ(slider->inq_slider_value(), 0.1);
    EXPECT_EQ(apply(preset), 0);
    EXPECT_EQ(slider->inq_slider_value(), 0.5);
    EXPECT_TRUE(op->invert()->inq_value());
    // A node not saved in presets keeps its value, and its byte is passed over.
    water.nodes[0]->set_saved_in_presets(false);
    net.set_parameter(op->invert(), false);
    slider->set_slider_value(0.1);
    EXPECT_EQ(apply(preset), 0);
    EXPECT_FALSE(op->invert()->inq_value());
    EXPECT_EQ(slider->inq_slider_value(), 0.5);
}

TEST_F(PresetFileTest, ARecordOfAnotherNodeTypeIsSkippedWholeAndTheNextOneRead)
{
    slider->set_slider_value(0.1);
    net.set_parameter(op->invert(), false);
    ZData data;
    // Id 4 (the slider) with a colour's twelve bytes, then id 0 (the toggle) on.
    for (int v : joined({head,
                         {0x01, 0x00, 0x06, 'W', 'a', 't', 'e', 'r', 0},
                         {0x01, 0x01, 16, 0, 0, 0, 4, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0, 0x01, 0x01, 0x05, 0},
                         {0x01, 0x01, 0x05, 0, 0, 0, 0, 1},
                         {0, 0, 0}}))
        data.push_back(static_cast<uint8_t>(v));
    EXPECT_EQ(apply(data), 0);
    EXPECT_EQ(slider->inq_slider_value(), 0.1);
    EXPECT_TRUE(op->invert()->inq_value());
}

// Damaged and hostile presets: a result code, and nothing applied.
TEST_F(PresetFileTest, DamagedPresetsApplyNothing)
{
    auto* combo = water.add(new LabelNode(&water, QStringLiteral("Label"), 9, 0));
    (void)combo;
    const ZData good = write<NamedSection>({&water});
    auto untouched = [&](const char* what, int at) {
        EXPECT_EQ(slider->inq_slider_value(), 0.1) << what << " " << at;
        EXPECT_FALSE(op->invert()->inq_value()) << what << " " << at;
    };
    slider->set_slider_value(0.1);
    net.set_parameter(op->invert(), false);

    // Every truncation.
    for (int n = 0; n < good.inq_size(); ++n) {
        const ZData cut(good.inq_data(), n);
        EXPECT_NE(apply(cut), 0) << n;
        untouched("cut", n);
    }
    // Every record's length one more and one less (each length is one
    // byte here, after the two bytes of the flags word).
    std::vector<int> lengths;
    for (int at = 10; at + 3 < good.inq_size(); at += 3 + good.inq_data()[at + 2])
        lengths.push_back(at + 2);
    ASSERT_EQ(lengths.size(), 4u);
    int well_formed = 0;
    for (int at : lengths) {
        for (int delta : {-1, 1}) {
            ZData bent(good.inq_data(), good.inq_size());
            bent.inq_data()[at] = static_cast<uint8_t>(bent.inq_data()[at] + delta);
            // A shorter toggle or slider record leaves bytes that still read
            // as packets up to an end packet: a well-formed stream, read as
            // what it says. Every other bend is refused whole.
            if (apply(bent) == 0) {
                ++well_formed;
                slider->set_slider_value(0.1);
                net.set_parameter(op->invert(), false);
                continue;
            }
            untouched("length", at);
        }
    }
    EXPECT_LE(well_formed, 2);
    // Another header letter.
    ZData letter(good.inq_data(), good.inq_size());
    letter.inq_data()[3] = 'W';
    EXPECT_EQ(apply(letter), zbof::result_bad_magic);
    untouched("header", 3);
    // A record that says it is nearly 2^30 bytes long: refused at once,
    // nothing of it allocated or read.
    ZData huge;
    for (int v : joined({head, {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xF0, 'W', 0}}))
        huge.push_back(static_cast<uint8_t>(v));
    {
        QList<PresetObjectData*> entries;
        PresetDataReader reader(&entries);
        ZRMemory in(huge);
        EXPECT_EQ(reader.read_stream(in, true), zbof::result_corrupt);
        EXPECT_EQ(in.inq_consumed(), 16);
        EXPECT_TRUE(entries.isEmpty());
    }
    // A data record whose length runs past the end: the data reader keeps
    // what arrived, result 5.
    ZData short_record;
    for (int v : joined({head, {0x01, 0x00, 0x02, 'A', 0}, {0x01, 0x01, 0x85, 0x00, 1, 2, 3}}))
        short_record.push_back(static_cast<uint8_t>(v));
    QList<PresetObjectData*> entries;
    EXPECT_EQ(read_entries(short_record, entries), zbof::result_corrupt);
    ASSERT_EQ(entries.size(), 1);
    ASSERT_EQ(entries[0]->blobs.size(), 1);
    EXPECT_EQ(entries[0]->blobs[0].inq_size(), 3);
    qDeleteAll(entries);
    // Empty input.
    EXPECT_EQ(apply(ZData()), zbof::result_empty_input);
}

// A preset read from a file rather than from memory: kept record by record,
// then applied when the whole stream was read.
TEST_F(PresetFileTest, FilesAreAppliedOnlyWhenReadWhole)
{
    const ZData good = write<NamedSection>({&water});
    QTemporaryDir dir;
    auto read_file = [&](const ZData& bytes) {
        const QString path = dir.filePath(QStringLiteral("p.preset"));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(bytes.inq_data()), bytes.inq_size());
        out.close();
        ZRFile in;
        EXPECT_TRUE(in.open(ZFilePath(path)));
        PresetReader reader(&test_editor, false);
        return reader.read_stream(in, true);
    };
    slider->set_slider_value(0.1);
    net.set_parameter(op->invert(), false);
    EXPECT_NE(read_file(ZData(good.inq_data(), good.inq_size() - 1)), 0);
    EXPECT_EQ(slider->inq_slider_value(), 0.1);
    EXPECT_FALSE(op->invert()->inq_value());
    EXPECT_EQ(read_file(good), 0);
    EXPECT_EQ(slider->inq_slider_value(), 0.5);
    EXPECT_TRUE(op->invert()->inq_value());
}

} // namespace
