// PixelRowSource: a picture that is read a band of rows at a time, so that
// what works from its rows alone (a reduction, a nearest-neighbour scaling)
// never needs the whole picture in memory, and that lends its whole map to
// the steps that need every pixel at once. PixelMapRowSource serves a map
// already in memory; BaseLevelRowSource (pixelmaps/mip) serves a picture's
// full-size level, paged out or not.
#pragma once

class ZGeneralPixelMap;

class PixelRowSource {
public:
    virtual ~PixelRowSource() = default;

    virtual int inq_width() const = 0;
    virtual int inq_height() const = 0;
    virtual int inq_pixel_type() const = 0;
    // Copies rows first .. first + n - 1 into rows 0 .. n - 1 of into (of
    // the source's width and pixel type, at least n rows high); false when
    // they cannot all be read.
    virtual bool read_rows(int first, int n, ZGeneralPixelMap& into) const = 0;
    // The whole map, valid until the matching unlock_whole; null when it
    // cannot be had. Calls nest.
    virtual const ZGeneralPixelMap* lock_whole() = 0;
    virtual void unlock_whole() = 0;
};

// A map in memory as a row source; the map stays the caller's and must
// outlive the source.
class PixelMapRowSource : public PixelRowSource {
public:
    explicit PixelMapRowSource(const ZGeneralPixelMap& map) : map(map) {}

    int inq_width() const override;
    int inq_height() const override;
    int inq_pixel_type() const override;
    bool read_rows(int first, int n, ZGeneralPixelMap& into) const override;
    const ZGeneralPixelMap* lock_whole() override { return &map; }
    void unlock_whole() override {}

private:
    const ZGeneralPixelMap& map;
};

// The whole map of a source lent for a scope.
class WholeMapLoan {
public:
    explicit WholeMapLoan(PixelRowSource& source) : source(source), map(source.lock_whole()) {}
    ~WholeMapLoan() { source.unlock_whole(); }
    WholeMapLoan(const WholeMapLoan&) = delete;
    WholeMapLoan& operator=(const WholeMapLoan&) = delete;

    const ZGeneralPixelMap* inq_map() const { return map; }

private:
    PixelRowSource& source;
    const ZGeneralPixelMap* map;
};
