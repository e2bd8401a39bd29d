// The smart blur lets free threads claim its bands: run in claimed pieces on
// eight threads it gives the pixels of one call, for one pass and for two
// (where each band's first pass reaches into its neighbours' rows), at both
// depths, colour and grey, both methods, with and without the Area.
#include "operations/blur/SmartBlurOp.h"
#include "tests/operations/core/support/ClaimedRunTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using kernel_run_test::expect_claimed_pieces_as_one_call;
using kernel_run_test::varied_map;

TEST(SmartBlurCutTest, ClaimedPiecesGiveThePixelsOfOneCall)
{
    for (const bool wide : {false, true})
        for (const bool grey : {false, true})
            for (const int method : {0, 1})
                for (const bool area : {false, true})
                    for (const float radius : {2.5f, 9.0f, 21.0f}) {
                        SCOPED_TRACE(testing::Message() << (wide ? 16 : 8) << " bits" << (grey ? ", grey" : ", colour")
                                                        << ", method " << method << (area ? ", area" : "")
                                                        << ", radius " << radius);
                        std::unique_ptr<SmartBlurInternal> k;
                        if (wide)
                            k = std::make_unique<SmartBlurInternalTyped<uint16_t>>(grey ? 1 : 3);
                        else
                            k = std::make_unique<SmartBlurInternalTyped<uint8_t>>(grey ? 1 : 3);
                        k->set_radius(radius, 0.3f);
                        k->method = method;
                        k->threshold = 0.4f;
                        k->has_area = area;
                        const int type = wide ? (grey ? grey16 : bgra16) : (grey ? grey8 : bgra8);
                        auto in = varied_map(type, grey ? 1 : 4);
                        auto mask = varied_map(wide ? grey16 : grey8, 1);
                        std::vector<ZGeneralPixelMap*> inputs = {in.get()};
                        if (area)
                            inputs.push_back(mask.get());
                        expect_claimed_pieces_as_one_call(*k, inputs, {}, type);
                    }
}
