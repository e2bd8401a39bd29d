/*
 * Implements the profile as a thin shell over one ZData member: construction, assignment,
 * comparison and clearing all pass straight to it, so no other state has to be kept in step.
 */
#include "foundation/ZICC.h"

#include <utility>

ZICC::ZICC(const ZData& profile) : bytes(profile)
{
}

ZICC::ZICC(const void* profile, int count)
{
    // A null pointer or a count below 1 leaves the profile empty.
    if (profile && count > 0)
        bytes.assign(profile, count);
}

ZICC::ZICC(const ZICC& other) : bytes(other.bytes)
{
}

ZICC::ZICC(ZICC&& other) noexcept : bytes(std::move(other.bytes))
{
}

ZICC& ZICC::operator=(const ZICC& other)
{
    bytes = other.bytes;
    return *this;
}

ZICC& ZICC::operator=(ZICC&& other) noexcept
{
    bytes = std::move(other.bytes);
    return *this;
}

ZICC::~ZICC() = default;

bool ZICC::operator==(const ZICC& other) const
{
    return bytes == other.bytes;
}

int ZICC::inq_data(const uint8_t*& first) const
{
    // The pointer leads into this object's bytes, so it must not be used after they are changed or
    // destroyed.
    first = bytes.inq_size() > 0 ? bytes.inq_data() : nullptr;
    return bytes.inq_size();
}

void ZICC::set_data(const ZData& profile)
{
    bytes = profile;
}

void ZICC::clear()
{
    bytes.free();
}
