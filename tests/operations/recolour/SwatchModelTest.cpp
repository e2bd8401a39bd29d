// The style model: its file read byte by byte and written back, damaged
// files refused with the model unchanged, the palette sampling, the choice
// of style and the sliders' target palette.
#include "operations/recolour/SwatchModel.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Big-endian integers and UTF-16LE names, as the style file holds them.
struct Bytes {
    // The writers below append to this and return the object itself, so a whole file can be one
    // chained expression, read in file order.
    QByteArray data;
    // The most significant byte goes first: 640 is stored as 00 00 02 80. The value is shifted as
    // unsigned, so -1 gives four ff bytes, which the negative style count below relies on.
    Bytes& i32(int32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            data.append(char((uint32_t(v) >> s) & 0xff));
        return *this;
    }
    // Keeps the low 16 bits, so -512 is stored as fe 00.
    Bytes& i16(int v)
    {
        data.append(char((uint16_t(v) >> 8) & 0xff));
        data.append(char(uint16_t(v) & 0xff));
        return *this;
    }
    Bytes& i8(int v)
    {
        data.append(char(v));
        return *this;
    }
    // A zero byte follows each character and a zero pair ends the name, so "Calm" takes ten bytes.
    // This matches UTF-16LE for plain ASCII text.
    Bytes& name(const char* text)
    {
        for (const char* p = text; *p; ++p)
            data.append(*p).append('\0');
        data.append('\0').append('\0');
        return *this;
    }
    // The count is written before the values, so a list of another length is still well formed and
    // does not shift the parts after it.
    Bytes& shorts(std::initializer_list<int> values)
    {
        i32(int(values.size()));
        for (int v : values)
            i16(v);
        return *this;
    }
    // The caller gives rows x columns values, row count first. A list of another length would
    // shift whatever follows in the file.
    Bytes& matrix(int rows, int columns, std::initializer_list<int> values)
    {
        i32(rows).i32(columns);
        for (int v : values)
            i16(v);
        return *this;
    }
};

// One style of two colours and one coordinate, an average slider and a
// target slider with one target. Parts can be swapped for damaged forms.
struct StyleFile {
    // Two colours, three values each, in the order blue, green, red.
    std::function<void(Bytes&)> palette = [](Bytes& b) { b.shorts({10, 20, 30, 200, 150, 100}); };
    // Means are stored times 128: 1280 is 10 and 25600 is 200, so this mean equals the palette
    // above.
    std::function<void(Bytes&)> mean = [](Bytes& b) { b.shorts({1280, 2560, 3840, 25600, 19200, 12800}); };
    // Basis values are stored times 512, one row for each palette value: the column reads 1, 0,
    // -1, 2, 0.5, 0.
    std::function<void(Bytes&)> basis = [](Bytes& b) { b.matrix(6, 1, {512, 0, -512, 1024, 256, 0}); };
    // The type number tells the reader which slider class to make: 2 is the average slider, 1 the
    // target slider.
    int average_type = 2;
    // Centres and slider matrices are stored times 1024, so this centre is 1.0 and the 2048
    // written last in bytes() is a projection of 2.0.
    std::function<void(Bytes&)> centre = [](Bytes& b) { b.shorts({1024}); };
    std::function<void(Bytes&)> back = [](Bytes& b) { b.matrix(1, 1, {1024}); };

    // Puts the parts in the order the reader expects: the style's palette, mean and basis, then
    // the sliders, each led by its type and name. A part may change its content but not its place.
    QByteArray bytes() const
    {
        Bytes b;
        b.i32(1);
        palette(b);
        mean(b);
        basis(b);
        b.i8(1).i32(2);
        // Slider limits and decays are stored times 256: 640 is 2.5 and 26 is 0.1015625.
        b.i32(average_type).name("Calm").i32(640).i32(26);
        b.i32(1).name("Dusk").i32(1).i32(512).i8(0);
        centre(b);
        back(b);
        b.matrix(1, 1, {2048});
        return b.data;
    }
};

// Reads a file image from memory. The result and the error text come straight from the model, so a
// test can check both.
bool read_bytes(SwatchModel& model, const QByteArray& bytes, QString* error = nullptr)
{
    const ZData data(bytes);
    ZRMemory in(data);
    return model.read(in, error);
}

// The model's whole state as file bytes. The tests compare these to show that a refused read
// changed nothing.
QByteArray written(const SwatchModel& model)
{
    ZData data;
    ZWMemory out(data);
    model.write(out, false);
    // QByteArray copies the bytes here, which it must, as data goes away on return.
    return QByteArray(reinterpret_cast<const char*>(data.inq_data()), data.inq_size());
}

}  // namespace

TEST(SwatchModelTest, FileReadsAsWrittenAndWritesTheSameBytes)
{
    // The stored values are exact multiples in each scale, so reading and writing again loses
    // nothing to rounding.
    const QByteArray bytes = StyleFile().bytes();
    SwatchModel model;
    QString error;
    ASSERT_TRUE(read_bytes(model, bytes, &error)) << error.toStdString();
    ASSERT_EQ(model.inq_n_styles(), 1);
    EXPECT_EQ(model.inq_n_colours(), 2);
    EXPECT_EQ(model.inq_n_coordinates(), 1);
    const SwatchModel::Style& s = model.inq_style(0);
    // Index 3 is the blue of the second colour.
    EXPECT_EQ(s.raw[3], 200);
    EXPECT_DOUBLE_EQ(s.mean[0], 10.0);
    EXPECT_DOUBLE_EQ(s.mean[5], 100.0);
    EXPECT_DOUBLE_EQ(s.basis.inq_value(2, 0), -1.0);
    // Row 4 is the green of the second colour: 256 / 512.
    EXPECT_DOUBLE_EQ(s.basis.inq_value(4, 0), 0.5);
    // Column norm: blue^2 + (6 green)^2 + (3 red)^2 over the colours.
    EXPECT_DOUBLE_EQ(s.norms[0], std::sqrt(1.0 + 0.0 + 9.0 + 4.0 + 9.0 + 0.0));
    EXPECT_TRUE(model.is_luminance());
    ASSERT_EQ(model.inq_n_sliders(), 2);
    EXPECT_EQ(model.inq_slider_names()[0].to_qstring(), QStringLiteral("Calm"));
    EXPECT_EQ(model.inq_slider_names()[1].to_qstring(), QStringLiteral("Dusk"));
    // A cast to a reference throws when the type is wrong, so a slider of the other class fails
    // the test here.
    const auto& average = dynamic_cast<const SwatchModelSliderAverage&>(model.inq_slider(0));
    EXPECT_DOUBLE_EQ(average.decay, 26.0 / 256.0);
    const auto& target = dynamic_cast<const SwatchModelSliderTarget&>(model.inq_slider(1));
    EXPECT_DOUBLE_EQ(target.limit, 2.0);
    ASSERT_EQ(target.targets.size(), 1u);
    EXPECT_DOUBLE_EQ(target.targets[0].centre[0], 1.0);
    EXPECT_DOUBLE_EQ(target.targets[0].projection.inq_value(0, 0), 2.0);
    EXPECT_EQ(written(model), bytes);

    // Through a file too, replaced in place.
    QTemporaryDir dir;
    const ZFilePath path(dir.filePath("style.zd"));
    QString write_error;
    ASSERT_TRUE(model.write(path, false, &write_error)) << write_error.toStdString();
    QFile file(dir.filePath("style.zd"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    // A fresh model, so what it writes can come from the file alone.
    SwatchModel again;
    ASSERT_TRUE(again.read(path));
    EXPECT_EQ(written(again), bytes);
}

TEST(SwatchModelTest, DamagedFilesAreRefusedAndTheModelStays)
{
    // Two columns make two coordinates, while the target slider's centre and matrices are still
    // made for one.
    StyleFile longer_basis;
    longer_basis.basis = [](Bytes& b) { b.matrix(6, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); };
    StyleFile short_mean;
    short_mean.mean = [](Bytes& b) { b.shorts({1, 2, 3}); };
    StyleFile short_palette;
    short_palette.palette = [](Bytes& b) { b.shorts({1, 2, 3, 4, 5, 6, 7, 8, 9}); };
    StyleFile short_basis;
    short_basis.basis = [](Bytes& b) { b.matrix(3, 1, {1, 2, 3}); };
    // 30000 fits the 16 bits of the file but is no 8-bit colour value, so the reader has to check
    // the range as well as the sizes.
    StyleFile palette_out_of_range;
    palette_out_of_range.palette = [](Bytes& b) { b.shorts({10, 20, 30, 200, 150, 30000}); };
    StyleFile wide_centre;
    wide_centre.centre = [](Bytes& b) { b.shorts({1, 2}); };
    StyleFile wide_back;
    wide_back.back = [](Bytes& b) { b.matrix(2, 2, {1, 2, 3, 4}); };
    StyleFile unknown_type;
    unknown_type.average_type = 3;
    StyleFile zero_type;
    zero_type.average_type = 0;
    // In the swapped palettes, means, bases, centres and matrices the counts agree with the values
    // that follow, so those files do not simply run out of bytes: the sizes must be compared with
    // each other.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"basis of other width", longer_basis.bytes()},
        {"mean of one colour", short_mean.bytes()},
        {"palette of three colours", short_palette.bytes()},
        {"basis of one colour", short_basis.bytes()},
        {"palette value beyond 255", palette_out_of_range.bytes()},
        {"slider centre of two coordinates", wide_centre.bytes()},
        {"slider matrix 2 x 2", wide_back.bytes()},
        {"slider type 3", unknown_type.bytes()},
        {"slider type 0", zero_type.bytes()},
        {"negative style count", Bytes().i32(-1).data},
    };
    // The model holds a good style first. With an empty one, a read that cleared the model before
    // failing would go unnoticed.
    SwatchModel model;
    const QByteArray good = StyleFile().bytes();
    ASSERT_TRUE(read_bytes(model, good));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        EXPECT_FALSE(read_bytes(model, c.bytes, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(written(model), good);
    }
    // Every truncation of the good file.
    for (int n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(read_bytes(model, good.left(n)));
        // An ASSERT, because once the model has changed the remaining lengths would all fail for
        // the same reason.
        ASSERT_EQ(written(model), good);
    }
    // Bytes after the sliders are the extension's, which reads nothing.
    EXPECT_TRUE(read_bytes(model, good + QByteArray("more")));
}

TEST(SwatchModelTest, MissingFileIsRefusedWithItsName)
{
    QTemporaryDir dir;
    SwatchModel model;
    QString error;
    EXPECT_FALSE(model.read(ZFilePath(dir.filePath("absent.zd")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("absent.zd"))) << error.toStdString();
}

TEST(SwatchModelTest, UnmaskedPaletteIsTheFirstPixelsOfTheScaledPhoto)
{
    // 800 x 600 and n = 128: d = sqrt(128 / 480,000), 14 x 10 pixels.
    SwatchModel model;
    // A model without styles already has a palette size, so sampling works before a style is read.
    ASSERT_EQ(model.inq_n_colours(), 128);
    for (const int type : {bgra8, bgra16}) {
        SCOPED_TRACE(type);
        auto photo = make_pattern(800, 600, type, 7);
        ZShortVector palette;
        model.sample_palette(*photo, nullptr, palette, 0.5);
        // The sides come to 13.06 and 9.80 and are taken up to 14 and 10. That makes 140 pixels
        // for 128 colours, so the palette ends two pixels into the tenth row.
        ZGeneralPixelMap small(14, 10, type);
        small.scale_from(*photo);
        ASSERT_EQ(palette.inq_count(), 3 * 128);
        // 65535 / 257 is 255, which brings 16-bit samples to the palette's 8-bit range.
        const int div = type == bgra16 ? 257 : 1;
        for (int i = 0; i < 128; ++i)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(palette[3 * i + k], sample(small, i % 14, i / 14, k) / div) << i;
    }
}

TEST(SwatchModelTest, MaskedPaletteTakesTheExtremesFirstAndOnlyMaskedColours)
{
    SwatchModel model;
    // Left half red-ish and masked, right half green and not.
    auto photo = make_filled(400, 300, bgra8, 0, 200, 0);
    auto mask = make_grey(400, 300, grey8, [](int x, int) { return x < 200 ? 255 : 0; });
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 200; ++x) {
            // Blue runs from 10 to 59 along x and red from 100 to 199 along y, both repeating, so
            // the extremes occur at many places in the masked half. Green is 20 throughout it.
            put(*photo, x, y, 0, 10 + x % 50);
            put(*photo, x, y, 1, 20);
            put(*photo, x, y, 2, 100 + y % 100);
        }
    ZShortVector palette;
    model.sample_palette(*photo, mask.get(), palette, 0.5);
    ASSERT_EQ(palette.inq_count(), 3 * 128);
    // The extremes come from the grid, inside the mask; the scaled pixels
    // may blend across the mask's edge but never come from well outside.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(palette[3 * i + 1], 20) << i;
    // A pixel from well outside would have green 200, an even blend across the edge 110. The bound
    // of 150 lets the blend pass and stops the other.
    for (int i = 6; i < 128; ++i)
        EXPECT_LT(palette[3 * i + 1], 150) << i;
    // Colour 0 has the least blue, 3 the most, 2 the least red, 5 the most.
    EXPECT_EQ(palette[0], 10);
    EXPECT_EQ(palette[3 * 3], 59);
    EXPECT_EQ(palette[3 * 2 + 2], 100);
    EXPECT_EQ(palette[3 * 5 + 2], 199);

    // Nothing above the threshold: black.
    auto empty = make_grey(400, 300, grey8, [](int, int) { return 100; });
    // The palette still holds the colours of the first call, so the zeros below show that the call
    // overwrites it.
    model.sample_palette(*photo, empty.get(), palette, 0.5);
    for (int i = 0; i < palette.inq_count(); ++i)
        ASSERT_EQ(palette[i], 0);
}

TEST(SwatchModelTest, IdenticalColoursKeepTheirOrderAndTheNearestMeanWins)
{
    SwatchModel model;
    const int n = 4;
    ZShortVector raw_a(3 * n);
    ZShortVector raw_b(3 * n);
    for (int i = 0; i < 3 * n; ++i) {
        // The raw palettes differ from the means, so the choice below can be told to follow the
        // means and not these.
        raw_a[i] = static_cast<int16_t>(40 * (i % 5));
        raw_b[i] = static_cast<int16_t>(250 - 20 * i);
    }
    ZVector mean_a(3 * n);
    mean_a.fill(100.0);
    ZVector mean_b(3 * n);
    mean_b.fill(50.0);
    model.add_style(raw_a, mean_a, ZMatrix(3 * n, 1));
    model.add_style(raw_b, mean_b, ZMatrix(3 * n, 1));
    ZShortVector palette(3 * n);
    // 60 is 10 away from the second style's mean of 50 and 40 away from the first's 100. With 90
    // below, the distances change places and so does the answer.
    palette.fill(60);
    const ZShortVector before = palette;
    EXPECT_EQ(model.choose_style(palette), 1);
    EXPECT_EQ(palette, before);
    palette.fill(90);
    EXPECT_EQ(model.choose_style(palette), 0);
}

TEST(SwatchModelTest, ZeroWeightsGiveTheSourceAndSlidersMoveTheStyle)
{
    SwatchModel model;
    ASSERT_TRUE(read_bytes(model, StyleFile().bytes()));
    ZShortVector source(6);
    const int16_t values[] = {30, 40, 50, 180, 170, 160};
    source.set_values(6, values);
    // One coordinate for the basis's one column; the sliders work on this and not on the colours.
    const ZVector c = model.inq_coordinates(source, 0);
    ASSERT_EQ(c.inq_count(), 1);
    // One weight for each slider, both zero. The comparison is exact: no rounding through the
    // coordinates may show in the result.
    EXPECT_EQ(model.apply_sliders(c, ZVector(2), 0, source, 1.0), source);
    ZVector w(2);
    w[1] = 1.0;  // the target slider
    const ZShortVector moved = model.apply_sliders(c, w, 0, source, 1.0);
    EXPECT_NE(moved, source);
    for (int i = 0; i < moved.inq_count(); ++i) {
        EXPECT_GE(moved[i], 0);
        EXPECT_LE(moved[i], 255);
    }
    // Style contrast 0 keeps the photo's brightness: the luminance of each
    // target colour stays near the source colour's.
    const ZShortVector kept = model.apply_sliders(c, w, 0, source, 0.0);
    // Luminance is (3 red + 6 green + blue) / 10. The source colours give 42 and 168, so the
    // allowed differences are 10.5 and 42.
    for (int j = 0; j < 2; ++j) {
        const int lt = (3 * kept[3 * j + 2] + 6 * kept[3 * j + 1] + kept[3 * j]) / 10;
        const int ls = (3 * source[3 * j + 2] + 6 * source[3 * j + 1] + source[3 * j]) / 10;
        EXPECT_NEAR(lt, ls, 0.25 * ls) << j;
    }
}
