#pragma once
// The creation table of one component family: the type texts the family
// lists (its inq_sub_types, in their fixed order) and its lower-case keys in
// order of comparison, each with the construction of its member class.
//
// Member classes are built in other parts of the library; a key whose class
// is not built yet has no construction and makes nothing. Members install
// their construction with set_member as they arrive, and so do the tests'
// own members: a type text whose key the table does not list is appended to
// both the list and the keys. The creation itself follows VFamilyCreation.h.

#include "vision/framework/components/VFamilyCreation.h"

#include "vision/core/text/VString.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TavikVisionLib {

template <typename Base>
class VFamilyMembers {
public:
    using Maker = std::unique_ptr<Base> (*)();
    struct Row {
        const char* key;  // lower case
        Maker make;       // null while the class is not built
    };

    VFamilyMembers(std::vector<const char*> listed_texts, std::vector<Row> key_rows)
        : rows(std::move(key_rows)), own_rows(rows.size()), own_listed(listed_texts.size())
    {
        for (const char* text : listed_texts)
            listed.emplace_back(text);
    }
    VFamilyMembers(const VFamilyMembers&) = delete;
    VFamilyMembers& operator=(const VFamilyMembers&) = delete;

    // The accepted type texts: the listed ones, then any appended.
    std::vector<VString> inq_listed() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return listed;
    }

    // The keys in order of comparison.
    std::vector<Row> inq_rows() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return rows;
    }

    // Installs the construction for a type text (null withdraws it) and
    // gives the one it replaces. Withdrawing an appended text removes it
    // from the list and the keys again.
    Maker set_member(const VString& type_text, Maker make)
    {
        std::lock_guard<std::mutex> hold(lock);
        const std::string key = type_text.inq_lower_case().to_std_string();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (key != rows[i].key)
                continue;
            Maker previous = rows[i].make;
            rows[i].make = make;
            if (make == nullptr && i >= own_rows) {
                rows.erase(rows.begin() + std::ptrdiff_t(i));
                for (size_t j = own_listed; j < listed.size(); ++j) {
                    if (listed[j] == type_text) {
                        listed.erase(listed.begin() + std::ptrdiff_t(j));
                        break;
                    }
                }
            }
            return previous;
        }
        if (make == nullptr)
            return nullptr;
        owned_keys.push_back(key);
        rows.push_back({owned_keys.back().c_str(), make});
        if (!type_text.inq_is_in(listed))
            listed.push_back(type_text);
        return nullptr;
    }

    // The member for a listed type text (exact, with case); any other text
    // gives the family's report and null.
    std::unique_ptr<Base> create(const VString& type, const char* invalid_report) const
    {
        std::vector<VString> accepted;
        std::vector<VFamilyKey<Base>> keys;
        snapshot(accepted, keys);
        return VCreateFamilyMember(type, accepted, keys, invalid_report);
    }

    // The member whose key is the text in any capitalisation; null, without
    // a report, otherwise.
    std::unique_ptr<Base> create_any_case(const VString& type) const
    {
        std::vector<VString> accepted;
        std::vector<VFamilyKey<Base>> keys;
        snapshot(accepted, keys);
        return VCreateByLowerCaseKey(type, keys);
    }

private:
    // The construction runs outside the lock: a member may create members
    // of its own family.
    void snapshot(std::vector<VString>& accepted, std::vector<VFamilyKey<Base>>& keys) const
    {
        std::lock_guard<std::mutex> hold(lock);
        accepted = listed;
        for (const Row& row : rows)
            if (row.make != nullptr)
                keys.push_back({row.key, row.make});
    }

    mutable std::mutex lock;
    std::vector<VString> listed;
    std::vector<Row> rows;
    size_t own_rows = 0;    // the family's own keys come first
    size_t own_listed = 0;  // and its own texts
    std::deque<std::string> owned_keys;  // keys appended at run time
};

}  // namespace TavikVisionLib
