/*
 * Checks how a SkiesModel is stored: its start values, reading and writing, the refusal of damaged
 * input, and the model in the data folder. Most tests start from small_model_bytes, a complete
 * file made by hand, so the reader is tested against a fixed byte layout and not just against the
 * writer. The damage tests alter or cut those bytes and expect an exception, with the model still
 * holding what it held before. Reading also derives the projector, which is not stored in the
 * file, from the basis.
 */
#include "operations/sky/SkiesModel.h"

#include "foundation/errors/ZException.h"
#include "foundation/errors/ZWin32ErrorException.h"
#include "foundation/files/ZTempFile.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "tests/support/SourceFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Appends the highest byte first, so 30 becomes 00 00 00 1E. The cast to unsigned keeps the shift
// well defined for negative values.
void put32(std::vector<uint8_t>& b, int32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(uint32_t(v) >> s));
}

// Also highest byte first: -32 is stored as FF E0.
void put16(std::vector<uint8_t>& b, int16_t v)
{
    b.push_back(uint8_t(uint16_t(v) >> 8));
    b.push_back(uint8_t(uint16_t(v)));
}

// A file of K = 0 and one library sky, built byte by byte: mean value i is
// 8,160 (255.0) for i = 0 and -32 * i otherwise, the library column holds 2,040
// (255.0) then 8 * r, the name "Dämmerung".
std::vector<uint8_t> small_model_bytes()
{
    // The mean count lies at byte 0 and its values at 4, the basis size at 64, the library size at
    // 72, the library values at 80 and the name at 140. With the ten UTF-8 bytes of the name and
    // its zero byte the file has 151 bytes.
    std::vector<uint8_t> b;
    put32(b, 30);
    // Mean values are stored in steps of 1/32, so 8160 reads as 255 and -32 * i as -i.
    for (int i = 0; i < 30; ++i)
        put16(b, int16_t(i == 0 ? 8160 : -32 * i));
    // Basis rows, then columns; with 0 columns no basis values follow.
    put32(b, 30);
    put32(b, 0);
    put32(b, 30);
    put32(b, 1);
    // Library values are stored in steps of 1/8, so 2040 reads as 255 and 8 * r as r.
    for (int r = 0; r < 30; ++r)
        put16(b, int16_t(r == 0 ? 2040 : 8 * r));
    const QByteArray name = QString::fromUtf8("Dämmerung").toUtf8();
    b.insert(b.end(), name.begin(), name.end());
    // Each name ends with a zero byte; a file that stops just before it is one of the damaged
    // cases.
    b.push_back(0);
    return b;
}

void read_bytes(SkiesModel& model, const std::vector<uint8_t>& bytes)
{
    const ZData data(bytes.data(), int(bytes.size()));
    ZRMemory stream(data);
    model.read(stream, int64_t(bytes.size()));
}

QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

}  // namespace

TEST(SkiesModelFile, ConstructedModelIsTheBlueMeanWithoutBasisOrLibrary)
{
    SkiesModel model;
    // Stops the test if the count is wrong, as the checks below index all 30 values.
    ASSERT_EQ(model.mean.inq_count(), 30);
    EXPECT_EQ(model.mean[0], 255.0);
    EXPECT_EQ(model.mean[1], 128.0);
    EXPECT_EQ(model.mean[2], 64.0);
    for (int i = 3; i < 30; ++i)
        EXPECT_EQ(model.mean[i], 0.0);
    EXPECT_EQ(model.basis.inq_n_columns(), 0);
    EXPECT_EQ(model.inq_n_skies(), 0);
    EXPECT_EQ(model.precision, 255);
    EXPECT_EQ(model.cloud_density, 0.0f);
    EXPECT_FALSE(model.sky_from_row_0);
}

TEST(SkiesModelFile, ByteBuiltFileReadsAsWrittenAndWriteReproducesIt)
{
    const std::vector<uint8_t> bytes = small_model_bytes();
    SkiesModel model;
    // The stored values are exact multiples of their steps, so the checks below can ask for
    // equality without a tolerance.
    read_bytes(model, bytes);
    EXPECT_EQ(model.mean[0], 255.0);
    for (int i = 1; i < 30; ++i)
        EXPECT_EQ(model.mean[i], -double(i));
    EXPECT_EQ(model.basis.inq_n_rows(), 30);
    EXPECT_EQ(model.basis.inq_n_columns(), 0);
    EXPECT_EQ(model.projector.inq_n_rows(), 0);
    ASSERT_EQ(model.inq_n_skies(), 1);
    EXPECT_EQ(model.library_params.inq_value(0, 0), 255.0);
    for (int r = 1; r < 30; ++r)
        EXPECT_EQ(model.library_params.inq_value(r, 0), double(r));
    ASSERT_EQ(model.sky_names.size(), 1);
    EXPECT_EQ(model.sky_names[0], QString::fromUtf8("Dämmerung"));
    // Without a basis every sky is plausible.
    EXPECT_EQ(model.score_sky_params(SkyParams()), 1.0);

    QTemporaryDir dir;
    const QString path = dir.filePath("sm.sm");
    model.write(ZFilePath(path));
    const QByteArray written = file_bytes(path);
    // Compares the whole file, so a change in byte order, field order or name ending shows up here
    // even if reader and writer agree with each other.
    EXPECT_EQ(written, QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())));
}

TEST(SkiesModelFile, WriteReadKeepsValuesWithinTheirStoredStepAndRecomputesTheProjector)
{
    SkiesModel model;
    model.basis.resize(30, 3);
    model.library_params.resize(30, 2);
    for (int r = 0; r < 30; ++r) {
        // Values have to fit into 16 bits after scaling: about 200 * 32 = 6,400 for the mean and
        // 1,000 * 8 = 8,000 for the library, well below 32,767.
        model.mean[r] = 200.0 * std::sin(r * 0.7) + 0.013 * r;
        for (int k = 0; k < 3; ++k)
            model.basis.inq_element(r, k) = 50.0 * std::cos(r * 0.3 + k) + 0.007;
        for (int j = 0; j < 2; ++j)
            model.library_params.inq_element(r, j) = 1000.0 * std::sin(r + 3.0 * j) + 0.041;
    }
    model.sky_names = QStringList{QString::fromUtf8("Ciel d’été"), QString::fromUtf8("夕焼け")};

    QTemporaryDir dir;
    const QString path = dir.filePath("sm.sm");
    model.write(ZFilePath(path));
    SkiesModel back;
    back.read(ZFilePath(path));
    for (int r = 0; r < 30; ++r) {
        // Rounding to the nearest step errs by at most half of it: 1/64 for the mean and the basis
        // with steps of 1/32, and 1/16 for the library with steps of 1/8.
        EXPECT_NEAR(back.mean[r], model.mean[r], 1.0 / 64);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back.basis.inq_value(r, k), model.basis.inq_value(r, k), 1.0 / 64);
        for (int j = 0; j < 2; ++j)
            EXPECT_NEAR(back.library_params.inq_value(r, j), model.library_params.inq_value(r, j), 1.0 / 16);
    }
    EXPECT_EQ(back.sky_names, model.sky_names);
    // Row k of the projector is basis column k over its squared length.
    ASSERT_EQ(back.projector.inq_n_rows(), 3);
    ASSERT_EQ(back.projector.inq_n_columns(), 30);
    for (int k = 0; k < 3; ++k) {
        // Taken from the basis as read back, not from the one written: the projector is computed
        // from the rounded values, and against the originals the tolerance of 1e-12 would fail.
        double length2 = 0.0;
        for (int r = 0; r < 30; ++r)
            length2 += back.basis.inq_value(r, k) * back.basis.inq_value(r, k);
        for (int r = 0; r < 30; ++r)
            EXPECT_NEAR(back.projector.inq_value(k, r), back.basis.inq_value(r, k) / length2, 1e-12);
    }
    // The mean itself is the most plausible sky.
    SkyParams mean;
    mean.set_from_vector(back.mean);
    EXPECT_DOUBLE_EQ(back.score_sky_params(mean), 1.0);
}

TEST(SkiesModelFile, DamagedFilesAreRefusedAndLeaveTheModelAsItWas)
{
    const std::vector<uint8_t> good = small_model_bytes();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Every truncation, from nothing up to a name without its zero byte.
    for (size_t n = 0; n < good.size(); ++n)
        cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + long(n))});
    // Returns a copy of the good file in which the four bytes at the given offset hold the value,
    // highest byte first. The good file itself stays unchanged for the next case.
    auto patched = [&](size_t at, int32_t value) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = uint8_t(uint32_t(value) >> (24 - 8 * i));
        return b;
    };
    // The basis size follows the mean count and 30 values of 2 bytes, at 64; the library size
    // follows the two basis counts, at 72. In both the row count comes first and the column count
    // 4 bytes later.
    const size_t basis_at = 4 + 60, library_at = basis_at + 8;
    cases.push_back({"mean of 29", patched(0, 29)});
    cases.push_back({"mean count huge", patched(0, 10000000)});
    cases.push_back({"basis of 31 rows", patched(basis_at, 31)});
    cases.push_back({"negative basis columns", patched(basis_at + 4, -1)});
    cases.push_back({"basis columns past the end", patched(basis_at + 4, 100000)});
    cases.push_back({"library of 29 rows", patched(library_at, 29)});
    // Two columns need 120 bytes of values from byte 80 on, but only 71 bytes are left there, name
    // included.
    cases.push_back({"two library skies, one name", patched(library_at + 4, 2)});
    std::vector<uint8_t> trailing = good;
    trailing.push_back('x');
    cases.push_back({"bytes after the names", trailing});

    for (const Case& c : cases) {
        SkiesModel model;
        // A marker that differs from a new model's empty list, so names that are cleared or
        // replaced before the failure would be noticed. The mean and the library are compared with
        // their start values instead.
        model.sky_names = QStringList{"kept"};
        EXPECT_THROW(read_bytes(model, c.bytes), ZException) << c.what << " (" << c.bytes.size() << " bytes)";
        EXPECT_EQ(model.mean[0], 255.0) << c.what;
        EXPECT_EQ(model.mean[1], 128.0) << c.what;
        EXPECT_EQ(model.inq_n_skies(), 0) << c.what;
        EXPECT_EQ(model.sky_names, QStringList{"kept"}) << c.what;
    }
}

TEST(SkiesModelFile, MissingFileNamesItsPath)
{
    QTemporaryDir dir;
    // The folder Sky is not created in the temporary folder, so opening the file must fail.
    const QString path = dir.filePath("Sky/sm.sm");
    SkiesModel model;
    try {
        model.read(ZFilePath(path));
        // Reached only if nothing was thrown; FAIL also leaves the test. An exception of another
        // type is not caught here and fails the test as well.
        FAIL() << "a missing file was read";
    } catch (const ZWin32ErrorException& e) {
        EXPECT_TRUE(e.inq_description().to_qstring().contains("sm.sm")) << e.inq_description().to_qstring().toStdString();
    }
    EXPECT_EQ(model.mean[0], 255.0);
}

TEST(SkiesModelFile, DamagedFileNamesTheField)
{
    std::vector<uint8_t> bytes = small_model_bytes();
    // The lowest byte of the mean count, which turns 30 into 29.
    bytes[3] = 29;
    SkiesModel model;
    try {
        read_bytes(model, bytes);
        FAIL() << "a damaged mean was read";
    } catch (const ZException& e) {
        // The message has to say which part of the file is wrong, not merely that reading failed.
        EXPECT_NE(std::string(e.inq_text()).find("mean"), std::string::npos) << e.inq_text();
    }
}

TEST(SkiesModelFile, CommittedModelHoldsTheEightLibrarySkies)
{
    SkiesModel model;
    model.read(ZFilePath(inq_source_path("/data/Sky/sm.sm")));
    EXPECT_EQ(model.sky_names, (QStringList{"Deep Blue", "Clear Day", "Blue with Clouds", "Dusk", "Sunset",
                                            "Blue Hour", "Fog", "Overcast"}));
    EXPECT_EQ(model.inq_n_skies(), 8);
    EXPECT_EQ(model.basis.inq_n_rows(), 30);
    EXPECT_EQ(model.basis.inq_n_columns(), 4);
    // One projector row for each of the four basis columns.
    EXPECT_EQ(model.projector.inq_n_rows(), 4);
    // The mean is a blue sky: blue above green above red at its top.
    SkyParams mean;
    mean.set_from_vector(model.mean);
    // Compares channel 0 with channel 2 at one point and asks for a margin of more than 20, so a
    // nearly grey mean fails.
    EXPECT_GT(mean.inq_colour(0, 0.5, 0.0), mean.inq_colour(2, 0.5, 0.0) + 20);
}
