// VStringVector: checked access, selections and joins.
#include "vision/core/text/VStringVector.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

// The braces pick the initializer-list constructor of the base, so each argument becomes one
// element.
VStringVector::VStringVector(const VString& s1) : std::vector<VString>{s1} {}
VStringVector::VStringVector(const VString& s1, const VString& s2) : std::vector<VString>{s1, s2} {}
VStringVector::VStringVector(const VString& s1, const VString& s2, const VString& s3)
    : std::vector<VString>{s1, s2, s3}
{
}
VStringVector::VStringVector(const VString& s1, const VString& s2, const VString& s3, const VString& s4)
    : std::vector<VString>{s1, s2, s3, s4}
{
}
VStringVector::VStringVector(const VString& s1, const VString& s2, const VString& s3, const VString& s4,
                             const VString& s5)
    : std::vector<VString>{s1, s2, s3, s4, s5}
{
}

VString VStringVector::inq(int i) const
{
    // Valid indices run from 0 to the count less one: with three elements, 2 is accepted and 3 is
    // refused.
    if (i < 0 || i >= inq_no_elements()) {
        VError("VStringVector::inq -- index is out of range \n ");
        // The same result comes back for a stored empty text, so a caller that must tell the two
        // apart has to test the index itself.
        return VString();
    }
    return (*this)[i];
}

VStringVector VStringVector::inq(int first, int last) const
{
    const int n = inq_no_elements();
    // No separate test for a negative last is needed, since last < first covers it once first is
    // at least 0. An empty vector refuses every range because first >= n then holds.
    if (first < 0 || first >= n || last >= n || last < first) {
        VError("VStringVector::inq -- indices not suitable\n");
        return VStringVector();
    }
    VStringVector out;
    // The end iterator is exclusive, hence the + 1: first 1 and last 3 copy elements 1, 2 and 3.
    out.assign(begin() + first, begin() + last + 1);
    return out;
}

VStringVector VStringVector::inq(const VArray& mask) const
{
    // The loop below uses mask positions as unchecked element indices, so the counts must agree
    // before it starts.
    if (mask.inq_count() != inq_no_elements()) {
        VError("VStringVector::inq -- mask array not the correct length\n");
        return VStringVector();
    }
    VStringVector out;
    // The order is kept: the mask 1, 0, 1 over a, b, c gives a, c. Negative mask values select
    // too.
    for (int i = 0; i < mask.inq_count(); ++i)
        if (mask.inq(i) != 0.0)
            out.push_back((*this)[i]);
    return out;
}

bool VStringVector::set(int i, const VString& text)
{
    // Only existing elements can be replaced; the vector never grows here, even for an index equal
    // to the count.
    if (i < 0 || i >= inq_no_elements()) {
        VError("VStringVector::set -- array out of range\n");
        return false;
    }
    (*this)[i] = text;
    return true;
}

int VStringVector::inq_index(const VString& text) const
{
    // Scans from the front with an exact, case-sensitive comparison, so among duplicates the
    // lowest index is returned.
    for (int i = 0; i < inq_no_elements(); ++i)
        if ((*this)[i] == text)
            return i;
    return -1;
}

bool VStringVector::operator==(const VStringVector& other) const
{
    // The sizes first: the other vector may be shorter.
    if (other.size() != size())
        return false;
    // The size test above keeps the unchecked other[i] within bounds.
    for (int i = 0; i < inq_no_elements(); ++i)
        if ((*this)[i] != other[i])
            return false;
    return true;
}

VStringVector VStringVector::operator+(const VStringVector& other) const
{
    VStringVector out(*this);
    out.insert(out.end(), other.begin(), other.end());
    return out;
}

VStringVector VStringVector::operator+(const VString& text) const
{
    VStringVector out(*this);
    out.push_back(text);
    return out;
}

VStringVector VStringVector::operator+=(const VStringVector& other)
{
    // A copy first, so that v += v appends the elements once.
    const VStringVector tail(other);
    insert(end(), tail.begin(), tail.end());
    return *this;
}

VStringVector VStringVector::operator+=(const VString& text)
{
    push_back(text);
    return *this;
}

void VStringVector::print() const
{
    // The text is joined with + and not passed for a "%s", because the formatting constructor
    // accepts only numbers and pointers. Element 0 holding cat prints as "0 cat".
    for (int i = 0; i < inq_no_elements(); ++i)
        VPrint(VString("%d ", i) + (*this)[i] + VString("\n"));
}

}  // namespace TavikVisionLib
