// VArray shape predicates and element queries.
#include "vision/core/array/VArray.h"

#include <algorithm>

namespace TavikVisionLib {

bool VArray::inq_is_equal(const VArray& other) const
{
    if (count != other.count || !inq_same_size(other))
        return false;
    return std::equal(data, data + count, other.data);
}

bool VArray::inq_is_square() const
{
    return (count == 0 || inq_no_dims() <= 2) && sizes[1] == sizes[0];
}

}  // namespace TavikVisionLib
