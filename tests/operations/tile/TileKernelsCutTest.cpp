// The tile kernels (Tile, Halftone, 3 Way Combine) let free threads claim
// their bands: run in claimed pieces on eight threads they give the pixels
// of one call, at both depths, colour and grey, with and without the Area
// mask.
#include "operations/tile/CombineInternal.h"
#include "operations/tile/HalftoneInternal.h"
#include "operations/tile/TileInternal.h"
#include "tests/operations/core/support/ClaimedRunTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using kernel_run_test::expect_claimed_pieces_as_one_call;
using kernel_run_test::varied_map;

// Each test walks the same list of depth, colour and mask combinations, builds the kernel type
// that fits, and sets its options before handing it over with its pictures. The comparison itself
// is left to expect_claimed_pieces_as_one_call, which gets the kernel, the inputs in the kernel's
// slot order, a flag per input and the output's pixel type. Depth and channel counts must agree
// between the kernel's template arguments, its constructor and the maps, so all are derived from
// one Case.
struct Case {
    // True for 16-bit samples, false for 8-bit ones. The masks and the grey extra inputs take this
    // depth too.
    bool wide;
    bool colour;
    bool masked;
};

// Five of the eight possible combinations. Between them each depth appears with colour and with
// grey, and each depth with and without a mask.
const Case cases[] = {{false, true, false}, {false, true, true}, {true, true, true},
                      {false, false, true}, {true, false, false}};

// Colour is a parameter of its own, apart from the case's flag, because a colour case also needs
// grey maps of the same depth for its mask.
int type_of(const Case& c, bool colour)
{
    if (colour)
        return c.wide ? bgra16 : bgra8;
    return c.wide ? grey16 : grey8;
}

// The default 67 x 45 is no multiple of the 13 x 7 tile: 67 = 5 * 13 + 2 and 45 = 6 * 7 + 3, so
// the grid ends in cut cells on both sides. A colour map has four channels, one more than the
// kernels are told.
std::unique_ptr<ZGeneralPixelMap> picture(const Case& c, bool colour, int w = 67, int h = 45)
{
    return varied_map(type_of(c, colour), colour ? 4 : 1, w, h);
}

} // namespace

// Tiles of 13 x 7 cut across every band edge; a grid anchored
// at each piece's own first pixel instead of the level's would show.
TEST(TileKernelsCutTest, TileClaimedPiecesGiveThePixelsOfOneCall)
{
    for (const Case& c : cases)
        for (const int method : {tiling_first_only, tiling_checkerboard, tiling_random})
            for (const int mode : {0, 3, 11, 25}) {
                // The loops run many combinations in one test, and the trace names the one a
                // failure belongs to.
                SCOPED_TRACE(testing::Message() << (c.wide ? 16 : 8) << " bits" << (c.colour ? ", colour" : ", grey")
                                                << (c.masked ? ", masked" : "") << ", method " << method
                                                << ", mode " << mode);
                std::unique_ptr<TileInternal> k;
                const int n = c.colour ? 3 : 1;
                if (c.wide)
                    k = std::make_unique<TileInternalTyped<uint16_t, uint64_t>>(n, n, 0.7f);
                else
                    k = std::make_unique<TileInternalTyped<uint8_t, uint32_t>>(n, n, 0.7f);
                // Options go in before the helper runs the kernel, so the single call and the
                // claimed pieces work with the same settings.
                k->set_merge_type(mode);
                k->set_tiling_method(method);
                k->set_has_mask(c.masked);
                auto base = picture(c, c.colour);
                auto tile1 = picture(c, c.colour, 13, 7);
                // The second tile: the same size, other pixels.
                auto tile2 = picture(c, c.colour, 13, 7);
                // Reversing the bytes of each row also turns round the bytes inside a pixel. That
                // does no harm, since the second tile only has to differ from the first.
                for (int y = 0; y < tile2->inq_height(); ++y)
                    std::reverse(tile2->inq_row(y), tile2->inq_row(y) + 13 * tile2->inq_bytes_per_pixel());
                auto mask = picture(c, false);
                // The flags follow the inputs one by one. They are set for the two tiles, whose
                // size differs from the picture's, and clear for the base and the mask, which
                // cover the same 67 x 45 pixels as the output.
                expect_claimed_pieces_as_one_call(
                    *k, {base.get(), tile1.get(), method == tiling_first_only ? nullptr : tile2.get(),
                         c.masked ? mask.get() : nullptr},
                    {false, true, true, false}, type_of(c, c.colour));
            }
}

// Cells of 6 x 5 pixels: a cell cut by a band is still averaged over all of
// its pixels.
TEST(TileKernelsCutTest, HalftoneClaimedPiecesGiveThePixelsOfOneCall)
{
    for (const Case& c : cases)
        for (const int output : {halftone_colour, halftone_black_and_white})
            for (const int background : {halftone_monitor, halftone_printer}) {
                SCOPED_TRACE(testing::Message() << (c.wide ? 16 : 8) << " bits" << (c.colour ? ", colour" : ", grey")
                                                << (c.masked ? ", masked" : "") << ", output mode " << output
                                                << ", background " << background);
                std::unique_ptr<HalftoneInternal> k;
                const int n = c.colour ? 3 : 1;
                if (c.wide)
                    k = std::make_unique<HalftoneInternalTyped<uint16_t, uint32_t>>(n, n, 0.8f);
                else
                    k = std::make_unique<HalftoneInternalTyped<uint8_t, uint16_t>>(n, n, 0.8f);
                k->set_tolerance(0.3f);
                k->set_output_mode(output);
                k->set_background_mode(background);
                k->set_has_mask(c.masked);
                auto image = picture(c, c.colour);
                // The pattern's size is the cell size. Across, 67 = 11 * 6 + 1 leaves a last cell
                // one pixel wide; down, 45 is exactly nine cells.
                auto pattern = picture(c, c.colour, 6, 5);
                auto mask = picture(c, false);
                // Only the pattern is flagged, being the one input that is not as large as the
                // picture.
                expect_claimed_pieces_as_one_call(*k, {image.get(), pattern.get(), c.masked ? mask.get() : nullptr},
                                                  {false, true, false}, type_of(c, c.colour));
            }
}

TEST(TileKernelsCutTest, CombineClaimedPiecesGiveThePixelsOfOneCall)
{
    for (const Case& c : cases)
        for (int type = 0; type < combine_type_count; ++type) {
            SCOPED_TRACE(testing::Message() << (c.wide ? 16 : 8) << " bits" << (c.colour ? ", colour" : ", grey")
                                            << (c.masked ? ", masked" : "") << ", type " << type);
            std::unique_ptr<CombineInternal> k;
            const int n = c.colour ? 3 : 1;
            if (c.wide)
                k = std::make_unique<CombineInternalTyped<uint16_t, uint32_t>>(n, 1, 0.6f);
            else
                k = std::make_unique<CombineInternalTyped<uint8_t, uint16_t>>(n, 1, 0.6f);
            k->set_combine_type(type);
            k->set_has_mask(c.masked);
            auto a = picture(c, c.colour);
            auto b = picture(c, false);
            // The same size and type as the picture before it, so the rows are reversed below to
            // keep the two apart; with equal inputs a kernel that mixed them up would pass.
            auto d = picture(c, false, 67, 45);
            auto mask = picture(c, false);
            // A second grey picture unlike the first.
            for (int y = 0; y < d->inq_height(); ++y)
                std::reverse(d->inq_row(y), d->inq_row(y) + d->inq_width() * d->inq_bytes_per_pixel());
            // The flag list is empty because all inputs here have the picture's size.
            expect_claimed_pieces_as_one_call(*k, {a.get(), b.get(), d.get(), c.masked ? mask.get() : nullptr}, {},
                                              type_of(c, c.colour));
        }
}
