/*
 * Gathers named, typed values into an ordered list of entries that can later be read as one
 * snapshot. The Add overloads differ only in how they fill an entry and word its value; all of
 * them hand it to Put, which writes the journal line and stores the entry. A replace switch
 * decides whether a repeated name overwrites or is appended. Entries and switch share one mutex,
 * and the modifying calls return the stack itself so that they can be chained.
 */
#include "pelkar/FeatureStack.h"

#include <cstdio>
#include <mutex>

#include "sim/Faults.h"
#include "sim/Journal.h"
#include "sim/Live.h"

namespace Pelkar {

// Owned by exactly one FeatureStack, which deletes it in its destructor. The mutex guards both
// other fields.
struct FeatureStack::Data {
    mutable std::mutex mutex;
    std::vector<sim::StackEntry> entries;
    bool replace = false;
};

namespace {
// 17 significant digits are enough to read the same double back, so 0.1 shows as
// 0.10000000000000001. The longest result has 24 characters, which fits the buffer.
std::string ShowDouble(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}
}  // namespace

// The constructors may fail like any library operation (a simulated fault),
// before they take any storage of their own.
FeatureStack::FeatureStack() : m_data((sim::CheckFault("FeatureStack::FeatureStack"), new Data)) {
    sim::LiveAdd("FeatureStack", this);
}

FeatureStack::FeatureStack(FeatureStack const &other)
    : m_data((sim::CheckFault("FeatureStack::FeatureStack"), new Data)) {
    {
        // Only the source needs locking, as no other thread can know the new Data yet. The fields
        // are copied one by one because a mutex cannot be copied.
        std::lock_guard<std::mutex> lock(other.m_data->mutex);
        m_data->entries = other.m_data->entries;
        m_data->replace = other.m_data->replace;
    }
    sim::LiveAdd("FeatureStack", this);
}

FeatureStack::~FeatureStack() {
    sim::LiveRemove("FeatureStack", this);
    delete m_data;
}

// A null kindName marks a command without a value. An int64 5 named Gain is journaled as
// FeatureStack::Add(Gain,int64,5), a command named Start as FeatureStack::Add(Start).
FeatureStack &FeatureStack::Put(sim::StackEntry entry, char const *kindName, std::string const &shown) {
    sim::CheckFault("FeatureStack::Add");
    std::string line = "FeatureStack::Add(" + entry.name;
    if (kindName)
        line += std::string(",") + kindName + "," + shown;
    sim::JournalAdd(line + ")");
    std::lock_guard<std::mutex> lock(m_data->mutex);
    if (m_data->replace) {
        // Overwrites the first entry of that name in place, so it keeps its position in the order.
        // Further duplicates, added while the mode was off, stay.
        for (auto &e : m_data->entries) {
            if (e.name == entry.name) {
                e = std::move(entry);
                return *this;
            }
        }
    }
    m_data->entries.push_back(std::move(entry));
    return *this;
}

FeatureStack &FeatureStack::Add(PelkString const &name) {
    sim::StackEntry e;
    e.name = name.str();
    e.kind = sim::StackEntry::kCommand;
    return Put(std::move(e), nullptr, "");
}

FeatureStack &FeatureStack::Add(PelkString const &name, PelkString const &value) {
    sim::StackEntry e;
    e.name = name.str();
    e.kind = sim::StackEntry::kString;
    e.text = value.str();
    // Copied before e is moved into Put, since the move may leave e.text empty.
    std::string shown = e.text;
    return Put(std::move(e), "string", shown);
}

// Without this overload a string literal would pick the bool one, because pointer to bool is a
// built-in conversion and ranks above building a PelkString. A null value is stored as empty text.
FeatureStack &FeatureStack::Add(PelkString const &name, char const *value) {
    sim::StackEntry e;
    e.name = name.str();
    e.kind = sim::StackEntry::kString;
    e.text = value ? value : "";
    std::string shown = e.text;
    return Put(std::move(e), "chars", shown);
}

FeatureStack &FeatureStack::Add(PelkString const &name, bool value) {
    sim::StackEntry e;
    e.name = name.str();
    e.kind = sim::StackEntry::kBool;
    e.intValue = value ? 1 : 0;
    return Put(std::move(e), "bool", value ? "true" : "false");
}

FeatureStack &FeatureStack::Add(PelkString const &name, double value) {
    sim::StackEntry e;
    e.name = name.str();
    e.kind = sim::StackEntry::kDouble;
    e.doubleValue = value;
    return Put(std::move(e), "double", ShowDouble(value));
}

FeatureStack &FeatureStack::Add(PelkString const &name, int64_t value) {
    sim::StackEntry e;
    e.name = name.str();
    e.kind = sim::StackEntry::kInt64;
    e.intValue = value;
    return Put(std::move(e), "int64", std::to_string(value));
}

FeatureStack &FeatureStack::Add(PelkString const &name, int32_t value) {
    sim::StackEntry e;
    e.name = name.str();
    e.kind = sim::StackEntry::kInt32;
    // Shares intValue with bool and int64; kind is what tells a reader the width.
    e.intValue = value;
    return Put(std::move(e), "int32", std::to_string(value));
}

FeatureStack &FeatureStack::Clear() {
    sim::CheckFault("FeatureStack::Clear");
    sim::JournalAdd("FeatureStack::Clear()");
    std::lock_guard<std::mutex> lock(m_data->mutex);
    // Drops the entries only; the replace mode stays as set.
    m_data->entries.clear();
    return *this;
}

FeatureStack &FeatureStack::SetReplaceMode(bool replace) {
    sim::CheckFault("FeatureStack::SetReplaceMode");
    sim::JournalAdd(std::string("FeatureStack::SetReplaceMode(") + (replace ? "true" : "false") + ")");
    std::lock_guard<std::mutex> lock(m_data->mutex);
    m_data->replace = replace;
    return *this;
}

std::vector<sim::StackEntry> FeatureStack::Entries() const {
    std::lock_guard<std::mutex> lock(m_data->mutex);
    return m_data->entries;
}

}  // namespace Pelkar
