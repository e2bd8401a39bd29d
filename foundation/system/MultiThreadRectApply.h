// Runs a member function over row bands of a rectangle, one band per thread,
// and returns when every band is done.
//
// The caller keeps the set of runner threads between calls, so a loop of small
// jobs does not create threads each time: the set is rebuilt only when the
// number of bands changes. One set must not be used by two calls at once.
//
// Usage:
//   using Apply = MultiThreadRectApply4Params<Comp, const Map*, Map*, int, int,
//                                             &Comp::reduce_band>;
//   static std::vector<Apply::Runner*> runners;  // the caller's set
//   Apply::apply(&comp, rect, src, dst, s, d, runners);
//   ...
//   Apply::delete_runners(runners);               // when the set is retired
#pragma once

#include "foundation/math/ZIntRect.h"
#include "foundation/system/ZProcessor.h"

#include <QThread>

#include <algorithm>
#include <vector>

// Object: the class whose member runs on each band (may be const-qualified).
// P1..P4: the extra parameters, passed to every band by value as given; each
// runner keeps a copy, so they must be default-constructible values.
// Member: a pointer to a member of Object callable as (ZIntRect&, P1, P2, P3,
// P4); its result, if any, is ignored. A private member can be named where the
// class itself spells the instantiation; the runner calls it through the pointer.
// Tag: only tells apart otherwise identical instantiations, each of which has
// its own Runner type.
template <class Object, class P1, class P2, class P3, class P4, auto Member, class Tag = int>
class MultiThreadRectApply4Params
{
public:
    class Runner : public QThread
    {
    public:
        Runner() = default;
        ~Runner() override { wait(); }

        void set_job(Object* o, const ZIntRect& b, P1 a1, P2 a2, P3 a3, P4 a4)
        {
            object = o;
            band = b;
            p1 = a1;
            p2 = a2;
            p3 = a3;
            p4 = a4;
        }

        const ZIntRect& inq_band() const { return band; }

    protected:
        void run() override { (object->*Member)(band, p1, p2, p3, p4); }

    private:
        Object* object = nullptr;
        ZIntRect band;
        P1 p1{};
        P2 p2{};
        P3 p3{};
        P4 p4{};
    };

    using RunnerSet = std::vector<Runner*>;

    // Splits the rows r.y0 .. r.y1 - 1 into n = min(worker count, rows) bands
    // of all columns, band i covering rows r.y0 + i * H / n up to, not
    // including, r.y0 + (i + 1) * H / n, and runs the member on each band on its
    // own runner. A rectangle without rows runs nothing and leaves the set as
    // it is. Exceptions are not caught: the member must not throw.
    static void apply(Object* object, const ZIntRect& r, P1 p1, P2 p2, P3 p3, P4 p4,
                      RunnerSet& runners)
    {
        const int n = inq_band_count(r);
        if (n <= 0)
            return;

        if (static_cast<int>(runners.size()) != n) {
            // Every runner of the old set finished with the call that used it.
            delete_runners(runners);
            runners.reserve(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                runners.push_back(new Runner);
        }

        for (int i = 0; i < n; ++i) {
            runners[static_cast<size_t>(i)]->set_job(object, inq_band(r, i, n), p1, p2, p3, p4);
            runners[static_cast<size_t>(i)]->start(QThread::InheritPriority);
        }
        for (Runner* runner : runners)
            runner->wait();
    }

    // The number of bands apply makes of r: 0 for a rectangle without rows.
    static int inq_band_count(const ZIntRect& r)
    {
        const long long rows = static_cast<long long>(r.y1) - r.y0;
        if (rows <= 0)
            return 0;
        return static_cast<int>(std::min<long long>(inq_worker_count(), rows));
    }

    // Band i of n of r (0 <= i < n).
    static ZIntRect inq_band(const ZIntRect& r, int i, int n)
    {
        // 64 bits: i * H overflows 32 bits for tall rectangles.
        const long long h = static_cast<long long>(r.y1) - r.y0;
        const int top = static_cast<int>(r.y0 + (i * h) / n);
        const int bottom = static_cast<int>(r.y0 + ((i + 1) * h) / n);
        return ZIntRect(r.x0, top, r.x1, bottom);
    }

    // Deletes every runner of a set (waiting for any still running) and
    // empties it.
    static void delete_runners(RunnerSet& runners)
    {
        for (Runner* runner : runners)
            delete runner;
        runners.clear();
    }
};
