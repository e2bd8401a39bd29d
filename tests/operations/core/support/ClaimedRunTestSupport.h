// Checks that a kernel's pixels do not depend on where its bands are cut:
// the kernel run through the job area on eight threads claiming pieces must
// give the pixels of one call over the whole output.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/kernels/PMOThread.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kernel_run_test {

// A 67 x 45 picture of the type with `channels` samples a pixel, running
// through each channel's whole range (a one-channel one serves as a mask).
inline std::unique_ptr<ZGeneralPixelMap> varied_map(int type, int channels, int w = 67, int h = 45)
{
    const bool wide = type == bgra16 || type == grey16;
    const int top = wide ? 65535 : 255;
    auto map = std::make_unique<ZGeneralPixelMap>(w, h, type);
    for (int y = 0; y < map->inq_height(); ++y)
        for (int x = 0; x < map->inq_width(); ++x)
            for (int c = 0; c < channels; ++c) {
                const int v = (x * 97 + y * 61 + c * 89 + x * y * 7) % (top + 1);
                if (wide)
                    reinterpret_cast<uint16_t*>(map->inq_row(y))[x * channels + c] = static_cast<uint16_t>(v);
                else
                    map->inq_row(y)[x * channels + c] = static_cast<uint8_t>(v);
            }
    return map;
}

// inputs[0] is local and sets the output's size; an input flagged in whole
// is read as a whole (any size), the others are local (input 0's size). A
// null input stays null in both runs. One output of each type in out_types,
// all of input 0's size.
inline void expect_claimed_pieces_as_one_call(PMOInternal& kernel, const std::vector<ZGeneralPixelMap*>& inputs,
                                              const std::vector<bool>& whole, const std::vector<int>& out_types)
{
    ASSERT_TRUE(kernel.is_cut_independent());
    const int n = static_cast<int>(inputs.size());
    const int n_out = static_cast<int>(out_types.size());
    const int w = inputs[0]->inq_width();
    const int h = inputs[0]->inq_height();

    std::vector<ZIntRect> rects;
    for (ZGeneralPixelMap* m : inputs)
        rects.push_back(m ? ZIntRect(0, 0, m->inq_width(), m->inq_height()) : ZIntRect(0, 0, w, h));
    std::vector<std::unique_ptr<ZGeneralPixelMap>> one_call;
    std::vector<ZGeneralPixelMap*> one_call_out;
    for (const int type : out_types) {
        one_call.push_back(std::make_unique<ZGeneralPixelMap>(w, h, type));
        one_call.back()->clear();
        one_call_out.push_back(one_call.back().get());
    }
    kernel.apply_to_region(const_cast<ZGeneralPixelMap* const*>(inputs.data()), rects.data(), one_call_out.data(),
                           ZIntPoint(0, 0), ZIntPoint(0, 0), 0);

    std::vector<std::unique_ptr<PixelMapContainer>> containers;
    std::unique_ptr<bool[]> whole_flags(new bool[static_cast<size_t>(n)]);
    PMOJobArea job(n, n_out, 0, KIM_SOME_WHOLE, whole_flags.get());
    for (int i = 0; i < n; ++i) {
        whole_flags[static_cast<size_t>(i)] = i < static_cast<int>(whole.size()) && whole[static_cast<size_t>(i)];
        if (!inputs[static_cast<size_t>(i)])
            continue;
        containers.push_back(std::make_unique<PixelMapContainer>(inputs[static_cast<size_t>(i)], false));
        job.input_containers[i] = containers.back().get();
        job.covered[i] = rects[static_cast<size_t>(i)];
    }
    std::vector<std::unique_ptr<PixelMapContainer>> outs;
    for (int k = 0; k < n_out; ++k) {
        // Cleared as the one call's maps: a kernel may leave a channel as
        // it finds it.
        outs.push_back(std::make_unique<PixelMapContainer>(w, h, out_types[static_cast<size_t>(k)]));
        outs.back()->lock()->clear();
        outs.back()->unlock();
        job.output_containers[k] = outs.back().get();
    }
    job.missing[0] = ZIntRect(0, 0, w, h);
    job.output_area = ZIntRect(0, 0, w, h);
    std::vector<std::unique_ptr<PMOThread>> threads;
    PMOThread* pool[8];
    for (PMOThread*& t : pool) {
        threads.push_back(std::make_unique<PMOThread>());
        t = threads.back().get();
    }
    ASSERT_TRUE(job.cut_into_bands(8));
    ASSERT_EQ(job.run(&kernel, pool, 8), PMOJobArea::Outcome::done);

    for (int k = 0; k < n_out; ++k) {
        const ZGeneralPixelMap* claimed = outs[static_cast<size_t>(k)]->lock();
        const ZGeneralPixelMap& one = *one_call[static_cast<size_t>(k)];
        const size_t bytes = static_cast<size_t>(w) * one.inq_bytes_per_pixel();
        for (int y = 0; y < h; ++y)
            if (std::memcmp(claimed->inq_row(y), one.inq_row(y), bytes) != 0) {
                outs[static_cast<size_t>(k)]->unlock();
                FAIL() << "output " << k << ", row " << y << " differs";
            }
        outs[static_cast<size_t>(k)]->unlock();
    }
}

inline void expect_claimed_pieces_as_one_call(PMOInternal& kernel, const std::vector<ZGeneralPixelMap*>& inputs,
                                              const std::vector<bool>& whole, int out_type)
{
    expect_claimed_pieces_as_one_call(kernel, inputs, whole, std::vector<int>{out_type});
}

} // namespace kernel_run_test
