// Locale-independent number reading and the length guard of the text classes.
#include "foundation/text/ZTextAlgorithms.h"

#include "foundation/errors/ZException.h"

#include <cstdlib>

namespace ztext {

void throw_text_too_long()
{
    throw ZException(z_out_of_memory_text, 0);
}

locale_t c_locale()
{
    // Never freed: number conversions may run during static destruction.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

bool parse_double(const char* ascii, double& out)
{
    if (!ascii)
        return false;
    char* end = nullptr;
    const double value = strtod_l(ascii, &end, c_locale());
    if (end == ascii)
        return false;
    out = value;
    return true;
}

} // namespace ztext
