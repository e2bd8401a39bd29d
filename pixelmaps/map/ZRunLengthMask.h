// ZRunLengthMask: a selection over a one-dimensional sequence of positions,
// coded as alternating run lengths: element 0 counts outside positions,
// element 1 inside ones, element 2 outside again, and so on. The user of a
// mask decides what a position is; over a map or rectangle W pixels wide,
// position p is the pixel in row p div W, column p mod W. The coverage of a
// mask is the sum of its runs.
//
// Runs are 0 .. 32767. Element 0 is 0 when the mask starts inside; a stretch
// of one kind longer than 32767 is split into runs of at most 32767 joined by
// zero runs of the other kind (40000 outside positions are 32767, 0, 7233).
// Zero runs never change a position's kind; compact removes those that are
// not needed.
//
// The pixel maps build masks from rectangles, intersect them with a caller's
// mask and walk the inside runs to copy only the selected pixels; numeric
// code spreads values kept only for the inside positions (a packed vector,
// the rows of a ZShortMatrixMN) back into full-length vectors.
//
// The storage, copying, resizing, insertion and binary form are those of
// ZShortVector. Sums over runs are taken in 64 bits; a mask read from a
// stream is checked to hold only valid runs and at most INT_MAX positions.
#pragma once

#include "foundation/math/ZShortVector.h"

#include <cstddef>
#include <cstdint>

class ZIntArray;
class ZRStream;
class ZShortMatrixMN;

class ZRunLengthMask : public ZShortVector {
public:
    static constexpr int max_run = 32767;

    ZRunLengthMask() noexcept = default;
    ZRunLengthMask(const ZRunLengthMask& m) = default;
    ZRunLengthMask(ZRunLengthMask&& m) noexcept = default;
    // A mask with the given runs, taken as they are.
    explicit ZRunLengthMask(const ZShortVector& runs) : ZShortVector(runs) {}
    ~ZRunLengthMask() = default;

    // Returns at once when assigned to itself.
    ZRunLengthMask& operator=(const ZRunLengthMask& m);
    ZRunLengthMask& operator=(ZRunLengthMask&& m) noexcept = default;
    // The runs of any vector.
    ZRunLengthMask& operator=(const ZShortVector& runs);

    // n positions, all inside: pairs (0, up to 32767); n <= 0 gives an empty
    // mask. Always true.
    bool set_all_inside(int n);
    // n positions, all outside, compacted (32767, 0, 32767, 0, ..., rest);
    // n <= 0 gives an empty mask. Always true.
    bool set_all_outside(int n);
    // One position per label, inside where the label equals the key. Not
    // compacted.
    static ZRunLengthMask from_labels(const ZShortVector& labels, int16_t key);

    // Whether the position is inside. A negative position is outside; one at
    // or beyond the coverage is a reported program error and outside.
    bool is_inside(int position) const;
    // Sums of the inside runs, the outside runs and all runs (the coverage).
    int inq_n_inside() const;
    int inq_n_outside() const;
    int inq_length() const;
    // Every run within 0 .. 32767 and a coverage that fits an int.
    bool is_well_formed() const;

    // Removes zero runs by merging their neighbours, except at index 0, at
    // the last index, and between two runs whose sum would exceed 32767.
    void compact();
    // Makes one position inside; changes at most two elements' worth of
    // runs and does not compact. A position beyond the coverage changes
    // nothing.
    void set_inside(int position);
    // Swaps inside and outside for every position.
    void invert();

    // Positions inside both masks, over the positions both cover. With
    // compact_to_other, the result has one position per inside position of
    // other (in order), inside where this mask is inside: this mask
    // restricted to, and packed along, other.
    ZRunLengthMask combine(const ZRunLengthMask& other, bool compact_to_other) const;
    // This mask's positions, inside where this mask is inside and `inner` is
    // inside at the same rank among this mask's inside positions. `inner`
    // should cover inq_n_inside() positions; inside positions past its end
    // are dropped from the result.
    ZRunLengthMask expand(const ZRunLengthMask& inner) const;
    // Positions inside either mask, over this mask's coverage. Positions of
    // this mask beyond other's coverage count as outside there (reported once
    // as a program error).
    ZRunLengthMask united(const ZRunLengthMask& other) const;

    // Spreading packed values: k values per position, so an inside position
    // stands for k consecutive elements of dst; src holds one value (one
    // matrix row) per inside element, in order. Outside elements of dst are
    // not touched. When src or dst is too short for the mask, the call is a
    // reported program error and changes nothing.
    // dst element += src element (16-bit wrap-around).
    void unpack_add(const ZShortVector& src, int k, ZShortVector& dst) const;
    // dst element = src element.
    void unpack(const ZIntArray& src, int k, ZIntArray& dst) const;
    // dst element += (row e of m . v) >> 12 for the e-th inside element, the
    // dot product summed in 32 bits (wrapping) and shifted arithmetically.
    // The exponent must be 12 (else a program error with an empty message).
    void unpack_add_products(const ZShortMatrixMN& m, const ZShortVector& v, int exponent, int k,
                             ZShortVector& dst) const;

    // The binary form of ZShortVector. False, with the mask unchanged, when
    // the stream cannot deliver the runs or they are not a well-formed mask.
    bool read(ZRStream& stream);

private:
    // Sums of the runs at even indices, odd indices, in 64 bits.
    void inq_sums(int64_t& outside, int64_t& inside) const;
    void take_runs(const int16_t* runs, size_t n);
};
