#pragma once
// ZICC: an ICC colour profile held as its raw bytes. An empty profile has no
// bytes; colour code takes it for sRGB. Two profiles are equal when their
// bytes are.

#include "foundation/ZData.h"

class ZICC {
public:
    ZICC() noexcept = default;
    explicit ZICC(const ZData& bytes);
    ZICC(const void* bytes, int count);
    ZICC(const ZICC& other);
    ZICC(ZICC&& other) noexcept;
    ZICC& operator=(const ZICC& other);
    ZICC& operator=(ZICC&& other) noexcept;
    virtual ~ZICC();

    bool operator==(const ZICC& other) const;
    bool operator!=(const ZICC& other) const { return !(*this == other); }

    // The profile bytes (size 0 for an empty profile); they stay owned here.
    const ZData& inq_data() const { return bytes; }
    // The count and, through first, the first byte (null when empty).
    int inq_data(const uint8_t*& first) const;
    bool is_empty() const { return bytes.inq_size() < 1; }

    void set_data(const ZData& profile);
    void clear();

private:
    ZData bytes;
};
