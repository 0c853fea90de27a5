/*
 * Translates between enumerator positions and the camera's entry names, and keeps the fault,
 * journal and live-object records of these classes. Set and Get match by name, so an entry's own
 * number on the camera may differ from its position.
 */
#include "enumerations/EnumerationSupport.h"

#include <cstring>
#include <string>

#include "sim/Faults.h"
#include "sim/Journal.h"
#include "sim/Live.h"

namespace Pelkar {
namespace enumsupport {

void Enter(char const *op) { sim::CheckFault(op); }

void Created(char const *cls, void const *object, char const *op) {
    sim::JournalAdd(op);
    sim::LiveAdd(cls, object);
}

void Destroyed(char const *cls, void const *object) { sim::LiveRemove(cls, object); }

void Set(EnumerationFeature &feature, char const *op, int32_t value, Entries const &entries) {
    sim::CheckFault(op);
    sim::JournalAdd(std::string(op) + "(" + std::to_string(value) + ")");
    // The call is already journalled when a value is refused. With three entries, 0 to 2 pass and
    // 3 throws.
    if (value < 0 || value >= entries.count) {
        std::string text = std::string(op) + ": " + std::to_string(value) + " is no value of the enumeration";
        throw InvalidArgumentException(text.c_str());
    }
    feature.SetString(PelkString(entries.names[value]));
}

int32_t Get(EnumerationFeature const &feature, char const *op, Entries const &entries) {
    sim::CheckFault(op);
    sim::JournalAdd(std::string(op) + "()");
    std::string current = feature.GetString().str();
    for (int32_t i = 0; i < entries.count; ++i) {
        if (current == entries.names[i])
            return i;
    }
    // This fallback number may lie outside 0..count-1, so callers can't index the names with it
    // unchecked.
    return static_cast<int32_t>(feature.GetInt());
}

}  // namespace enumsupport
}  // namespace Pelkar
