// The smart blur cuts its own bands (free threads claim them) and makes its
// first pass once for all of them, or, where few rows would be made again
// (a tall region, a small step), one call a band: run as the framework runs
// it, over the whole picture and over a region inside it, and over a tall
// narrow picture, it gives the pixels of one call over the region, for one
// pass and for two (where the second pass reaches into the first pass's
// rows above and below each band), at both depths, colour and grey, both
// methods, with and without the Area.
#include "operations/blur/SmartBlurOp.h"
#include "tests/operations/core/support/ClaimedRunTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using kernel_run_test::varied_map;

namespace {

// Runs kernel through a job area as run_kernel does (one band: the kernel
// is not multithreaded) over region of inputs (all local, of one size) and
// compares the result with one call of apply_to_region over the region.
void expect_run_as_one_call(SmartBlurInternal& kernel, const std::vector<ZGeneralPixelMap*>& inputs,
                            const ZIntRect& region, int out_type)
{
    ASSERT_FALSE(kernel.is_multithreaded());
    const int n = static_cast<int>(inputs.size());
    const int w = region.inq_width();
    const int h = region.inq_height();

    ZGeneralPixelMap one(w, h, out_type);
    one.clear();
    std::vector<ZIntRect> rects(inputs.size(), region);
    ZGeneralPixelMap* one_out = &one;
    kernel.apply_to_region(const_cast<ZGeneralPixelMap* const*>(inputs.data()), rects.data(), &one_out,
                           ZIntPoint(0, 0), ZIntPoint(0, 0), 0);

    std::vector<std::unique_ptr<PixelMapContainer>> containers;
    PMOJobArea job(n, 1, 0, KIM_ALL_LOCAL, nullptr);
    for (int i = 0; i < n; ++i) {
        containers.push_back(std::make_unique<PixelMapContainer>(inputs[static_cast<size_t>(i)], false));
        job.input_containers[i] = containers.back().get();
        job.covered[i] = ZIntRect(0, 0, inputs[0]->inq_width(), inputs[0]->inq_height());
    }
    PixelMapContainer out(w, h, out_type);
    out.lock()->clear();
    out.unlock();
    job.output_containers[0] = &out;
    job.missing[0] = region;
    job.output_area = region;
    std::vector<std::unique_ptr<PMOThread>> threads;
    PMOThread* pool[8];
    for (PMOThread*& t : pool) {
        threads.push_back(std::make_unique<PMOThread>());
        t = threads.back().get();
    }
    ASSERT_TRUE(job.cut_into_bands(1));
    ASSERT_EQ(job.run(&kernel, pool, 8), PMOJobArea::Outcome::done);

    const ZGeneralPixelMap* run = out.lock();
    const size_t bytes = static_cast<size_t>(w) * one.inq_bytes_per_pixel();
    int differing = -1;
    for (int y = 0; y < h && differing < 0; ++y)
        if (std::memcmp(run->inq_row(y), one.inq_row(y), bytes) != 0)
            differing = y;
    out.unlock();
    EXPECT_EQ(differing, -1) << "row " << differing << " differs";
}

} // namespace

TEST(SmartBlurCutTest, OwnBandsGiveThePixelsOfOneCall)
{
    struct Case {
        int width, height;
        ZIntRect region;
    };
    // The tall one's bands (32 at most) each make their own first pass at
    // the small steps (2 s a band below an eighth of its rows).
    const Case cases[] = {{150, 130, ZIntRect(0, 0, 150, 130)},
                          {150, 130, ZIntRect(12, 17, 141, 119)},
                          {24, 2100, ZIntRect(0, 0, 24, 2100)}};
    for (const bool wide : {false, true})
        for (const bool grey : {false, true})
            for (const int method : {0, 1})
                for (const bool area : {false, true})
                    for (const float radius : {2.5f, 9.0f, 21.0f, 40.0f})
                        for (const Case& c : cases) {
                            const ZIntRect& region = c.region;
                            SCOPED_TRACE(testing::Message()
                                         << (wide ? 16 : 8) << " bits" << (grey ? ", grey" : ", colour") << ", method "
                                         << method << (area ? ", area" : "") << ", radius " << radius
                                         << ", " << c.width << " x " << c.height
                                         << (region.x0 > 0 ? ", inner region" : ", whole picture"));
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
                            auto in = varied_map(type, grey ? 1 : 4, c.width, c.height);
                            auto mask = varied_map(wide ? grey16 : grey8, 1, c.width, c.height);
                            std::vector<ZGeneralPixelMap*> inputs = {in.get()};
                            if (area)
                                inputs.push_back(mask.get());
                            expect_run_as_one_call(*k, inputs, region, type);
                        }
}
