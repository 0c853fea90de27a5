#pragma once
// A feature stack: feature writes (a name with a value, or a bare name for a
// command) collected in order and written to a camera in one call
// (CamBase::WriteFeatureStack).
//
// Replace mode (off for a new stack): when on, adding a name that is already
// in the stack replaces that entry's value in its place; when off, every Add
// appends, and a name added twice is written twice, in order.
#include <cstdint>
#include <string>
#include <vector>

#include "pelkar/PelkString.h"

namespace Pelkar {

namespace sim {
// One entry of a stack (library-internal).
struct StackEntry {
    enum Kind { kCommand, kInt32, kInt64, kDouble, kString, kBool };
    std::string name;
    Kind kind = kCommand;
    int64_t intValue = 0;  // kInt32, kInt64, kBool (0 or 1)
    double doubleValue = 0.0;
    std::string text;  // kString
};
}  // namespace sim

class FeatureStack {
public:
    FeatureStack();
    FeatureStack(FeatureStack const &other);
    virtual ~FeatureStack();

    virtual FeatureStack &Add(PelkString const &name);
    virtual FeatureStack &Add(PelkString const &name, PelkString const &value);
    virtual FeatureStack &Add(PelkString const &name, char const *value);
    virtual FeatureStack &Add(PelkString const &name, bool value);
    virtual FeatureStack &Add(PelkString const &name, double value);
    virtual FeatureStack &Add(PelkString const &name, int64_t value);
    virtual FeatureStack &Add(PelkString const &name, int32_t value);
    virtual FeatureStack &Clear();
    virtual FeatureStack &SetReplaceMode(bool replace = true);

    // library-internal: a snapshot of the entries in writing order
    std::vector<sim::StackEntry> Entries() const;

private:
    FeatureStack &operator=(FeatureStack const &) = delete;
    FeatureStack &Put(sim::StackEntry entry, char const *kindName, std::string const &shown);

    struct Data;
    Data *m_data;
};

}  // namespace Pelkar
