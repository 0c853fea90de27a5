#pragma once
// Shared operations of the enumeration-feature classes C<Name> (generated
// into EnumerationFeatures.cpp). A C<Name> is an EnumerationFeature whose
// values are the positions of its enumerators: Set(v) selects the entry named
// like the v-th enumerator, Get() gives the position of the current entry.
#include <cstddef>
#include <cstdint>

#include "pelkar/Feature.h"

namespace Pelkar {
namespace enumsupport {

// The enumerators of one enumeration, in value order.
struct Entries {
    char const *const *names;
    int32_t count;
};

// Runs first in every constructor: the fault check of the operation.
void Enter(char const *op);
void Created(char const *cls, void const *object, char const *op);
void Destroyed(char const *cls, void const *object);

// Set: InvalidArgumentException for a value that is no enumerator; otherwise
// the feature's entry of that name is selected through the camera.
void Set(EnumerationFeature &feature, char const *op, int32_t value, Entries const &entries);
// Get: the position of the current entry among the enumerators; an entry
// that is no enumerator gives the entry's own value.
int32_t Get(EnumerationFeature const &feature, char const *op, Entries const &entries);

}  // namespace enumsupport

namespace sim {

// The enumerations of the enumeration-feature classes (EnumerationFeatures.cpp).
struct EnumerationInfo {
    char const *name;
    char const *const *entries;
    int32_t count;
};
EnumerationInfo const *Enumerations(size_t *count);

}  // namespace sim
}  // namespace Pelkar
