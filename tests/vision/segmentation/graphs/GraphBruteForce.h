#pragma once
// Exhaustive references for the graph solvers' tests: every labelling of a
// few variables enumerated, odometer style (variable 0 changes fastest).

#include <functional>
#include <vector>

namespace graph_brute_force {

// Calls visit with every assignment of variables with the given numbers of
// states.
inline void for_each_labelling(const std::vector<int>& n_states,
                               const std::function<void(const std::vector<int>&)>& visit)
{
    std::vector<int> x(n_states.size(), 0);
    for (int s : n_states)
        if (s <= 0)
            return;
    while (true) {
        visit(x);
        size_t k = 0;
        while (k < x.size() && ++x[k] == n_states[k])
            x[k++] = 0;
        if (k == x.size())
            return;
    }
}

// The least cost over all labellings of n two-label variables.
inline double least_binary_cost(int n, const std::function<double(const std::vector<int>&)>& cost)
{
    double best = 1e300;
    for_each_labelling(std::vector<int>(size_t(n), 2),
                       [&](const std::vector<int>& x) { best = std::min(best, cost(x)); });
    return best;
}

}  // namespace graph_brute_force
