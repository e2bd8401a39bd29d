#include "foundation/system/ZProgressTracker.h"
#include "foundation/system/ZProgressTrackerStepper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

struct Report
{
    bool closing;
    double value;
};

class RecordingListener : public ZProgressTracker::IProgressListener
{
public:
    void on_progress(double f) override { reports.push_back({false, f}); }
    void on_progress_closing(double f) override { reports.push_back({true, f}); }

    std::vector<Report> reports;
};

void expect_reports(const std::vector<Report>& got, const std::vector<Report>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].closing, want[i].closing) << "report " << i;
        EXPECT_DOUBLE_EQ(got[i].value, want[i].value) << "report " << i;
    }
}

} // namespace

TEST(ZProgressTrackerTest, StepperReportsEachStepStartAndOneWhenOutermostCloses)
{
    RecordingListener l;
    {
        ZProgressTrackerStepper s(4, &l);
        for (int k = 0; k < 4; ++k)
            s.step();
        EXPECT_EQ(s.inq_done(), 4);
        s.step(); // beyond the last step: nothing
        EXPECT_EQ(s.inq_done(), 4);
    }
    expect_reports(l.reports, {{false, 0.0}, {false, 0.25}, {false, 0.5}, {false, 0.75}, {true, 1.0}});
    EXPECT_EQ(ZProgressTracker::inq_current(), nullptr);
}

TEST(ZProgressTrackerTest, NestedStepperIsMappedIntoTheOuterStep)
{
    RecordingListener l;
    {
        ZProgressTrackerStepper outer(4, &l);
        outer.step();
        outer.step(); // outer step 2 runs from 0.25 to 0.5
        {
            ZProgressTrackerStepper inner(2);
            EXPECT_EQ(inner.inq_parent(), &outer);
            EXPECT_EQ(ZProgressTracker::inq_current(), &inner);
            inner.step();
            inner.step(); // 0.5 on the inner scale
        }
        EXPECT_EQ(ZProgressTracker::inq_current(), &outer);
        outer.step();
    }
    // The outer stepper is destroyed during its third step: it finishes from
    // 0.75, then reports 1 as the outermost tracker.
    expect_reports(l.reports,
                   {{false, 0.0}, {false, 0.25}, {false, 0.375}, {false, 0.5}, {true, 0.75}, {true, 1.0}});
}

TEST(ZProgressTrackerTest, ClosingReportOnlyWhenEndIsNotOneOrWhenOutermost)
{
    struct Case
    {
        double end;              // end of the inner tracker when it is destroyed
        std::vector<Report> own; // what the inner tracker's listener hears
    };
    const Case cases[] = {
        {1.0, {{false, 0.0}}},                // already finished: silent
        {0.5, {{false, 0.0}, {true, 0.5}}},   // finishes from 0.5
        {1.5, {{false, 0.0}, {true, 1.0}}},   // the old end is capped at 1
        {0.0, {{false, 0.0}, {true, 0.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        RecordingListener outer_l, inner_l;
        {
            ZProgressTracker outer(1.0, &outer_l);
            { ZProgressTracker inner(c.end, &inner_l); }
            // The outer tracker hears the inner one's closing report mapped
            // onto its own step (0 to 1, so unchanged).
            std::vector<Report> want_outer = {{false, 0.0}};
            for (size_t i = 1; i < c.own.size(); ++i)
                want_outer.push_back(c.own[i]);
            expect_reports(outer_l.reports, want_outer);
            expect_reports(inner_l.reports, c.own);
        }
        // As the outermost tracker with end 1 it only reports the final 1.
        ASSERT_FALSE(outer_l.reports.empty());
        EXPECT_TRUE(outer_l.reports.back().closing);
        EXPECT_DOUBLE_EQ(outer_l.reports.back().value, 1.0);
    }
}

TEST(ZProgressTrackerTest, SetProgressReportsWhereTheFinishedWorkReaches)
{
    RecordingListener l;
    {
        ZProgressTracker t(0.5, &l);
        t.set_progress(0.3); // below the old end: the value itself
        EXPECT_DOUBLE_EQ(t.inq_start(), 0.5);
        EXPECT_DOUBLE_EQ(t.inq_end(), 0.3);
        t.set_progress(0.6); // above the old end: the old end
        t.report(0.5);       // half way through 0.3 .. 0.6
        t.set_progress_closing(0.8);
        EXPECT_DOUBLE_EQ(t.map_fraction(0.5), 0.7);
        t.finish();
        EXPECT_DOUBLE_EQ(t.inq_end(), 1.0);
    }
    expect_reports(l.reports, {{false, 0.0},
                               {false, 0.3},
                               {false, 0.3},
                               {false, 0.45},
                               {true, 0.6},
                               {true, 0.8},
                               {true, 1.0}}); // outermost, end already 1: only the final report
}

TEST(ZProgressTrackerTest, ClosingReportsTravelUpAsClosing)
{
    RecordingListener l;
    {
        ZProgressTracker outer(0.2, &l);
        outer.set_progress(0.6); // outer step 0.2 .. 0.6
        {
            ZProgressTracker inner(0.5);
            inner.report_closing(0.5); // 0.25 on the inner scale -> 0.3
        }                              // inner finishes from 0.5 -> 0.4
    }
    expect_reports(l.reports, {{false, 0.0},
                               {false, 0.2},
                               {true, 0.3},
                               {true, 0.4},
                               {true, 0.6},   // the outer one finishes from 0.6
                               {true, 1.0}}); // and, being outermost, reports 1
}

TEST(ZProgressTrackerTest, NextTrackerAfterOutermostHasNoParent)
{
    {
        ZProgressTracker a(1.0);
        EXPECT_EQ(a.inq_parent(), nullptr);
        ZProgressTracker b(1.0);
        EXPECT_EQ(b.inq_parent(), &a);
    }
    EXPECT_EQ(ZProgressTracker::inq_current(), nullptr);
    ZProgressTracker c(1.0);
    EXPECT_EQ(c.inq_parent(), nullptr);
}

TEST(ZProgressTrackerTest, TrackersOfAnotherThreadNeverMeet)
{
    RecordingListener main_l, thread_l;
    ZProgressTracker main_tracker(1.0, &main_l);
    ZProgressTracker* seen_parent = &main_tracker;
    std::thread worker([&] {
        ZProgressTrackerStepper s(2, &thread_l);
        seen_parent = s.inq_parent();
        s.step();
        s.step();
    });
    worker.join();
    EXPECT_EQ(seen_parent, nullptr);
    expect_reports(main_l.reports, {{false, 0.0}});
    expect_reports(thread_l.reports, {{false, 0.0}, {false, 0.5}, {true, 1.0}});
    EXPECT_EQ(ZProgressTracker::inq_current(), &main_tracker);
}

TEST(ZProgressTrackerTest, OutOfOrderDestructionLeavesNoDanglingParent)
{
    RecordingListener l;
    ZProgressTracker root(1.0, &l);
    auto* a = new ZProgressTracker(0.5);
    auto* b = new ZProgressTracker(0.5);
    delete a; // out of order: b must stay the innermost tracker, under root
    EXPECT_EQ(ZProgressTracker::inq_current(), b);
    EXPECT_EQ(b->inq_parent(), &root);
    {
        ZProgressTracker c(1.0);
        EXPECT_EQ(c.inq_parent(), b);
        c.report(0.5); // 0.25 through b, straight into root
    }
    delete b;
    EXPECT_EQ(ZProgressTracker::inq_current(), &root);
    expect_reports(l.reports, {{false, 0.0}, {true, 0.5}, {false, 0.25}, {true, 0.5}});
}

TEST(ZProgressTrackerTest, StepperWithoutStepsKeepsNestedReportsFinite)
{
    for (int n : {0, -3}) {
        SCOPED_TRACE(n);
        RecordingListener l;
        {
            ZProgressTrackerStepper s(n, &l);
            s.step(); // no steps to begin
            EXPECT_EQ(s.inq_done(), 0);
            ZProgressTracker inner(0.5);
            inner.report(0.5);
        }
        for (const Report& r : l.reports)
            EXPECT_TRUE(std::isfinite(r.value));
        expect_reports(l.reports, {{false, 0.0}, {false, 0.25}, {true, 0.5}, {true, 1.0}});
    }
}
