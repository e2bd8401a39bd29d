/*
 * Compares the drawn copies member by member, numbers before paths and source lists.
 */
#include "operations/advanced/removal/RemoveObjectAreaCopy.h"

bool RemoveObjectSourceCopy::operator==(const RemoveObjectSourceCopy& o) const
{
    if (n_pins != o.n_pins || transform != o.transform || path != o.path)
        return false;
    // Entries past n_pins are ignored; 4 is the array's size.
    for (int i = 0; i < n_pins && i < 4; ++i)
        if (pins[i] != o.pins[i])
            return false;
    return true;
}

bool RemoveObjectAreaCopy::operator==(const RemoveObjectAreaCopy& o) const
{
    return unrelight == o.unrelight && contrast == o.contrast && edges == o.edges && path == o.path &&
           sources == o.sources;
}
