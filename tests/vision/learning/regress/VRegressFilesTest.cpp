// Saved models read back: every regressor kind the families create goes
// through save and both generic loaders with bit-identical predictions, and
// ensembles saved into a folder whose name holds ".xml" keep their members
// beside the model file, with a member that cannot be written making the
// save fail.
#include "vision/framework/families/VRegressMultiPredBase.h"
#include "vision/framework/families/VRegressSinglePredBase.h"
#include "vision/learning/classify/VClassifyLogRegOAA.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/learning/regress/RegressTestData.h"
#include "tests/vision/support/ReportCapture.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstring>
#include <memory>

using namespace TavikVisionLib;
using regress_test_data::random_array;

namespace {

// The helpers give every test the same small problem. targets() draws its inputs anew through
// data() instead of taking them as an argument, so its rows belong to the x a test trains on only
// while the fixed seed yields the same 3 x 60 array on each call.
class VRegressFilesTest : public XmlTestFiles {
protected:
    static VArray data() { return random_array(3, 60, 31u); }

    // One smooth output per row.
    static VArray targets(int outputs)
    {
        const VArray x = data();
        VArray t(outputs, x.inq_no_cols());
        // Row r shifts the sine by r and takes away 0.2 * r of the third input, so row 0 ignores
        // that input and the rows differ. Members read back in the wrong order would therefore
        // show in the predictions.
        for (int r = 0; r < outputs; ++r)
            for (int i = 0; i < x.inq_no_cols(); ++i)
                t.set(r, i, std::sin(x.inq(0, i) + r) + 0.5 * x.inq(1, i) - 0.2 * r * x.inq(2, i));
        return t;
    }

    // Compares bytes, not values: 0.0 and -0.0 count as different, while identical NaN patterns
    // count as equal. The counts are tested first so that memcmp never runs past the shorter
    // array. Shapes are not compared, so a 1 x 6 and a 2 x 3 array could match.
    static bool same_bits(const VArray& a, const VArray& b)
    {
        return a.inq_count() == b.inq_count() &&
               std::memcmp(a.inq_data_ptr(), b.inq_data_ptr(), sizeof(double) * size_t(a.inq_count())) == 0;
    }
};

}  // namespace

TEST_F(VRegressFilesTest, EveryRegressorKindReadsBackThroughBothLoaders)
{
    struct Kind {
        const char* type;
        int outputs;
    };
    // The second number is how many target rows the kind is trained with: one for the single
    // regressors, two for the "_Multi" ones.
    const Kind kinds[] = {
        {"VRegressLinear", 1},         {"VRegressTree", 1},
        {"VRegressBoostArcTan", 1},    {"VRegressBoostRBFProj", 1},
        {"VRegressGPLinear", 1},       {"VRegressGPPolynomial", 1},
        {"VRegressGPRBF", 1},          {"VTreeContinuousLogReg", 1},
        {"VTreeContinuousLogRegFixedVar", 1}, {"VRegressKNN", 1},
        {"Linear_Multi", 2},           {"BoostArcTan_Multi", 2},
        {"BoostRBFProj_Multi", 2},     {"Tree_Multi", 2},
        {"KNN_Multi", 2},
    };
    const VArray x = data();
    const VArray queries = random_array(3, 25, 32u);
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.type);
        std::unique_ptr<VRegressBase> trained = VRegressSinglePredBase::new_instance(VString(kind.type));
        ASSERT_NE(trained, nullptr);
        // Seeding inside the loop keeps a kind's training independent of how many random numbers
        // the kinds before it used.
        VRandSeed(7u);
        ASSERT_TRUE(trained->train(x, targets(kind.outputs)));
        ASSERT_TRUE(trained->is_trained());
        const QString file = path(QString(kind.type) + ".xml");
        ASSERT_TRUE(trained->save(VString(file)));
        const VArray expected = trained->predict_many(queries);

        // This loader is given the file name alone, so the kind has to come from the file; the sub
        // type check confirms that it does.
        std::unique_ptr<VRegressBase> made = VRegressBase::LoadVRegressBase(VString(file));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->inq_component_sub_type(), trained->inq_component_sub_type());
        EXPECT_TRUE(made->is_trained());
        EXPECT_TRUE(same_bits(made->predict_many(queries), expected));

        // Here the caller picks the kind and Load fills the untrained object from the same file.
        std::unique_ptr<VRegressBase> existing = VRegressSinglePredBase::new_instance(VString(kind.type));
        ASSERT_NE(existing, nullptr);
        EXPECT_TRUE(existing->Load(VString(file)));
        EXPECT_TRUE(existing->is_trained());
        EXPECT_TRUE(same_bits(existing->predict_many(queries), expected));
    }
}

TEST_F(VRegressFilesTest, EnsembleMembersLieBesideTheModelFileWhateverTheFolderIsCalled)
{
    // The folder name holds ".xml" ahead of the file's own extension. Putting the member number
    // before the first ".xml" of "set.xml.d/multi.xml" would give "set_0.xml.d/multi.xml", in a
    // folder that was never made.
    ASSERT_TRUE(QDir(path("")).mkpath("set.xml.d"));
    const VArray x = data();

    // A multi-output regressor: one member per output.
    std::unique_ptr<VRegressBase> multi = VRegressSinglePredBase::new_instance(VString("Linear_Multi"));
    ASSERT_TRUE(multi->train(x, targets(2)));
    const QString multi_file = path("set.xml.d/multi.xml");
    ASSERT_TRUE(multi->save(VString(multi_file)));
    const QStringList written = QDir(path("set.xml.d")).entryList(QDir::Files);
    EXPECT_FALSE(QFileInfo::exists(path("set_0.xml.d")));
    std::unique_ptr<VRegressBase> back = VRegressBase::LoadVRegressBase(VString(multi_file));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(same_bits(back->predict_many(x), multi->predict_many(x))) << written.join(", ").toStdString();

    // A one-against-all classifier: one member per class.
    VArray labels(1, x.inq_no_cols());
    for (int i = 0; i < x.inq_no_cols(); ++i)
        labels.set(i, x.inq(0, i) > 0.5 ? 2 : x.inq(1, i) > 0 ? 1 : 0);
    VClassifyLogRegOAA oaa;
    VRandSeed(3u);
    ASSERT_TRUE(oaa.train_classifier(x, labels, 3));
    const QString oaa_file = path("set.xml.d/oaa.xml");
    ASSERT_TRUE(oaa.save(VString(oaa_file)));
    VClassifyLogRegOAA loaded;
    ASSERT_TRUE(loaded.Load(VString(oaa_file)));
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(same_bits(loaded.classify_one(x.inq_col(i)), oaa.classify_one(x.inq_col(i)))) << i;

    // A member file that cannot be written (a folder stands in its place)
    // makes the save fail.
    const QStringList members = QDir(path("set.xml.d")).entryList({"multi_*"}, QDir::Files);
    ASSERT_FALSE(members.isEmpty()) << written.join(", ").toStdString();
    ASSERT_TRUE(QDir(path("")).mkpath("blocked"));
    // Only the member's name is taken by a folder; blocked/multi.xml is still free, so the failure
    // has to come from the member.
    ASSERT_TRUE(QDir(path("blocked")).mkpath(members.front()));
    ReportCapture reports;
    EXPECT_FALSE(multi->save(VString(path("blocked/multi.xml"))));
}
