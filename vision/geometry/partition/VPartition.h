#pragma once
// VPartition: the real line split into positive (inside) and negative
// (outside) stretches, a one-dimensional set. A sorted list of breakpoints
// switches the state: the state at x is the initial state inverted once for
// every breakpoint <= x, so every stretch is half-open, [b(i), b(i + 1)).
//
// Every editing operation keeps the number of breakpoints even, so the state
// after the last breakpoint is the initial state again: a partition is either
// bounded positive stretches on a negative line or bounded negative stretches
// on a positive one. The union relies on that.
//
// Stored forms, no version tag: the VFile record (the initial state as a
// 32-bit bool, then the breakpoints as a 32-bit count and doubles) and the
// stream record (one byte for the state, a big-endian 32-bit count, then the
// breakpoints as big-endian floats, so they lose their double precision).
#include <list>
#include <vector>

class ZRStream;
class ZWStream;

namespace TavikVisionLib {

class VArray;
class VFile;
class VImage;

// One interval [start, end) with start < end; the default is (0, 0).
class VPartitionSegment {
public:
    VPartitionSegment() = default;
    // start >= end: reported, and (0, 0).
    VPartitionSegment(double start, double end);
    // start >= end: reported, and the old values stay.
    void set(double start, double end);
    double inq_start() const { return start; }
    double inq_end() const { return end; }

private:
    double start = 0.0;
    double end = 0.0;
};

class VPartition {
public:
    explicit VPartition(bool initial_state = false) : initial_state(initial_state) {}
    // One unit interval [i, i + 1) per non-zero element i (linear order);
    // neighbouring elements merge into one stretch.
    explicit VPartition(const VArray& mask);

    void set_uniform(bool state);
    bool inq_initial_state() const { return initial_state; }
    const std::list<double>& inq_breakpoints() const { return breakpoints; }

    bool inq_value(double x) const;
    // The positive stretches clipped to [start, end], in increasing order.
    std::vector<VPartitionSegment> inq_positive_segments(double start, double end) const;
    std::vector<VPartitionSegment> inq_negative_segments(double start, double end) const;
    bool inq_has_segments(int start, int end) const;
    double inq_positive_length(double start, double end) const;
    // 100 rows, width columns: column i shows the state at
    // start + i (end - start) / (width - 1), 255 positive and 0 negative. A
    // width of 1 shows the state at start; a width below 1 is reported and
    // gives an empty image.
    VImage inq_image(double start, double end, int width) const;

    // [start, end) made positive (negative); an empty or reversed region is
    // reported and changes nothing.
    void set_positve_region(double start, double end);
    void set_negative_region(double start, double end);
    // Inverts the state of every point of [start, end): the library's "and"
    // toggle, whose name C++ reserves.
    void toggle_region(double start, double end);
    // Complements the set; returns the new initial state.
    bool apply_not();
    void apply_or(const VPartition& other);
    void apply_and(const VPartition& other);
    void apply_nand(const VPartition& other);
    void apply_nor(const VPartition& other);
    void remove_positive_segments_smaller_than(double length);
    void remove_negative_segments_smaller_than(double length);

    VPartition inq_not() const;
    VPartition inq_or(const VPartition& other) const;
    VPartition inq_nor(const VPartition& other) const;
    VPartition inq_nand(const VPartition& other) const;
    VPartition inq_and(const VPartition& other) const;
    // Bounded positive stretches no longer than length are dropped (a run
    // exactly that long too); the unbounded outer stretches stay.
    VPartition inq_remove_positive_segments_smaller_than(double length) const;
    // The short negative gaps filled.
    VPartition inq_remove_negative_segments_smaller_than(double length) const;

    // True when every record went through; a failed read leaves the
    // partition as it was.
    bool write_to_file(VFile& file) const;
    bool read_from_file(VFile& file);
    void write_to_stream(ZWStream& stream) const;
    bool read_from_stream(ZRStream& stream);

private:
    bool initial_state = false;
    std::list<double> breakpoints;
};

}  // namespace TavikVisionLib
