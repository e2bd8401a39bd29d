// The soft max lets free threads claim its bands: run in claimed pieces on
// eight threads it gives the pixels of one call, where each band's column
// pass reaches into its neighbours' rows, at both depths, colour and grey,
// brightening and darkening, thinned taps or not, with and without the Area.
#include "operations/blur/SoftMaxOp.h"
#include "tests/operations/core/support/ClaimedRunTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using kernel_run_test::expect_claimed_pieces_as_one_call;
using kernel_run_test::varied_map;

TEST(SoftMaxCutTest, ClaimedPiecesGiveThePixelsOfOneCall)
{
    for (const bool wide : {false, true})
        for (const bool grey : {false, true})
            for (const int type : {0, 1})
                for (const bool area : {false, true})
                    for (const float radius : {1.5f, 9.0f, 30.0f})
                        for (const float quality : {0.0f, 1.0f}) {
                            SCOPED_TRACE(testing::Message()
                                         << (wide ? 16 : 8) << " bits" << (grey ? ", grey" : ", colour")
                                         << (type ? ", darken" : ", brighten") << (area ? ", area" : "")
                                         << ", radius " << radius << ", quality " << quality);
                            std::unique_ptr<SoftMaxInternal> k;
                            if (wide)
                                k = std::make_unique<SoftMaxInternalTyped<uint16_t>>(grey ? 1 : 3);
                            else
                                k = std::make_unique<SoftMaxInternalTyped<uint8_t>>(grey ? 1 : 3);
                            k->set_kernel(radius, quality);
                            k->soft_max_type = type;
                            k->use_mask = area;
                            const int pixel_type = wide ? (grey ? grey16 : bgra16) : (grey ? grey8 : bgra8);
                            auto in = varied_map(pixel_type, grey ? 1 : 4);
                            auto mask = varied_map(wide ? grey16 : grey8, 1);
                            std::vector<ZGeneralPixelMap*> inputs = {in.get()};
                            if (area)
                                inputs.push_back(mask.get());
                            expect_claimed_pieces_as_one_call(*k, inputs, {}, pixel_type);
                        }
}
