#pragma once
// Object-reference key-value value: the id of an object of an object graph
// (0 is the null reference). It always has one element.

#include "foundation/kv/ZKV.h"

class ZKVObjectPtr : public ZKV {
public:
    ZKVObjectPtr(const ZString& key, int id);
    ZKVObjectPtr(const ZKVObjectPtr& other) = default;

    ZKV* clone() const override;
    int inq_count() const override;

    int inq_id() const { return id; }

private:
    int32_t id;
};
