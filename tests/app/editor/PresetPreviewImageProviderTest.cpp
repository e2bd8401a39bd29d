// The preview provider: which ids it answers and with what, the order in
// which recorded requests are served, and that it never asks an editor
// that has gone.
#include "app/editor/PresetPreviewImageProvider.h"
#include "app/editor/VistelEditor.h"
#include "app/sections/EditorSectionGeneric.h"
#include "app/sections/PresetEntry.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "tests/app/sections/support/SectionTestFixture.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <memory>

namespace {

// Tests the preview provider against a real editor with two sections backed by empty preset files,
// six for Water and two for Whole Picture. Each test asks for images by id and then drains the
// recorded requests to see what was noted and in which order. The provider's editor and its
// requests are reached through static calls and outlive a single test, so SetUp names the editor
// and clears the requests.
class PresetPreviewImageProviderTest : public SectionTestFixture {
protected:
    void SetUp() override
    {
        SectionTestFixture::SetUp();
        presets = QStandardPaths::standardLocations(QStandardPaths::DataLocation).value(0) +
                  QStringLiteral("/Presets");
        // Files left by a run that was cut short would change the preset counts, so the folder is
        // emptied before the tests as well as after them.
        QDir(presets).removeRecursively();
        for (const char* name : {"a", "b", "c", "d", "e", "f"})
            touch(QStringLiteral("Water/%1.preset").arg(QLatin1String(name)));
        touch(QStringLiteral("Whole Picture/a.preset"));
        touch(QStringLiteral("Whole Picture/b.preset"));
        net = std::make_unique<OperationNet>("Orvenna", 1);
        PixelMapOperation* out = net->add_operation(OpTypeId(1), 0, 0, nullptr);
        owner = std::make_unique<VistelEditor>(nullptr);
        PresetPreviewImageProvider::set_editor(owner.get());
        PixelMapOperation* none = nullptr;
        int position = 0;
        // The section is constructed with the inherited fixture's editor but inserted into owner,
        // which is the editor the provider was told to ask.
        water = new EditorSectionGeneric(QStringLiteral("Water"), &editor, out, 3);
        owner->insert_section_pair(position, water, out, nullptr, none);
        picture = new EditorSectionPicture(&editor, out);
        owner->insert_section_pair(position, picture, out, nullptr, none);
        PresetPreviewImageProvider::clear_requests();
    }
    void TearDown() override
    {
        // The editor goes before the net because its sections were given an operation of that net.
        owner.reset();
        SectionTestFixture::TearDown();
        net.reset();
        QDir(presets).removeRecursively();
    }
    void touch(const QString& relative)
    {
        const QString path = presets + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // A failed assertion returns from touch only, not from SetUp. The file stays empty and is
        // closed when the object goes out of scope.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The requests still recorded, served order, as "section index".
    static QStringList drain()
    {
        QStringList served;
        // A request without a section marks the end. Draining takes the requests out, so it also
        // leaves a clean start for the next check.
        for (PreviewRequest r = PresetPreviewImageProvider::take_request(); r.section;
             r = PresetPreviewImageProvider::take_request())
            served << QStringLiteral("%1 %2").arg(r.section->inq_name()).arg(r.index);
        return served;
    }

    QString presets;
    std::unique_ptr<OperationNet> net;
    std::unique_ptr<VistelEditor> owner;
    EditorSectionGeneric* water = nullptr;
    EditorSectionGeneric* picture = nullptr;
    PresetPreviewImageProvider provider;
};

TEST_F(PresetPreviewImageProviderTest, IdsNameASectionAndAnIndexInItsList)
{
    // The table below depends on this count: with six presets, index 5 is the last and 6 is
    // already out of range.
    ASSERT_EQ(water->inq_n_presets(), 6);
    // The rows pin the parsing: text that is no number reads as index 0, anything from the
    // question mark on is ignored, and an empty index is refused. Section names are
    // case-sensitive, and a name with a space works.
    const struct {
        const char* id;
        const char* served;  // null: a null image and nothing recorded
    } cases[] = {
        {"Water/3", "Water 3"},       {"Water/abc", "Water 0"}, {"Water/2?17", "Water 2"},
        {"Water", nullptr},           {"Water/", nullptr},      {"Water/?4", nullptr},
        {"Sky/0", nullptr},           {"water/0", nullptr},     {"Water/-1", nullptr},
        {"Water/6", nullptr},         {"Whole Picture/1", "Whole Picture 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A non-null image cannot have this size, so the comparison below passes only if the
        // provider wrote the size.
        QSize size(-1, -1);
        const QImage image = provider.requestImage(QString::fromLatin1(c.id), &size, QSize(10, 10));
        if (c.served) {
            EXPECT_FALSE(image.isNull());
            EXPECT_EQ(size, image.size());
            // Draining in each case keeps a request from showing up in the next one.
            EXPECT_EQ(drain(), QStringList{QString::fromLatin1(c.served)});
        } else {
            EXPECT_TRUE(image.isNull());
            EXPECT_EQ(drain(), QStringList());
        }
    }
}

TEST_F(PresetPreviewImageProviderTest, TheLastSectionAskedIsServedFirstLowIndexesFirst)
{
    // Water is asked for 5, 3, 4 and Whole Picture last. The expected order puts Whole Picture
    // first, then Water by rising index, not in the order of asking.
    for (const char* id : {"Water/5", "Water/3", "Water/4", "Whole Picture/1"})
        provider.requestImage(QString::fromLatin1(id), nullptr, QSize());
    EXPECT_EQ(drain(), (QStringList{QStringLiteral("Whole Picture 1"), QStringLiteral("Water 3"),
                                    QStringLiteral("Water 4"), QStringLiteral("Water 5")}));
    // Taking from an empty record is allowed and gives a null section.
    EXPECT_EQ(PresetPreviewImageProvider::take_request().section, nullptr);

    provider.requestImage(QStringLiteral("Water/1"), nullptr, QSize());
    PresetPreviewImageProvider::clear_requests();
    EXPECT_EQ(drain(), QStringList());
}

TEST_F(PresetPreviewImageProviderTest, TheStoredPreviewIsServedWhateverSizeIsAsked)
{
    // The stored picture is twice the requested 160 by 100 in each direction, so a provider that
    // scaled it would fail both comparisons.
    QImage stored(320, 200, QImage::Format_RGB32);
    stored.fill(Qt::darkCyan);
    water->set_preset_preview(water->inq_preset(2), stored);
    QSize size;
    const QImage image = provider.requestImage(QStringLiteral("Water/2?1"), &size, QSize(160, 100));
    EXPECT_EQ(size, QSize(320, 200));
    EXPECT_EQ(image, stored);
}

TEST_F(PresetPreviewImageProviderTest, AnEditorThatWentIsNeverAsked)
{
    // This request is recorded while the editor lives, so the next take would hand out a section
    // of a destroyed editor if the record were kept.
    provider.requestImage(QStringLiteral("Water/1"), nullptr, QSize());
    owner.reset();
    EXPECT_EQ(PresetPreviewImageProvider::take_request().section, nullptr);
    // A new request without an editor must give a null image and, as the drain shows, record
    // nothing.
    EXPECT_TRUE(provider.requestImage(QStringLiteral("Water/1"), nullptr, QSize()).isNull());
    EXPECT_EQ(drain(), QStringList());
}

TEST_F(PresetPreviewImageProviderTest, AnEditorMadeBesideTheAskedOneTakesOverOnlyWhenNamed)
{
    // Another editor (an opening that may still fail) leaves the previews
    // to the open one, made or gone.
    auto beside = std::make_unique<VistelEditor>(nullptr);
    provider.requestImage(QStringLiteral("Water/1"), nullptr, QSize());
    EXPECT_EQ(drain(), QStringList{QStringLiteral("Water 1")});
    // Destroying an editor that was not named must not detach the provider from the one that was.
    beside.reset();
    provider.requestImage(QStringLiteral("Water/2"), nullptr, QSize());
    EXPECT_EQ(drain(), QStringList{QStringLiteral("Water 2")});

    // Named, it is asked (it has no sections), and the open one no more.
    beside = std::make_unique<VistelEditor>(nullptr);
    PresetPreviewImageProvider::set_editor(beside.get());
    EXPECT_TRUE(provider.requestImage(QStringLiteral("Water/1"), nullptr, QSize()).isNull());
    EXPECT_EQ(drain(), QStringList());
    // The open editor is named again before the other is destroyed, so that destruction again
    // concerns an editor the provider is not using.
    PresetPreviewImageProvider::set_editor(owner.get());
    beside.reset();
    provider.requestImage(QStringLiteral("Water/0"), nullptr, QSize());
    EXPECT_EQ(drain(), QStringList{QStringLiteral("Water 0")});
}

} // namespace
