/*
 * Checks the arithmetic of sky parameters on small hand-made inputs, without a photo or model
 * file. A sky is 30 numbers, ten polynomial terms for each of three channels, passed as a flat
 * vector or as a 3 x 10 matrix. The tests cover that layout, the blend with library skies and the
 * plausibility score.
 */
#include "operations/sky/SkiesModel.h"

#include <gtest/gtest.h>

TEST(SkyParams, VectorFormInterleavesTheChannelsOfEachTerm)
{
    ZVector v(30);
    for (int i = 0; i < 30; ++i)
        v[i] = i + 1;
    SkyParams p;
    p.set_from_vector(v);
    ASSERT_EQ(p.inq_n_rows(), 3);
    ASSERT_EQ(p.inq_n_columns(), 10);
    // Index 3 * c + r goes to row r, column c: v[7] = 8 lands in row 1, column 2.
    for (int c = 0; c < 10; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(p.inq_value(r, c), 3 * c + r + 1) << r << ", " << c;
    EXPECT_TRUE(p.inq_vector() == v);
    // The terms 1, u, v, uv, u^2, v^2, u^3, v^3, u^2 v, u v^2.
    const double u = 0.3, w = 0.6;
    const double terms[10] = {1, u, w, u * w, u * u, w * w, u * u * u, w * w * w, u * u * w, u * w * w};
    double expected = 0.0;
    for (int c = 0; c < 10; ++c)
        expected += (3 * c + 2) * terms[c];
    EXPECT_NEAR(p.inq_colour(1, u, w), expected, 1e-12);
}

TEST(SkyParams, MixingSkiesBlendsTowardsTheLibraryByTheWeights)
{
    SkiesModel model;
    // One column per library sky. The added third has no exact binary form, so rounding in the
    // blend could show in the exact comparisons below.
    model.library_params.resize(30, 3);
    for (int r = 0; r < 30; ++r)
        for (int j = 0; j < 3; ++j)
            model.library_params.inq_element(r, j) = 0.1 * (r + 1) * (j + 1) + 1.0 / 3.0;
    ZVector v(30);
    for (int r = 0; r < 30; ++r)
        v[r] = 0.7 * r - 3.1;

    ZVector same = v;
    model.mix_skies(same, ZVector(3));
    EXPECT_TRUE(same == v);

    // A full weight leaves the starting sky a share of 0, so nothing of v may remain.
    for (int j = 0; j < 3; ++j) {
        ZVector weights(3);
        weights[j] = 1.0;
        ZVector mixed = v;
        model.mix_skies(mixed, weights);
        for (int r = 0; r < 30; ++r)
            EXPECT_EQ(mixed[r], model.library_params.inq_value(r, j)) << j << ", " << r;
    }

    // The weights sum to 0.75, so v keeps 0.25.
    ZVector weights(3);
    weights[0] = 0.25;
    weights[2] = 0.5;
    ZVector mixed = v;
    model.mix_skies(mixed, weights);
    for (int r = 0; r < 30; ++r)
        EXPECT_NEAR(mixed[r],
                    0.25 * v[r] + 0.25 * model.library_params.inq_value(r, 0) +
                        0.5 * model.library_params.inq_value(r, 2),
                    1e-12);
}

TEST(SkyParams, PlausibilityFallsAwayFromTheMean)
{
    SkiesModel model;
    model.basis.resize(30, 2);
    model.basis.inq_element(0, 0) = 10.0;
    model.basis.inq_element(1, 1) = 5.0;
    // The projector is derived from the basis, so it is filled after the basis entries are set.
    model.basis.inq_normalised_transpose(model.projector, -1);
    SkyParams p;
    p.set_from_vector(model.mean);
    EXPECT_DOUBLE_EQ(model.score_sky_params(p), 1.0);
    // One standard step along the first direction: d = (1, 0), exp(-1 / 2).
    p.inq_element(0, 0) += 10.0;
    EXPECT_NEAR(model.score_sky_params(p), std::exp(-0.5), 1e-12);
}
