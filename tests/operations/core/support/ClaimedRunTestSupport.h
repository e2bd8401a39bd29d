// Checks that a kernel's pixels do not depend on where its bands are cut:
// the kernel run through the job area on eight threads claiming pieces must
// give the pixels of one call over the whole output.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/kernels/PMOThread.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace kernel_run_test {

// inputs[0] is local and sets the output's size; an input flagged in whole
// is read as a whole (any size), the others are local (input 0's size). A
// null input stays null in both runs.
inline void expect_claimed_pieces_as_one_call(PMOInternal& kernel, const std::vector<ZGeneralPixelMap*>& inputs,
                                              const std::vector<bool>& whole, int out_type)
{
    ASSERT_TRUE(kernel.is_cut_independent());
    const int n = static_cast<int>(inputs.size());
    const int w = inputs[0]->inq_width();
    const int h = inputs[0]->inq_height();

    std::vector<ZIntRect> rects;
    for (ZGeneralPixelMap* m : inputs)
        rects.push_back(m ? ZIntRect(0, 0, m->inq_width(), m->inq_height()) : ZIntRect(0, 0, w, h));
    ZGeneralPixelMap one_call(w, h, out_type);
    ZGeneralPixelMap* one_call_out[1] = {&one_call};
    kernel.apply_to_region(const_cast<ZGeneralPixelMap* const*>(inputs.data()), rects.data(), one_call_out,
                           ZIntPoint(0, 0), ZIntPoint(0, 0), 0);

    std::vector<std::unique_ptr<PixelMapContainer>> containers;
    std::unique_ptr<bool[]> whole_flags(new bool[static_cast<size_t>(n)]);
    PMOJobArea job(n, 1, 0, KIM_SOME_WHOLE, whole_flags.get());
    for (int i = 0; i < n; ++i) {
        whole_flags[static_cast<size_t>(i)] = i < static_cast<int>(whole.size()) && whole[static_cast<size_t>(i)];
        if (!inputs[static_cast<size_t>(i)])
            continue;
        containers.push_back(std::make_unique<PixelMapContainer>(inputs[static_cast<size_t>(i)], false));
        job.input_containers[i] = containers.back().get();
        job.covered[i] = rects[static_cast<size_t>(i)];
    }
    PixelMapContainer out(w, h, out_type);
    job.output_containers[0] = &out;
    job.output_area = ZIntRect(0, 0, w, h);
    job.missing[0] = ZIntRect(0, 0, w, h);
    std::vector<std::unique_ptr<PMOThread>> threads;
    PMOThread* pool[8];
    for (PMOThread*& t : pool) {
        threads.push_back(std::make_unique<PMOThread>());
        t = threads.back().get();
    }
    ASSERT_TRUE(job.cut_into_bands(8));
    ASSERT_EQ(job.run(&kernel, pool, 8), PMOJobArea::Outcome::done);

    const ZGeneralPixelMap* claimed = out.lock();
    const size_t bytes = static_cast<size_t>(w) * one_call.inq_bytes_per_pixel();
    for (int y = 0; y < h; ++y)
        if (std::memcmp(claimed->inq_row(y), one_call.inq_row(y), bytes) != 0) {
            out.unlock();
            FAIL() << "row " << y << " differs";
        }
    out.unlock();
}

} // namespace kernel_run_test
