#pragma once
// Support of the named feature set FeatureAccess (generated into
// FeatureAccess.cpp from the member list).
#include <cstddef>

namespace Pelkar {
namespace featureaccess {

// Entry steps of the two constructors: fault check and journal, and the
// definitions of the named features in the simulation's defaults.
void Enter();
void EnterCopy();
void Created(void const *object);
void Destroyed(void const *object);

}  // namespace featureaccess

namespace sim {

enum class NamedFeatureKind { Integer, Double, String, Bool, Command, Register, Enumeration };

struct NamedFeatureInfo {
    char const *name;
    NamedFeatureKind kind;
};

// The members of FeatureAccess in declaration order (FeatureAccess.cpp).
NamedFeatureInfo const *NamedFeatures(size_t *count);

// Makes sure the simulation's defaults hold the named features (the registry
// of defaults starts with them; see sim::NamedFeatureDefinitions). Cheap
// after the first call; safe to call from any thread.
void EnsureNamedFeatureDefaults();

}  // namespace sim
}  // namespace Pelkar
