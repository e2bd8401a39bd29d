// VLabelPixels: pixel lists of a label map by label.
#include "vision/core/array/VLabelPixels.h"

#include "vision/core/array/VArrayInt.h"

namespace TavikVisionLib {

// Groups pixel positions by label with a counting sort: index[first[k]] up to index[first[k + 1] -
// 1] are label k's pixels, ascending, and labels outside 0 to n - 1 are skipped.
VLabelPixels::VLabelPixels(const VArrayInt& labels, int no_labels)
{
    const int* l = labels.inq_data_ptr();
    const int count = labels.inq_no_elements();
    const int n = no_labels > 0 ? no_labels : 0;
    first.assign(size_t(n) + 1, 0);
    for (int i = 0; i < count; ++i)
        if (l[i] >= 0 && l[i] < n)
            ++first[size_t(l[i]) + 1];
    for (int k = 1; k <= n; ++k)
        first[size_t(k)] += first[size_t(k) - 1];
    index.resize(size_t(first[size_t(n)]));
    // Labels 1, 0, 1 give first = 0, 1, 3 and index = 1, 0, 2.
    std::vector<int> next(first.begin(), first.end() - 1);
    for (int i = 0; i < count; ++i)
        if (l[i] >= 0 && l[i] < n)
            index[size_t(next[size_t(l[i])]++)] = i;
}

}  // namespace TavikVisionLib
