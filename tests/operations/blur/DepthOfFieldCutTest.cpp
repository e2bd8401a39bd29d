// The depth of field lets free threads claim its bands: run in claimed
// pieces on eight threads it gives the pixels of one call at both depths,
// with and without the coarse level, over strengths from none to the
// coarse level's.
#include "operations/blur/DepthOfFieldOp.h"
#include "tests/operations/core/support/ClaimedRunTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using kernel_run_test::expect_claimed_pieces_as_one_call;
using kernel_run_test::varied_map;

TEST(DepthOfFieldCutTest, ClaimedPiecesGiveThePixelsOfOneCall)
{
    for (const bool wide : {false, true})
        for (const bool coarse : {false, true})
            for (const int64_t strength : {int64_t(57), int64_t(700), int64_t(2295)}) {
                SCOPED_TRACE(testing::Message() << (wide ? 16 : 8) << " bits" << (coarse ? ", coarse" : "")
                                                << ", strength " << strength);
                std::unique_ptr<DepthOfFieldInternal> k;
                if (wide)
                    k = std::make_unique<DepthOfFieldInternalTyped<uint16_t>>(3);
                else
                    k = std::make_unique<DepthOfFieldInternalTyped<uint8_t>>(3);
                k->has_coarse = coarse;
                k->strength = strength;
                const int colour = wide ? bgra16 : bgra8;
                const int grey = wide ? grey16 : grey8;
                auto in = varied_map(colour, 4);
                auto sel = varied_map(grey, 1);
                // The coarse level: other pixels, read at half the level's
                // positions.
                auto coarse_map = varied_map(colour, 4);
                auto coarse_sel = varied_map(grey, 1);
                for (int y = 0; y < coarse_map->inq_height(); ++y) {
                    std::reverse(coarse_map->inq_row(y),
                                 coarse_map->inq_row(y) + coarse_map->inq_width() * coarse_map->inq_bytes_per_pixel());
                    std::reverse(coarse_sel->inq_row(y),
                                 coarse_sel->inq_row(y) + coarse_sel->inq_width() * coarse_sel->inq_bytes_per_pixel());
                }
                expect_claimed_pieces_as_one_call(*k, {in.get(), sel.get(), coarse_map.get(), coarse_sel.get()}, {},
                                                  colour);
            }
}
