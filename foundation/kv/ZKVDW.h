#pragma once
// ZKVDW: the base of the two ZKVD document writers (text and binary). The
// writers do not fail by themselves; the output stream's own state tells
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
    // The dictionary with all its nesting.
    virtual void write_kvd(const ZKVD& dictionary) = 0;

protected:
    // Keys are non-empty and, to read back from the text form, made of
    // letters, digits, '_' and interior spaces. Any other key is a program
    // error; it is written with '_' in place of each other byte ("_" for an
    // empty key) so that the document stays readable.
    static ZString writable_key(const ZString& key, bool text_form, const char* source, int line);

    ZWStream& out;
};
