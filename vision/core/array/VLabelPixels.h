#pragma once
// VLabelPixels: the pixels of every label of a label map, as linear
// indices in raster order, gathered in one pass (a counting sort), so that
// per-label work visits only its own pixels. Labels outside
// 0 .. no_labels - 1 are left out.

#include <cstddef>
#include <vector>

namespace TavikVisionLib {

class VArrayInt;

class VLabelPixels {
public:
    VLabelPixels(const VArrayInt& labels, int no_labels);

    int inq_size(int label) const { return first[size_t(label) + 1] - first[size_t(label)]; }
    const int* inq_begin(int label) const { return index.data() + first[size_t(label)]; }

private:
    std::vector<int> first;
    std::vector<int> index;
};

}  // namespace TavikVisionLib
