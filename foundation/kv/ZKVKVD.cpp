/*
 * Holds nested dictionaries through raw pointers and frees them in the destructor; a null pointer
 * may be stored and counts as an element.
 */
#include "foundation/kv/ZKVKVD.h"

#include "foundation/kv/ZKVD.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"

#include <memory>

ZKVKVD::ZKVKVD(const ZString& key, ZKVD* dictionary) : ZKV(zkv_kvd, key)
{
    // Keeps the dictionary from leaking if push_back throws.
    std::unique_ptr<ZKVD> owned(dictionary);
    dictionaries.push_back(owned.get());
    owned.release();
}

ZKVKVD::ZKVKVD(const ZString& key, std::vector<ZKVD*>* list) : ZKV(zkv_kvd, key)
{
    std::unique_ptr<std::vector<ZKVD*>> owned(list);
    if (owned)
        dictionaries.swap(*owned);
}

ZKVKVD::ZKVKVD(const ZKVKVD& other) : ZKV(other)
{
    // With the room reserved, push_back cannot throw and lose a dictionary just copied.
    dictionaries.reserve(other.dictionaries.size());
    try {
        for (const ZKVD* d : other.dictionaries)
            dictionaries.push_back(d ? new ZKVD(*d) : nullptr);
    } catch (...) {
        // The destructor does not run when this constructor throws, so the copies made so far are
        // deleted here.
        for (ZKVD* d : dictionaries)
            delete d;
        throw;
    }
}

ZKVKVD::~ZKVKVD()
{
    for (ZKVD* d : dictionaries)
        delete d;
}

ZKV* ZKVKVD::clone() const
{
    return new ZKVKVD(*this);
}

int ZKVKVD::inq_count() const
{
    return static_cast<int>(dictionaries.size());
}

ZKVD* ZKVKVD::inq_value() const
{
    if (dictionaries.size() != 1) {
        if (report_program_error(ZWideString(u""), "ZKVKVD", 100))
            program_error_break();
    }
    return dictionaries.empty() ? nullptr : dictionaries[0];
}
