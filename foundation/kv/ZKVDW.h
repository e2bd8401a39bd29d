#pragma once
// ZKVDW: the base of the two ZKVD document writers (text and binary).
// Whatever is written must read back equal, so before the first byte of a
// dictionary is written the whole of it is checked against what the form
// can carry, and a dictionary that could not be read back is refused with a
// ZKVDException naming the key at fault; nothing is written then. Otherwise
// the writers do not fail by themselves: the output stream's own state tells
// whether the bytes were taken.

class ZKVD;
class ZString;
class ZWStream;

class ZKVDW {
public:
    explicit ZKVDW(ZWStream& out) : out(out) {}
    ZKVDW(const ZKVDW&) = delete;
    ZKVDW& operator=(const ZKVDW&) = delete;
    virtual ~ZKVDW();

    // The 8 header bytes of the form.
    virtual void write_header() = 0;
    // The dictionary with all its nesting, or a ZKVDException (and nothing
    // written) when the form cannot carry it.
    virtual void write_kvd(const ZKVD& dictionary) = 0;

    enum class Form { text, binary };
    // Throws the ZKVDException that writing the dictionary in the form would
    // throw: keys the reader cannot read back (empty ones, and in the text
    // form any but letters, digits, '_' and interior white space), nesting deeper
    // than the readers accept, and numbers the form cannot hold (in the text
    // form infinities and NaN; in the binary form finite values beyond the
    // single-precision range, object ids, counts and block sizes beyond its
    // packed integers).
    static void check_writable(const ZKVD& dictionary, Form form);

protected:
    ZWStream& out;
};
