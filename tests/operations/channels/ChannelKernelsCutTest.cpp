// The channel kernels let free threads claim their bands: run in claimed
// pieces on eight threads they give the pixels of one call for every model,
// at both depths; the split with one output and with all three at once.
#include "operations/channels/ChannelMergeOp.h"
#include "operations/channels/ChannelSplitOp.h"
#include "tests/operations/core/support/ClaimedRunTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using kernel_run_test::expect_claimed_pieces_as_one_call;
using kernel_run_test::varied_map;

// Runs eight cases per model: two depths, one or three outputs, and channel 0 or 2. Each case
// builds a new kernel, so no setting carries over from the case before.
TEST(ChannelKernelsCutTest, SplitClaimedPiecesGiveThePixelsOfOneCall)
{
    for (int model = 0; model < ChannelModel::count; ++model)
        for (const bool wide : {false, true})
            for (const int outputs : {1, 3})
                for (const int channel : {0, 2}) {
                    SCOPED_TRACE(testing::Message() << "model " << model << ", " << (wide ? 16 : 8) << " bits, "
                                                    << outputs << " outputs from channel " << channel);
                    std::unique_ptr<ChannelSplitInternal> k;
                    if (wide)
                        k = std::make_unique<ChannelSplitInternalTyped<uint16_t>>(model);
                    else
                        k = std::make_unique<ChannelSplitInternalTyped<uint8_t>>(model);
                    k->set_channel(channel);
                    k->set_n_outputs(outputs);
                    auto in = varied_map(wide ? bgra16 : bgra8, 4);
                    // The parentheses choose the count-and-value constructor, giving one map type
                    // per output: three outputs at 16 bits make {grey16, grey16, grey16}.
                    expect_claimed_pieces_as_one_call(*k, {in.get()}, {},
                                                      std::vector<int>(static_cast<size_t>(outputs),
                                                                       wide ? grey16 : grey8));
                }
}

TEST(ChannelKernelsCutTest, MergeClaimedPiecesGiveThePixelsOfOneCall)
{
    for (int model = 0; model < ChannelModel::count; ++model)
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(testing::Message() << "model " << model << ", " << (wide ? 16 : 8) << " bits");
            std::unique_ptr<ChannelMergeInternal> k;
            if (wide)
                k = std::make_unique<ChannelMergeInternalTyped<uint16_t>>(model);
            else
                k = std::make_unique<ChannelMergeInternalTyped<uint8_t>>(model);
            const int grey = wide ? grey16 : grey8;
            // The three calls are alike, so b and c are rearranged below; with equal channels a
            // kernel that mixed up its inputs could still pass.
            auto a = varied_map(grey, 1);
            auto b = varied_map(grey, 1);
            auto c = varied_map(grey, 1);
            // Three channels unlike one another.
            for (int y = 0; y < b->inq_height(); ++y) {
                // Reverses bytes, not pixels, so at 16 bits the two halves of each sample change
                // places too. That does no harm, as any bytes make a valid sample.
                std::reverse(b->inq_row(y), b->inq_row(y) + b->inq_width() * b->inq_bytes_per_pixel());
                // Exchanges the first eight bytes of a row with the next eight, that is eight
                // pixels at 8 bits and four at 16, so rows need at least 16 bytes.
                std::swap_ranges(c->inq_row(y), c->inq_row(y) + 8, c->inq_row(y) + 16);
            }
            expect_claimed_pieces_as_one_call(*k, {a.get(), b.get(), c.get()}, {}, wide ? bgra16 : bgra8);
        }
}
