#pragma once
// VStringVector: the library's list of texts. A standard vector of VString
// (contiguous, value semantics) with int indices and bounds-tested accessors
// that report a refused index through VError and answer a neutral result.

#include "vision/core/text/VString.h"

#include <vector>

namespace TavikVisionLib {

class VArray;

class VStringVector : public std::vector<VString> {
public:
    VStringVector() = default;
    VStringVector(const VStringVector&) = default;
    VStringVector(VStringVector&&) = default;
    explicit VStringVector(const std::vector<VString>& strings) : std::vector<VString>(strings) {}
    // The given texts in argument order.
    explicit VStringVector(const VString& s1);
    VStringVector(const VString& s1, const VString& s2);
    VStringVector(const VString& s1, const VString& s2, const VString& s3);
    VStringVector(const VString& s1, const VString& s2, const VString& s3, const VString& s4);
    VStringVector(const VString& s1, const VString& s2, const VString& s3, const VString& s4, const VString& s5);
    VStringVector& operator=(const VStringVector&) = default;
    VStringVector& operator=(VStringVector&&) = default;

    void add(const VString& text) { push_back(text); }
    int inq_no_elements() const { return int(size()); }
    // Unchecked.
    VString& operator[](int i) { return data()[i]; }
    const VString& operator[](int i) const { return data()[i]; }
    // Checked copies: an index outside the vector gives an empty text.
    VString inq(int i) const;
    VString operator()(int i) const { return inq(i); }
    // Elements first to last, both included; empty unless first <= last < count.
    VStringVector inq(int first, int last) const;
    // The elements whose mask value (by linear index) is not 0; the mask must
    // hold one value per element.
    VStringVector inq(const VArray& mask) const;
    bool set(int i, const VString& text);
    bool inq_contains(const VString& text) const { return inq_index(text) >= 0; }
    int inq_index(const VString& text) const;  // -1 when absent
    // Equal sizes and equal texts at every index.
    bool operator==(const VStringVector& other) const;
    bool operator!=(const VStringVector& other) const { return !(*this == other); }
    VStringVector operator+(const VStringVector& other) const;
    VStringVector operator+(const VString& text) const;
    VStringVector operator+=(const VStringVector& other);
    VStringVector operator+=(const VString& text);
    // One line per element: its index, a space and its text.
    void print() const;
};

}  // namespace TavikVisionLib
