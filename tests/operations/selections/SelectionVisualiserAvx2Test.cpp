// The selection visualiser's AVX2 rows against the plain rows every other
// processor runs: the same bytes for each of the six views, at every pair of
// opacity weights over rows of every length up to past two vectors and a
// few long ones (so every tail length comes up), at every channel and mask
// value pair, and written over the picture itself.
#include "operations/selections/SelectionVisualiserAvx2.h"
#include "operations/selections/SelectionVisualiserRows.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace {

void plain_row(int type, const uint8_t* s, const uint8_t* m, uint8_t* d, int n, uint16_t wi, uint16_t wo)
{
    using namespace selection_rows;
    switch (type) {
    case VisualisationType::red_overlay:
        return show_row<uint8_t, VisualisationType::red_overlay, 769, uint16_t>(s, m, d, n, wi, wo, 255);
    case VisualisationType::green_overlay:
        return show_row<uint8_t, VisualisationType::green_overlay, 769, uint16_t>(s, m, d, n, wi, wo, 255);
    case VisualisationType::blue_overlay:
        return show_row<uint8_t, VisualisationType::blue_overlay, 769, uint16_t>(s, m, d, n, wi, wo, 255);
    case VisualisationType::black_background:
        return show_row<uint8_t, VisualisationType::black_background, 769, uint16_t>(s, m, d, n, wi, wo, 255);
    case VisualisationType::white_background:
        return show_row<uint8_t, VisualisationType::white_background, 769, uint16_t>(s, m, d, n, wi, wo, 255);
    default:
        return show_row<uint8_t, VisualisationType::only_mask, 769, uint16_t>(s, m, d, n, wi, wo, 255);
    }
}

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) {
        const uint32_t r = rng();
        b = static_cast<uint8_t>((r & 3) == 0 ? ((r >> 2) & 1 ? 255 : 0) : r >> 8);
    }
    return bytes;
}

// Every (wi, wo) an opacity in 0..1 gives: wo = trunc(256 x opacity) and wi
// the rest of 256, or of 255 where 256 x opacity is not whole.
std::vector<std::pair<uint16_t, uint16_t>> opacity_weights()
{
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
    for (int wo = 0; wo <= 256; ++wo) {
        pairs.emplace_back(static_cast<uint16_t>(256 - wo), static_cast<uint16_t>(wo));
        if (wo <= 255)
            pairs.emplace_back(static_cast<uint16_t>(255 - wo), static_cast<uint16_t>(wo));
    }
    return pairs;
}

TEST(SelectionVisualiserAvx2Test, EveryViewOpacityAndRowLengthAsThePlainRows)
{
    if (!selection_avx2::is_available())
        GTEST_SKIP() << "this processor has no AVX2";
    std::vector<int> lengths;
    for (int n = 1; n <= 20; ++n)
        lengths.push_back(n);
    for (int n : {127, 128, 129, 131, 257, 1001})
        lengths.push_back(n);
    std::mt19937 rng(769);
    for (int n : lengths) {
        const std::vector<uint8_t> s = random_bytes(rng, 4 * static_cast<size_t>(n));
        const std::vector<uint8_t> m = random_bytes(rng, static_cast<size_t>(n));
        for (int type = VisualisationType::red_overlay; type <= VisualisationType::only_mask; ++type)
            for (const auto& [wi, wo] : opacity_weights()) {
                ASSERT_TRUE(selection_avx2::takes_weights(wi, wo));
                // Four pixels past the row, which stay as they were.
                std::vector<uint8_t> expected(s.size() + 16, 7);
                std::vector<uint8_t> got(s.size() + 16, 7);
                plain_row(type, s.data(), m.data(), expected.data(), n, wi, wo);
                selection_avx2::show_row(type, s.data(), m.data(), got.data(), n, wi, wo);
                ASSERT_EQ(got, expected) << "type " << type << ", " << n << " pixels, weights " << wi << " + " << wo;
            }
    }
}

TEST(SelectionVisualiserAvx2Test, EveryChannelAndMaskValueAsThePlainRows)
{
    if (!selection_avx2::is_available())
        GTEST_SKIP() << "this processor has no AVX2";
    // Row m holds every channel value c under mask value m, the three
    // channels apart (c, c + 85, c + 170) so each carries its own value.
    const int n = 256;
    std::vector<uint8_t> s(4 * n);
    for (int c = 0; c < n; ++c)
        for (int k = 0; k < 4; ++k)
            s[4 * c + k] = static_cast<uint8_t>(c + 85 * k);
    for (int type = VisualisationType::red_overlay; type <= VisualisationType::only_mask; ++type)
        for (const auto& [wi, wo] : {std::pair<uint16_t, uint16_t>{0, 256}, {256, 0}, {102, 153}, {179, 76}, {128, 127}})
            for (int mv = 0; mv < 256; ++mv) {
                const std::vector<uint8_t> m(n, static_cast<uint8_t>(mv));
                std::vector<uint8_t> expected(s.size());
                std::vector<uint8_t> got(s.size());
                plain_row(type, s.data(), m.data(), expected.data(), n, wi, wo);
                selection_avx2::show_row(type, s.data(), m.data(), got.data(), n, wi, wo);
                ASSERT_EQ(got, expected) << "type " << type << ", mask " << mv << ", weights " << wi << " + " << wo;
                // Over the picture itself.
                std::vector<uint8_t> over = s;
                selection_avx2::show_row(type, over.data(), m.data(), over.data(), n, wi, wo);
                ASSERT_EQ(over, expected) << "in place: type " << type << ", mask " << mv;
            }
}

TEST(SelectionVisualiserAvx2Test, OnlyOpacityWeightsAndClearRowsAreTaken)
{
    EXPECT_TRUE(selection_avx2::takes_weights(0, 256));
    EXPECT_FALSE(selection_avx2::takes_weights(-1, 256));
    EXPECT_FALSE(selection_avx2::takes_weights(200, 100));
    std::vector<uint8_t> bytes(100);
    const uint8_t* p = bytes.data();
    EXPECT_TRUE(selection_avx2::is_clear(p, p + 40, p, 10));
    EXPECT_TRUE(selection_avx2::is_clear(p, p + 40, p + 50, 10));
    EXPECT_FALSE(selection_avx2::is_clear(p, p + 40, p + 4, 10));
    EXPECT_FALSE(selection_avx2::is_clear(p, p + 60, p + 50, 10));
}

} // namespace
