/*
 * A run here does no real work: it raises a counter and returns it as the score, so the n-th run
 * of one object scores n and beats the runs before it. Configuring keeps the chosen options and
 * adds components of sizes 3 and 8, which release deletes later.
 */
#pragma once
// A pipeline for the pipeline tests, built of test components.
#include "vision/segmentation/pipelines/VPipelineBase.h"

#include "tests/vision/framework/components/TestComponent.h"

#include <memory>
#include <vector>

// A pipeline of test components whose run scores 1, 2, 3, ... and counts
// its calls; it owns every component in its list but itself.
class TestPipeline : public TavikVisionLib::VPipelineBase {
public:
    TestPipeline() { opt_control.set_search_log(false); }
    ~TestPipeline() override { release(); }

    bool needs_training() override { return training; }
    bool train() override
    {
        ++trained;
        return true;
    }
    TavikVisionLib::VPipelineResults run() override
    {
        ++runs;
        TavikVisionLib::VPipelineResults r{double(runs)};
        r.add_value(10.0 * runs, "run number");
        return r;
    }
    bool configure_interactively(const std::vector<TavikVisionLib::VString>& chosen) override
    {
        configured = chosen;
        for (int size : {3, 8}) {
            auto c = std::make_unique<TestComponent>();
            c->size = size;
            add_component(c.release());
        }
        return true;
    }
    void define_options() override
    {
        add_option_group("mode", {"fast", "exact"});
        add_option_group("size", {"small", "large"});
    }

    void set_results(const TavikVisionLib::VPipelineResults& r) { results = r; }
    void release()
    {
        // After a load the pipeline stands in its own list, so it is skipped; deleting it here
        // would destroy an object that is still in use.
        for (TavikVisionLib::VPipelineComponentBase* c : components)
            if (c != this)
                delete c;
        clear();
    }
    // A wrong index or type throws, through at and the reference cast, instead of reading a
    // foreign object.
    int size_of(size_t index) const { return dynamic_cast<const TestComponent&>(*components.at(index)).size; }

    std::vector<TavikVisionLib::VString> configured;
    bool training = true;
    int runs = 0;
    int trained = 0;
};

