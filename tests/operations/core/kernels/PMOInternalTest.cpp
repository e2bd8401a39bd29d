// The kernel base and the helper that builds a kind's kernel for the channel
// depth of its input.
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <type_traits>

namespace {

// Raised by the SampleInternal constructor and lowered by its destructor, so a kernel that is not
// fully destroyed leaves it above 0.
int live_kernels = 0;

class SampleInternal : public PMOInternal {
public:
    explicit SampleInternal(int n) : n_colour_channels(n) { ++live_kernels; }
    ~SampleInternal() override { --live_kernels; }
    // Lets the test ask for the depth without naming the channel type the helper chose.
    virtual int inq_bits() const = 0;
    int n_colour_channels;
};

template <class T>
class SampleInternalTyped : public SampleInternal {
public:
    explicit SampleInternalTyped(int n) : SampleInternal(n) {}
    int inq_bits() const override { return PMOChannelTraits<T>::bits; }
};

} // namespace

TEST(PMOInternalTest, DefaultsRunThreadedAndComputeNothing)
{
    PMOInternal kernel;
    EXPECT_TRUE(kernel.is_multithreaded());
    ZIntRect rects[1] = {ZIntRect(0, 0, 4, 4)};
    EXPECT_TRUE(kernel.apply_to_region_unthreaded(nullptr, rects, nullptr, ZIntPoint(), ZIntPoint()));
    // The band takes the size of the first rectangle and starts at the given output position: 4 x
    // 4 at (10, 20) ends at (14, 24).
    EXPECT_EQ(PMOInternal::inq_output_band(rects, ZIntPoint(10, 20)), ZIntRect(10, 20, 14, 24));
}

// Depth code 0 builds the 8-bit kernel, 1 the 16-bit one, anything else none;
// the kernel is deleted through the base class.
TEST(PMOInternalTest, CreateTypedKernelFollowsTheDepthCode)
{
    struct Case {
        int depth;
        int bits;
    };
    // Here 0 bits marks a depth code for which no kernel may be built.
    for (const Case c : {Case{0, 8}, Case{1, 16}, Case{2, 0}, Case{-1, 0}}) {
        std::unique_ptr<PMOInternal> kernel(create_typed_kernel<SampleInternal, SampleInternalTyped>(c.depth, 3));
        if (c.bits == 0) {
            EXPECT_EQ(kernel, nullptr) << c.depth;
            continue;
        }
        auto* sample = dynamic_cast<SampleInternal*>(kernel.get());
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->inq_bits(), c.bits);
        // The argument after the depth code reaches the kernel's constructor unchanged.
        EXPECT_EQ(sample->n_colour_channels, 3);
        // Exactly one, because the kernel of the previous pass was deleted when its unique_ptr
        // left the loop body.
        EXPECT_EQ(live_kernels, 1);
    }
    EXPECT_EQ(live_kernels, 0);
    static_assert(PMOChannelTraits<uint16_t>::max_value == 65535, "16-bit full scale");
    // A uint32_t can sum 16,843,009 samples of 255 before it overflows.
    static_assert(std::is_same<PMOChannelTraits<uint8_t>::Accumulator, uint32_t>::value, "8-bit sums");
}
