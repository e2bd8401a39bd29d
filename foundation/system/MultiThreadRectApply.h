// Runs a member function over row bands of a rectangle, the bands at the
// same time, and returns when every band is done.
//
// The forms differ only in the extra arguments handed to every band:
//   MultiThreadRectApply<T, &T::f>                       f(ZIntRect& band)
//   MultiThreadRectApplyParams<T, A1, A2, &T::f>          f(band, a1, a2)
//   MultiThreadRectApply4Params<T, A1..A4, &T::f>         f(band, a1 .. a4)
//   MultiThreadRectApply4ParamsWithID<T, A1..A4, &T::f>   f(band, a1 .. a4, index)
//   MultiThreadRectApply5Params<T, A1..A5, &T::f>         f(band, a1 .. a5)
// T may be const-qualified; f's result, if any, is ignored. A last template
// argument (Tag) only tells apart otherwise identical instantiations, each
// of which has a runner set of its own.
//
// The bands: n = min(worker count, rows, 16); band i covers rows
// r.y0 + i * H / n up to, not including, r.y0 + (i + 1) * H / n, all columns
// (10 rows in 4 bands: 0-2, 2-5, 5-7, 7-10). The with-index form passes i.
//
// The threads are the long-lived ones of a BandRunnerSet: either the one the
// caller passes, or the instantiation's own set, made on first use and kept
// for the rest of the run. A set takes one call at a time (it has a lock of
// its own), so two threads that share an instantiation take turns. Bands run
// on whichever of the set's threads (the caller's included) is free first.
//
// Usage:
//   using Apply = MultiThreadRectApply4Params<Comp, const Map*, Map*, int, int,
//                                             &Comp::reduce_band>;
//   Apply::apply(&comp, rect, src, dst, s, d);
#pragma once

#include "foundation/math/ZIntRect.h"
#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"

#include <algorithm>
#include <tuple>

template <class Object, auto Member, bool WithIndex, class Tag, class... P>
class BandApply {
public:
    using RunnerSet = BandRunnerSet;

    // Runs the member on every band of r on the given set.
    static void apply(Object* object, const ZIntRect& r, P... p, RunnerSet& set)
    {
        const int n = inq_band_count(r);
        if (n <= 0)
            return;
        struct Context {
            Object* object;
            const ZIntRect* r;
            int n;
            std::tuple<P...> args;
        } context{object, &r, n, std::tuple<P...>(p...)};
        set.run(n, n, [](void* c, int i) {
            Context& x = *static_cast<Context*>(c);
            ZIntRect band = BandRunnerSet::inq_band(*x.r, i, x.n);
            // Every band gets its own copies of the arguments, as if passed by
            // value to a thread of its own.
            std::tuple<P...> args = x.args;
            std::apply(
                [&](auto&... a) {
                    if constexpr (WithIndex)
                        (x.object->*Member)(band, a..., i);
                    else
                        (x.object->*Member)(band, a...);
                },
                args);
        }, &context);
    }

    // The same on the instantiation's own set.
    static void apply(Object* object, const ZIntRect& r, P... p) { apply(object, r, p..., own_set()); }

    static RunnerSet& own_set()
    {
        static RunnerSet set;
        return set;
    }

    // The number of bands apply makes of r: 0 for a rectangle without rows.
    static int inq_band_count(const ZIntRect& r)
    {
        const long long rows = static_cast<long long>(r.y1) - r.y0;
        if (rows <= 0)
            return 0;
        const long long cap = std::min(inq_worker_count(), BandRunnerSet::max_bands);
        return static_cast<int>(std::min(cap, rows));
    }

    // Band i of n of r (0 <= i < n).
    static ZIntRect inq_band(const ZIntRect& r, int i, int n) { return BandRunnerSet::inq_band(r, i, n); }
};

template <class Object, auto Member, class Tag = int>
class MultiThreadRectApply : public BandApply<Object, Member, false, Tag> {};

template <class Object, class A1, class A2, auto Member, class Tag = int>
class MultiThreadRectApplyParams : public BandApply<Object, Member, false, Tag, A1, A2> {};

template <class Object, class P1, class P2, class P3, class P4, auto Member, class Tag = int>
class MultiThreadRectApply4Params : public BandApply<Object, Member, false, Tag, P1, P2, P3, P4> {};

template <class Object, class P1, class P2, class P3, class P4, auto Member, class Tag = int>
class MultiThreadRectApply4ParamsWithID : public BandApply<Object, Member, true, Tag, P1, P2, P3, P4> {};

template <class Object, class P1, class P2, class P3, class P4, class P5, auto Member, class Tag = int>
class MultiThreadRectApply5Params : public BandApply<Object, Member, false, Tag, P1, P2, P3, P4, P5> {};
