// The configurable face detector: its configuration element, optimisable
// parameters, initialisation failures, pose filter, face records and their
// stream form, and detection on the test photos.
#include "vision/objects/VMultiViewFace.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/support/SourceFolder.h"
#include "tests/vision/objects/FaceDataFolder.h"
#include "tests/vision/support/ReportCapture.h"

#include <opencv2/objdetect.hpp>

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

// For the expected angles in radians: the detector's poses are in degrees.
constexpr double pi = 3.14159265358979323846;

// Returns a marker text for a file that cannot be opened, so that a missing file shows up as such
// in a failed comparison and is not taken for an empty one.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The configuration element of the component as a saved XML file.
QByteArray config_text(const VMultiViewFace& face, const QTemporaryDir& folder)
{
    // Goes through a saved file so that the exact text on disk is compared. Each call overwrites
    // config.xml in the folder, so the bytes are read back at once.
    VXmlDoc doc;
    doc.add_root(face.write_config_to_xml(&doc));
    const QString path = folder.filePath("config.xml");
    doc.save(VString(path));
    return file_bytes(path);
}

// Reads an element as a document holds it (a node built in memory reads as
// empty).
void read_from_document(VMultiViewFace& face, const VXmlNode& node)
{
    VXmlDoc doc;
    doc.add_root(node);
    // Reading succeeds even when single values are refused: the tests with a bad scale factor or
    // cascade name come through here too. A refusal has to be checked on the component itself.
    EXPECT_TRUE(face.read_config_from_xml(doc.inq_root()));
}

// Reads an element made of attribute pairs.
void configure(VMultiViewFace& face, std::initializer_list<std::pair<const char*, const char*>> attributes)
{
    // Attributes that are not given leave the component's values as they are, so calls can build
    // on each other.
    VXmlNode node(VString("object_det_config"));
    for (const auto& a : attributes)
        node.add_property(VString(a.first), VString(a.second));
    read_from_document(face, node);
}

// Runs one detection and returns the pads the engine holds afterwards. Without an engine it
// returns an empty list, which matches no expected row, instead of following a null pointer.
std::vector<double> engine_pads_after_detection(VMultiViewFace& face)
{
    face.initialise();
    // A small blank image is enough, as the faces found are of no interest.
    face.detect_in_image(VImage(60, 60));
    return face.inq_detector() ? face.inq_detector()->inq_params().pads : std::vector<double>();
}

}  // namespace

TEST(VMultiViewFaceTest, ConfigurationTextMatchesTheCommittedFileAndReadsBackEqual)
{
    QTemporaryDir folder;
    // The folder need not exist, because writing and reading the configuration do not need the
    // cascades.
    VMultiViewFace face(VString("/opt/orvenna/data"));
    face.define_opt_parameters();
    // The last candidate of every parameter, the first of the two lists.
    for (VOptParam& p : face.inq_parameters())
        p.set_state(p.inq_no_values());
    // States count from 1, so state 3 selects index 2, as the values read back below confirm.
    // Positions 13 and 14 are scale_config and pad_config. This overrides the last state that the
    // loop has just set.
    face.inq_parameters()[13].set_state(3);
    face.inq_parameters()[14].set_state(3);
    {
        ReportCapture quiet;  // no face data under /opt: initialisation fails
        // Returns true although the initialisation fails: the values are taken over all the same.
        ASSERT_TRUE(face.SetOptParameters());
    }
    const QString committed = inq_source_path("") + "/tests/data/vision/object_det_config.xml";
    const QByteArray written = config_text(face, folder);
    // Compared byte by byte, so the order of the attributes and the number format count as well.
    EXPECT_EQ(written, file_bytes(committed)) << written.toStdString();

    VXmlDoc doc{VString(committed)};
    ASSERT_TRUE(doc.is_loaded());
    // Starts from a default component, so that what it holds afterwards and differs from the
    // defaults has come from the file.
    VMultiViewFace read_back;
    ASSERT_TRUE(read_back.read_config_from_xml(doc.inq_root()));
    // The stored directory already includes "ff", which the component added to the folder given at
    // construction.
    EXPECT_EQ(read_back.inq_cascade_directory(), VString("/opt/orvenna/data/ff"));
    EXPECT_EQ(read_back.inq_scale_config(), 2);
    EXPECT_EQ(read_back.inq_pad_config(), 2);
    // Writing again what was read gives the same bytes, so nothing written is lost or altered on
    // the way.
    EXPECT_EQ(config_text(read_back, folder), written);
}

TEST(VMultiViewFaceTest, ScaleAndPadTextsChooseTheLevelLists)
{
    ASSERT_FALSE(face_data::folder().empty());
    // A row pairs the two attribute texts with the number lists they must select.
    struct Row {
        const char* scale_text;
        const char* pad_text;
        std::vector<double> scales;
        std::vector<double> pads;  // as the engine uses them
    };
    // The texts leave out the decimal point: 35 stands for 3.5, 175 for 1.75, 105 for 1.05. The
    // lengths may differ too: "125_105_1" gives four pads with the last 1 repeated, while "8_4_2"
    // gives just three scales.
    const Row rows[] = {
        {"1", "1", {1}, {1}},
        {"8_4_2_1", "125_105_1", {8, 4, 2, 1}, {1.25, 1.05, 1, 1}},
        {"7_35_175_1", "17_15_11_11", {7, 3.5, 1.75, 1}, {1.7, 1.5, 1.1, 1.1}},
        {"8_4_2", "15_15_11_11", {8, 4, 2}, {1.5, 1.5, 1.1, 1.1}},
        {"6_3_2_1", "12_12_1_1", {6, 3, 2, 1}, {1.2, 1.2, 1, 1}},
        {"7_4_2_1", "17_15_1_1", {7, 4, 2, 1}, {1.7, 1.5, 1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.scale_text) + " / " + row.pad_text);
        VMultiViewFace face{VString(face_data::folder())};
        configure(face, {{"scale_config", row.scale_text}, {"pad_config", row.pad_text}});
        // This call initialises the component, so it has to come before the check that follows.
        const std::vector<double> pads = engine_pads_after_detection(face);
        ASSERT_TRUE(face.is_initialised()) << face.inq_status_message().to_std_string();
        // The parameters kept by the component and those held by the engine are read separately,
        // and both must show the chosen list.
        EXPECT_EQ(face.inq_detector_params()->scales, row.scales);
        EXPECT_EQ(face.inq_detector()->inq_params().scales, row.scales);
        EXPECT_EQ(pads, row.pads);
    }
}

TEST(VMultiViewFaceTest, UnknownListTextsKeepTheIndexAndUnwrittenIndicesOmitTheAttribute)
{
    QTemporaryDir folder;
    VMultiViewFace face(VString("/data"));
    // Sets known indices first, scale 1 and pad 6, so that the next call has something to keep.
    configure(face, {{"scale_config", "6_3_2_1"}, {"pad_config", "1"}});
    // "15_15" is the start of known pad texts but not a whole one, so a match on the beginning
    // alone would change the index.
    configure(face, {{"scale_config", "9_9"}, {"pad_config", "15_15"}});
    EXPECT_EQ(face.inq_scale_config(), 1);
    EXPECT_EQ(face.inq_pad_config(), 6);
    // Index 6 of the pads is written as "1".
    const QByteArray text = config_text(face, folder);
    // Also fixes that the two attributes stand side by side in this order.
    EXPECT_TRUE(text.contains("scale_config=\"6_3_2_1\" pad_config=\"1\"")) << text.toStdString();
    // The scale text "1" is another list's row: it does not set the pads.
    configure(face, {{"scale_config", "1"}});
    // "1" occurs in both lists, at index 5 of the scales and index 6 of the pads, so the attribute
    // name must decide which list is searched.
    EXPECT_EQ(face.inq_scale_config(), 5);
    EXPECT_EQ(face.inq_pad_config(), 6);
}

TEST(VMultiViewFaceTest, OffersFifteenParametersWithTheirCandidates)
{
    VMultiViewFace face;
    // The number is known before the parameters are defined; the list itself is filled by
    // define_opt_parameters.
    EXPECT_EQ(face.inq_no_opt_parameters(), 15);
    ASSERT_TRUE(face.define_opt_parameters());
    // A row fills either the numbers or the labels, and the loop below takes its branch by whether
    // the labels are empty.
    struct Row {
        const char* name;
        std::vector<double> values;
        std::vector<const char*> labels;
    };
    // The order is part of the contract: other tests reach parameters by position, such as 11 for
    // num_rotations and 13 and 14 for the two lists.
    const Row rows[] = {
        {"equalize", {0, 1}, {}},
        {"anti_alias_amount", {0.2, 0.3, 0.35, 0.4, 0.5}, {}},
        {"min_neighbours", {2, 3, 4}, {}},
        {"scale_factor", {1.05, 1.08, 1.1, 1.15, 1.2}, {}},
        {"min_face_size", {20, 25, 30, 35, 40, 45, 50}, {}},
        {"max_width", {500, 600, 700, 800, 900, 1000}, {}},
        {"max_height", {500, 600, 700, 800, 900, 1000}, {}},
        {"prune_ratio", {0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}, {}},
        {"outlier_cutoff", {0.4, 0.5, 0.6}, {}},
        {"min_overlap_ratio", {0.3, 0.4, 0.5, 0.6, 0.7}, {}},
        {"min_overlaps_to_keep", {2, 3, 4, 5, 6}, {}},
        {"num_rotations", {11, 13}, {}},
        {"max_angle_full_scale", {5, 7, 9}, {}},
        {"scale_config", {}, {"8_4_2_1", "6_3_2_1", "7_35_175_1", "7_4_2_1"}},
        {"pad_config", {}, {"15_15_1_1", "12_12_1_1", "17_15_11_11", "17_15_1_1", "15_15_11_11"}},
    };
    const std::vector<VOptParam>& params = face.inq_parameters();
    ASSERT_EQ(params.size(), 15u);
    EXPECT_EQ(face.inq_no_parameters(), 15);
    for (size_t i = 0; i < 15; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(params[i].inq_name(), VString(rows[i].name));
        if (rows[i].labels.empty()) {
            // The sizes must agree before the loop indexes both lists. The values are compared
            // with a small tolerance because decimals such as 0.35 have no exact binary form.
            ASSERT_EQ(params[i].inq_values().size(), rows[i].values.size());
            for (size_t k = 0; k < rows[i].values.size(); ++k)
                EXPECT_NEAR(params[i].inq_values()[k], rows[i].values[k], 1e-12);
        } else {
            ASSERT_EQ(params[i].inq_labels().size(), rows[i].labels.size());
            for (size_t k = 0; k < rows[i].labels.size(); ++k)
                EXPECT_EQ(params[i].inq_labels()[k], VString(rows[i].labels[k]));
        }
    }
    // Defining again replaces the list.
    face.define_opt_parameters();
    // Appending instead of replacing would give 30.
    EXPECT_EQ(face.inq_parameters().size(), 15u);
}

TEST(VMultiViewFaceTest, MissingFaceFolderOrCascadeLeavesItUninitialised)
{
    QTemporaryDir folder;
    {
        ReportCapture reports;
        VMultiViewFace face{VString(folder.filePath("nowhere"))};
        const VString expected = VString("Cannot find directory for face detection data: ") +
                                 VString(folder.filePath("nowhere/ff"));
        // The constructor does not have to find the folder; the failure is checked after
        // initialise.
        face.initialise();
        EXPECT_FALSE(face.is_initialised());
        EXPECT_EQ(face.inq_status_message(), expected);
        EXPECT_TRUE(reports.texts().contains(QString::fromStdString(expected.to_std_string())));
        // Put in to show that a failed detection leaves earlier objects alone.
        face.add_object(new VRect(5, 5));
        // The 0 counts the faces found by this call, not the objects stored, of which there is
        // still one.
        EXPECT_EQ(face.detect_in_image(face_data::grey_photo("messi5.jpg")), 0);
        EXPECT_EQ(face.inq_no_objects(), 1);  // left as it was
    }
    {
        // A face folder without the profile cascades.
        ASSERT_TRUE(QDir(folder.path()).mkpath("partial/ff"));
        // The files c4.zff and c6.zff are left out.
        for (const char* name : {"c0.zff", "c2.zff"})
            ASSERT_TRUE(QFile::copy(QString::fromStdString(face_data::folder() + "/ff/" + name),
                                    folder.filePath(QString("partial/ff/") + name)));
        ReportCapture reports;
        VMultiViewFace face{VString(folder.filePath("partial"))};
        // The folder exists, so the directory check passes and the failure comes later, while the
        // cascades load, with a message of its own.
        face.initialise();
        EXPECT_FALSE(face.is_initialised());
        EXPECT_EQ(face.inq_status_message(), VString("VMultiviewFace could not initialise cascades\n"));
        EXPECT_EQ(face.detect_in_image(face_data::grey_photo("messi5.jpg")), 0);
        // A failed detector stays failed.
        face.initialise();
        EXPECT_FALSE(face.is_initialised());
    }
}

TEST(VMultiViewFaceTest, RotationCountAboveThirteenIsClampedEverywhere)
{
    ASSERT_FALSE(face_data::folder().empty());
    {
        ReportCapture reports;
        VMultiViewFace face{VString(face_data::folder())};
        // A count that is too high is not thrown away: the call returns false, reports, and sets
        // the limit of 13.
        EXPECT_FALSE(face.set_num_rotations(20));
        EXPECT_EQ(face.inq_num_rotations(), 13u);
        EXPECT_FALSE(reports.none());
        EXPECT_TRUE(face.set_num_rotations(1));
        face.initialise();
        // A single rotation means the upright search at angle 0.
        EXPECT_EQ(face.inq_detector_params()->rotationAngles, std::vector<double>{0});
    }
    {
        ReportCapture reports;
        VMultiViewFace face{VString(face_data::folder())};
        // The same limit must hold for a value that comes from the configuration and not from the
        // setter.
        configure(face, {{"num_rotations", "40"}});
        EXPECT_EQ(face.inq_num_rotations(), 13u);
        EXPECT_FALSE(reports.none());
        face.initialise();
        ASSERT_TRUE(face.is_initialised());
        // Angle 0 comes first, then pairs of both signs in steps of 15 degrees. With 13 rotations
        // that is 1 + 6 x 2, which ends at 90 either way.
        const std::vector<double> expected{0, 15, -15, 30, -30, 45, -45, 60, -60, 75, -75, 90, -90};
        EXPECT_EQ(face.inq_detector_params()->rotationAngles, expected);
    }
    {
        VMultiViewFace face{VString(face_data::folder())};
        face.define_opt_parameters();
        // The normal candidates are 11 and 13, so the parameter is replaced by one whose only
        // value, 15, is above the limit.
        face.inq_parameters()[11].set_range(VString("num_rotations"), 15, 15, 1, 15);
        ReportCapture reports;
        ASSERT_TRUE(face.SetOptParameters());
        EXPECT_EQ(face.inq_num_rotations(), 13u);
        EXPECT_FALSE(reports.none());
        // There is no call to initialise in this block: SetOptParameters has already filled the
        // detector's parameters, and with the limited count.
        EXPECT_EQ(face.inq_detector_params()->rotationAngles.size(), 13u);
    }
}

TEST(VMultiViewFaceTest, ScaleFactorNotAboveOneIsRefused)
{
    ASSERT_FALSE(face_data::folder().empty());
    VMultiViewFace face{VString(face_data::folder())};
    // Scale 1 itself is refused as well, since a search whose step does not grow would make no
    // progress.
    for (const char* text : {"1", "0.5", "-2"}) {
        // A new capture for each text, so that every refused value must give its own report.
        ReportCapture reports;
        configure(face, {{"scale_factor", text}});
        // The default of 1.1 stays; a refused value is not moved to the nearest allowed one.
        EXPECT_EQ(face.inq_scale_factor(), 1.1) << text;
        EXPECT_FALSE(reports.none()) << text;
    }
    configure(face, {{"scale_factor", "1.25"}});
    EXPECT_EQ(face.inq_scale_factor(), 1.25);

    // Up to here the values were only stored. From here on an engine exists, and each setter has
    // to pass its value on to it.
    face.initialise();
    ASSERT_TRUE(face.is_initialised());
    {
        ReportCapture reports;
        // Refused after initialisation too, and neither the stored parameters nor the engine may
        // move away from 1.25.
        face.set_scale_factor(1.0);
        EXPECT_FALSE(reports.none());
    }
    EXPECT_EQ(face.inq_detector_params()->scaleFactor, 1.25);
    EXPECT_EQ(face.inq_detector()->inq_params().scaleFactor, 1.25);
    // An accepted value reaches the engine at once, without another call to initialise. The
    // setters below must do the same.
    face.set_scale_factor(1.3);
    EXPECT_EQ(face.inq_detector()->inq_params().scaleFactor, 1.3);
    face.set_min_face_size(44);
    EXPECT_EQ(face.inq_detector()->inq_params().minFaceSize, 44);
    face.set_pads(1.1, 1.2, 1.3, 1.4);
    EXPECT_EQ(face.inq_detector()->inq_params().pads, (std::vector<double>{1.1, 1.2, 1.3, 1.4}));
    face.set_min_overlaps(7);
    EXPECT_EQ(face.inq_detector()->inq_params().minOverlapsToKeep, 7);
    face.set_return_best_candidate(true);
    EXPECT_TRUE(face.inq_detector()->inq_return_best_candidate());
}

TEST(VMultiViewFaceTest, CascadeNamesMustStayInsideTheFaceFolder)
{
    ASSERT_FALSE(face_data::folder().empty());
    // One name for each way out of the folder: through the parent, into a subfolder, the parent
    // itself, a backslash path and an absolute path.
    for (const char* bad : {"../c0.zff", "sub/c0.zff", "..", "a\\b.zff", "/etc/c0.zff"}) {
        SCOPED_TRACE(bad);
        VMultiViewFace face{VString(face_data::folder())};
        VXmlNode node(VString("object_det_config"));
        // The bad name stands second, behind a good one, so that checking the first name alone is
        // not enough.
        node.add_property(VString("cascade_filenames"),
                          std::vector<VString>{VString("c0.zff"), VString(bad)}, nullptr);
        ReportCapture reports;
        read_from_document(face, node);
        EXPECT_FALSE(face.is_initialised());
        // The status names the refused file straight after reading, before any attempt to load it.
        EXPECT_TRUE(face.inq_status_message().inq_contains(VString(bad)));
        EXPECT_FALSE(reports.none());
        // A later initialise must not get past the refusal by falling back to the default
        // cascades.
        face.initialise();
        EXPECT_FALSE(face.is_initialised());
        EXPECT_EQ(face.detect_in_image(face_data::grey_photo("messi5.jpg")), 0);
    }
    // Plain names are taken.
    VMultiViewFace face{VString(face_data::folder())};
    VXmlNode node(VString("object_det_config"));
    node.add_property(VString("cascade_filenames"),
                      std::vector<VString>{VString("lbpcascade_frontalface.xml"), VString("c2.zff")}, nullptr);
    read_from_document(face, node);
    EXPECT_EQ(face.inq_cascade_directory(), VString(face_data::folder() + "/ff"));
    face.initialise();
    EXPECT_TRUE(face.is_initialised());
    // The engine is given full paths, built from the face folder and the plain name, in the order
    // of the list.
    EXPECT_EQ(face.inq_detector()->inq_params().cascadeFiles.back(), face_data::folder() + "/ff/c2.zff");
}

TEST(VMultiViewFaceTest, PoseFilterBounds)
{
    struct Row {
        double yaw, roll;
        int width;
        bool kept;
    };
    // The limits differ in kind. A yaw of exactly 45 is kept and 45.001 is not; a roll of exactly
    // 90 is dropped and 89.9 is kept; a width of exactly 10 is kept and 9 is not. Both signs of
    // yaw and roll behave alike.
    const Row rows[] = {
        {45, 0, 40, true},   {-45, 0, 40, true},  {45.001, 0, 40, false}, {-45.5, 0, 40, false},
        {0, 90, 40, false},  {0, -90, 40, false}, {0, 89.9, 40, true},     {0, -89.9, 40, true},
        {0, 0, 9, false},    {0, 0, 10, true},
    };
    for (const Row& row : rows) {
        FaceDetection face;
        face.rect = cv::Rect(0, 0, row.width, row.width);
        // The pose holds width, roll and yaw in this order, with the angles in degrees. The width
        // is the same as in the rectangle, so the result does not depend on which of the two the
        // filter reads.
        face.pose2 = cv::Vec3d(row.width, row.roll, row.yaw);
        EXPECT_EQ(VMultiViewFace::passes_pose_filter(face, 45.0, 90.0, 10), row.kept)
            << "yaw " << row.yaw << " roll " << row.roll << " width " << row.width;
    }
}

TEST(VMultiViewFaceTest, FaceRecordsTakeCentresAndInvertTheYaws)
{
    FaceDetection face;
    // The odd width shows that the centre keeps its half: 10 + 41 / 2 = 30.5, where whole-number
    // division would give 30. The other coordinate is 20 + 30 / 2 = 35.
    face.rect = cv::Rect(10, 20, 41, 30);
    face.viewID = 3;
    face.rotationID = 2;
    face.detectedScaleID = 1;
    face.numMerged = 5;
    face.levelScale = 2.0;
    face.yaw = 10;
    // The width of 42 differs from the 41 of the rectangle, and the yaw of -20 from the 10 above,
    // so each field of the record shows which source it was taken from.
    face.pose2 = cv::Vec3d(42, 30, -20);
    const VFaceDetection record = VMultiViewFace::to_face_detection(face);
    EXPECT_EQ(record.rect.centre, VPoint2D(30.5, 35.0));
    EXPECT_EQ(record.rect.width, 41);
    EXPECT_EQ(record.rect.height, 30);
    // The roll of 30 degrees becomes pi / 6 with its sign kept, and it serves as the angle of the
    // rectangle as well.
    EXPECT_DOUBLE_EQ(record.rect.angle, pi / 6);
    EXPECT_DOUBLE_EQ(record.roll, pi / 6);
    // The sign turns: 10 degrees becomes -pi / 18.
    EXPECT_DOUBLE_EQ(record.yaw, -pi / 18);
    // Taken from the pose and turned likewise: -20 degrees becomes pi / 9.
    EXPECT_DOUBLE_EQ(record.yaw_filtered, pi / 9);
    EXPECT_EQ(record.face_width, 42);
    EXPECT_EQ(record.view_index, 3);
    EXPECT_EQ(record.rotation_index, 2);
    EXPECT_EQ(record.scale_index, 1);
    EXPECT_EQ(record.no_merged, 5);
    EXPECT_EQ(record.level_scale, 2.0);
    // The detection has no candidate index or score to copy, so both stay at zero.
    EXPECT_EQ(record.candidate_index, 0);
    EXPECT_EQ(record.score, 0.0);
}

TEST(VMultiViewFaceTest, FaceRecordStreamFormIsBigEndian)
{
    VFaceDetection record;
    // The stream holds 32-bit floats. Values such as 1.5 and 0.25 are exact in that form, which
    // lets the record read back compare equal; 0.3 would not survive the trip.
    record.rect = VRect(VPoint2D(1.5, -2.0), 40.0, 30.0, 0.25);
    record.candidate_index = 1;
    record.view_index = 2;
    // A negative number shows the two's complement form, fffffffd.
    record.rotation_index = -3;
    record.scale_index = 4;
    // Four different bytes, so a wrong byte order cannot go unnoticed.
    record.view_run = 0x01020304;
    record.no_merged = 6;
    record.score = 0.5;
    record.level_scale = 2.0;
    record.yaw = -0.75;
    record.face_width = 40.0;
    record.roll = 0.25;
    record.yaw_filtered = -1.0;
    ZData data;
    {
        // The writer lives in its own block, so it is finished before the data is examined.
        ZWMemory out(data);
        record.write(out);
    }
    // The angle comes before the centre, and the centre is followed by one byte for its flag. Then
    // come six whole numbers and six floats in the order of the assignments above, 69 bytes in
    // all.
    const QByteArray expected = QByteArray::fromHex(
        "42200000" "41f00000" "3e800000"           // width, height, angle
        "3fc00000" "c0000000" "01"                 // centre and its flag
        "00000001" "00000002" "fffffffd" "00000004" "01020304" "00000006"
        "3f000000" "40000000" "bf400000" "42200000" "3e800000" "bf800000");
    EXPECT_EQ(data.to_qbytearray().toHex(), expected.toHex());

    ZRMemory in(data);
    VFaceDetection back;
    ASSERT_TRUE(back.read(in));
    EXPECT_EQ(back, record);
    // The flag byte written as 01 has to come back as a set flag.
    EXPECT_TRUE(back.rect.centre.set_flag);
    // Reading takes exactly as many bytes as writing produced, so records can follow one another
    // in a stream.
    EXPECT_TRUE(in.is_at_end());

    // A record cut short is not read.
    ZData shorter(data.inq_data(), data.inq_size() - 1);
    // One byte short, so that just the last field, yaw_filtered, is incomplete.
    ZRMemory cut(shorter);
    VFaceDetection untouched;
    EXPECT_FALSE(untouched.read(cut));
    // The fields that were still complete must not show up in the record either: a failed read
    // leaves it at its defaults.
    EXPECT_EQ(untouched, VFaceDetection());
}

TEST(VMultiViewFaceTest, FindsTheFrontalFaceOnThePhotos)
{
    ASSERT_FALSE(face_data::folder().empty());
    for (const char* name : {"messi5.jpg", "basketball1.png"}) {
        SCOPED_TRACE(name);
        const cv::Mat grey = face_data::grey_mat(name);
        cv::CascadeClassifier frontal(facetest::frontal_cascade());
        std::vector<cv::Rect> direct;
        frontal.detectMultiScale(grey, direct, 1.1, 3);
        // With exactly one reference face it is clear which box the detector has to match.
        ASSERT_EQ(direct.size(), 1u);

        // Detection initialises on first use.
        VMultiViewFace face{VString(face_data::folder())};
        EXPECT_EQ(face.inq_detector(), nullptr);
        const std::vector<VFaceDetection> faces = face.detect_all(face_data::photo(name), 0);
        ASSERT_TRUE(face.is_initialised());
        ASSERT_FALSE(faces.empty());
        double best = 0;
        // The detector may return further faces in any order, so the best overlap among them
        // counts and not the first one.
        for (const VFaceDetection& f : faces)
            best = std::max(best, facetest::overlap(face_data::box_of(f.rect), direct[0]));
        EXPECT_GE(best, 0.5);
        // The faces returned are also kept as objects in the same order, so an index serves for
        // both.
        EXPECT_EQ(face.inq_objects().size(), faces.size());
        EXPECT_EQ(face.inq_object(0), faces[0].rect);

        // Grey and colour input give the same faces.
        EXPECT_EQ(face.detect_in_array(face_data::grey_photo(name).to_v_array()), int(faces.size()));
        // Compared without tolerance, so the detector's own grey copy of the colour photo must
        // lead to the very same rectangle as the grey photo.
        EXPECT_EQ(face.inq_object(0), faces[0].rect);

        // Setting the yaw changes the filtered yaw of the stored record, which is also what
        // inq_yaw reads.
        face.set_yaw(0, 0.25);
        EXPECT_DOUBLE_EQ(face.inq_yaw(0), 0.25);
        EXPECT_DOUBLE_EQ(face.inq_detection(0).yaw_filtered, 0.25);
        // An index past the end gives zero, and below an empty record, so callers need not check
        // the range first.
        EXPECT_EQ(face.inq_yaw(99), 0.0);
        EXPECT_TRUE(face.inq_detection(99).rect.inq_is_empty());
        EXPECT_EQ(face.inq_detection(99).no_merged, 0);
    }
}
