// HSV Color Match lets free threads claim its bands: run in claimed pieces
// on eight threads it gives the pixels of one call at both depths, with and
// without the area mask, through maps that move every channel.
#include "operations/advanced/HSVColourMatchInternal.h"
#include "tests/operations/core/support/ClaimedRunTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using kernel_run_test::expect_claimed_pieces_as_one_call;
using kernel_run_test::varied_map;

namespace {

// Maps that send every entry elsewhere, so a pixel left out or done twice
// shows.
template <class T>
std::unique_ptr<HSVColourMatchInternal> shifted_kernel()
{
    auto k = std::make_unique<HSVColourMatchInternalTyped<T>>();
    for (int c = 0; c < 3; ++c) {
        const int n = HSVColourMatchInternalTyped<T>::inq_length(c);
        T* map = k->inq_map_for_write(c);
        for (int i = 0; i < n; ++i)
            map[i] = static_cast<T>(c == 0 ? (i * 7 + 40) % 253 : n - 1 - i / 2);
    }
    return k;
}

} // namespace

TEST(HSVColourMatchCutTest, ClaimedPiecesGiveThePixelsOfOneCall)
{
    for (const bool wide : {false, true})
        for (const bool area : {false, true}) {
            SCOPED_TRACE(testing::Message() << (wide ? 16 : 8) << " bits" << (area ? ", area" : ""));
            auto k = wide ? shifted_kernel<uint16_t>() : shifted_kernel<uint8_t>();
            k->has_area = area;
            const int type = wide ? bgra16 : bgra8;
            auto in = varied_map(type, 4);
            auto mask = varied_map(wide ? grey16 : grey8, 1);
            std::vector<ZGeneralPixelMap*> inputs = {in.get()};
            if (area)
                inputs.push_back(mask.get());
            expect_claimed_pieces_as_one_call(*k, inputs, {}, type);
        }
}
