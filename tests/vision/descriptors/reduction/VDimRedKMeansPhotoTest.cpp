// The nearest-centre search on a real photo's texton responses, against the
// words saved from an earlier run of the search.
#include "vision/descriptors/reduction/VDimRedKMeans.h"
#include "vision/descriptors/words/VWordsTexton.h"

#include "tests/support/SourceFolder.h"
#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <set>
#include <vector>

using namespace TavikVisionLib;

namespace {

// The whitened filter-bank responses of every pixel of a real photo, one
// array per picture row, and the committed texton dictionary they are
// searched in.
struct TextonRows {
    VWordsTexton words{100};
    std::vector<VArray> rows;
};

void load_texton_rows(TextonRows& t)
{
    ASSERT_TRUE(t.words.load_dictionary_from_file(
        VString(std::string(inq_source_folder()) + "/data/VisionConfig/settings_trained_dict_VWordsTexton.bin")));
    const VArray photo(VString(std::string(inq_source_folder()) + "/tests/data/photos/wall_evening_glow.jpg"));
    ASSERT_EQ(photo.inq_no_cols(), 480);
    ASSERT_EQ(photo.inq_no_rows(), 300);
    ASSERT_TRUE(t.words.compute(photo));
    const VArray& mean = t.words.inq_whitening_means();
    const VArray& dev = t.words.inq_whitening_deviations();
    const int d = int(t.words.inq_descriptor_length());
    for (int y = 0; y < photo.inq_no_rows(); ++y) {
        VArray r(d, photo.inq_no_cols());
        for (int x = 0; x < photo.inq_no_cols(); ++x) {
            const VArray f = t.words.inq_descriptor(x, y);
            for (int i = 0; i < d; ++i)
                r.set(i, x, (f.inq(i) - mean.inq(i)) / (dev.inq(i) != 0.0 ? dev.inq(i) : 1.0));
        }
        t.rows.push_back(std::move(r));
    }
}

// The dictionary's centres twice over, reversed and then in order: every
// pixel is exactly as near to centre 99 - j as to centre 100 + j.
VArray doubled_centres(const VArray& centres)
{
    const int k = centres.inq_no_cols();
    VArray twice(centres.inq_no_rows(), 2 * k);
    for (int j = 0; j < k; ++j) {
        twice.set_col(k - 1 - j, centres.inq_col(j));
        twice.set_col(k + j, centres.inq_col(j));
    }
    return twice;
}

// The words of every pixel of a real photo (the top half of the saved
// picture) and with the doubled dictionary (the bottom half), as the
// search gave them when they were saved: near ties between words of the
// real dictionary and exact ties in the doubled one go as they went then.
TEST(VDimRedKMeansPhotoTest, TheWordsOfARealPhotoAreTheSavedOnes)
{
    TextonRows t;
    load_texton_rows(t);
    ASSERT_FALSE(HasFatalFailure());
    const QImage saved(inq_source_path("/tests/data/vision/texton_words_evening_glow.png"));
    ASSERT_EQ(saved.format(), QImage::Format_Grayscale8);
    ASSERT_EQ(saved.width(), 480);
    ASSERT_EQ(saved.height(), 600);
    VDimRedKMeans doubled;
    doubled.set_cluster_centers(doubled_centres(t.words.inq_kmeans().inq_cluster_centers()));
    int differing = 0, first_x = -1, first_y = -1;
    std::set<int> kept_words;
    for (int half = 0; half < 2; ++half) {
        const VDimRedKMeans& k = half == 0 ? t.words.inq_kmeans() : doubled;
        for (int y = 0; y < 300; ++y) {
            const VArray words = k.inq_cluster_indices_accelerated(t.rows[size_t(y)]);
            const uchar* want = saved.constScanLine(half * 300 + y);
            for (int x = 0; x < 480; ++x) {
                if (half == 1)
                    kept_words.insert(want[x]);
                if (words.inq(x) != double(want[x]) && differing++ == 0) {
                    first_x = x;
                    first_y = half * 300 + y;
                }
            }
        }
    }
    EXPECT_EQ(differing, 0) << "first at x " << first_x << ", y " << first_y;
    // The saved ties went to the reversed copy, and the photo uses many words.
    EXPECT_LT(*kept_words.rbegin(), 100);
    EXPECT_GT(kept_words.size(), 40u);
}

}  // namespace
