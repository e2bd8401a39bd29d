/*
 * Keeps a list of doubles under a key, together with a mode and a precision that are stored
 * unchecked.
 */
#include "foundation/kv/ZKVFloat.h"

#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"

ZKVFloat::ZKVFloat(const ZString& key, const std::vector<double>& v, int mode, int precision)
    : ZKV(zkv_float, key), mode(mode), precision(precision), values(v)
{
}

ZKVFloat::ZKVFloat(const ZString& key, std::vector<double>&& v, int mode, int precision)
    : ZKV(zkv_float, key), mode(mode), precision(precision), values(std::move(v))
{
}

ZKVFloat::ZKVFloat(const ZString& key, const double* v, int count, int mode, int precision)
    : ZKV(zkv_float, key), mode(mode), precision(precision)
{
    // A null pointer or a count below 1 leaves the value without elements.
    if (v != nullptr && count > 0)
        values.assign(v, v + count);
}

ZKVFloat::ZKVFloat(const ZString& key, double a, int mode, int precision)
    : ZKV(zkv_float, key), mode(mode), precision(precision), values{a}
{
}

// The second element must be passed as a double: with an int there, overload resolution picks the
// one-element constructor and takes it as the mode, so (key, 1.0, 2) stores one element in
// exponent form.
ZKVFloat::ZKVFloat(const ZString& key, double a, double b, int mode, int precision)
    : ZKV(zkv_float, key), mode(mode), precision(precision), values{a, b}
{
}

ZKVFloat::ZKVFloat(const ZString& key, double a, double b, double c, int mode, int precision)
    : ZKV(zkv_float, key), mode(mode), precision(precision), values{a, b, c}
{
}

ZKVFloat::ZKVFloat(const ZString& key, double a, double b, double c, double d, int mode, int precision)
    : ZKV(zkv_float, key), mode(mode), precision(precision), values{a, b, c, d}
{
}

ZKV* ZKVFloat::clone() const
{
    return new ZKVFloat(*this);
}

int ZKVFloat::inq_count() const
{
    return static_cast<int>(values.size());
}

double ZKVFloat::inq_value() const
{
    if (values.size() != 1) {
        if (report_program_error(ZWideString(u""), "ZKVFloat", 164))
            program_error_break();
    }
    // With several elements the first is returned if execution goes on after the report.
    return values.empty() ? 0.0 : values[0];
}
