#pragma once
// Nested-dictionary key-value value: owns its dictionaries.

#include "foundation/kv/ZKV.h"

#include <vector>

class ZKVD;

class ZKVKVD : public ZKV {
public:
    // Takes ownership of the dictionary.
    ZKVKVD(const ZString& key, ZKVD* dictionary);
    // Takes ownership of every dictionary and destroys the vector object.
    ZKVKVD(const ZString& key, std::vector<ZKVD*>* dictionaries);
    // Deep: every dictionary is copied entry by entry.
    ZKVKVD(const ZKVKVD& other);
    ZKVKVD& operator=(const ZKVKVD&) = delete;
    ~ZKVKVD() override;

    ZKV* clone() const override;
    int inq_count() const override;

    // The first dictionary; a count other than 1 reports a program error
    // (null without any dictionary).
    ZKVD* inq_value() const;
    ZKVD* operator[](int index) const { return dictionaries[index]; }
    const std::vector<ZKVD*>& inq_dictionaries() const { return dictionaries; }

private:
    std::vector<ZKVD*> dictionaries;
};
