/*
 * Turns the member list of the named feature set into default feature definitions and does the
 * bookkeeping for its constructors and destructor. NamedFeatureDefinitions walks the members in
 * order and joins each enumeration member, by name, with its entries in the enumeration table.
 * Enter makes sure these defaults exist before an object is built, while Created and Destroyed
 * keep the record of live objects.
 */
#include "featureaccess/FeatureAccessSupport.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "enumerations/EnumerationSupport.h"
#include "pelkar/CamBase.h"
#include "pelkar/FeatureAccess.h"
#include "sim/Faults.h"
#include "sim/FeatureTable.h"
#include "sim/Journal.h"
#include "sim/Live.h"

namespace Pelkar {
namespace featureaccess {

void Enter() {
    // Comes before the fault check, so the defaults are in place even when that check throws.
    sim::EnsureNamedFeatureDefaults();
    sim::CheckFault("FeatureAccess::FeatureAccess");
}

void EnterCopy() { sim::CheckFault("FeatureAccess::FeatureAccess"); }

void Created(void const *object) {
    sim::JournalAdd("FeatureAccess::FeatureAccess()");
    sim::LiveAdd("FeatureAccess", object);
}

void Destroyed(void const *object) { sim::LiveRemove("FeatureAccess", object); }

}  // namespace featureaccess

namespace sim {

namespace {

// Register features get addresses of their own, 256 bytes apart.
constexpr uint64_t kRegisterBase = 0x00100000;
constexpr uint64_t kRegisterStride = 0x100;
constexpr uint64_t kRegisterLength = 16;

FeatureDef Definition(NamedFeatureInfo const &info, size_t index,
                      std::vector<EnumEntry> const *entries) {
    switch (info.kind) {
    case NamedFeatureKind::Integer: return FeatureDef::Int(info.name, 0, INT64_MIN, INT64_MAX);
    case NamedFeatureKind::Double: return FeatureDef::Double(info.name, 0.0, -1e12, 1e12);
    case NamedFeatureKind::String: return FeatureDef::String(info.name, std::string());
    case NamedFeatureKind::Bool: return FeatureDef::Bool(info.name, false);
    case NamedFeatureKind::Command: return FeatureDef::Command(info.name);
    // The index counts all members, not just registers: a register at index 3 gets 0x00100000 + 3
    // * 0x100 = 0x00100300. Its 16 bytes fit in the stride, so registers never overlap.
    case NamedFeatureKind::Register:
        return FeatureDef::Register(info.name, kRegisterBase + index * kRegisterStride, kRegisterLength);
    case NamedFeatureKind::Enumeration: break;
    }
    return FeatureDef::Enum(info.name, entries ? *entries : std::vector<EnumEntry>());
}

}  // namespace

// The first definitions of the registry (FeatureTable.cpp builds it from
// these on first use, so loading the library costs nothing).
std::vector<FeatureDef> NamedFeatureDefinitions() {
    size_t enumCount = 0;
    EnumerationInfo const *enums = Enumerations(&enumCount);
    size_t count = 0;
    NamedFeatureInfo const *members = NamedFeatures(&count);

    std::vector<FeatureDef> defs;
    defs.reserve(count);
    std::vector<EnumEntry> entries;
    for (size_t i = 0; i < count; ++i) {
        // The vector is reused for each member; without this, an enumeration would inherit the
        // entries of the one before it.
        entries.clear();
        if (members[i].kind == NamedFeatureKind::Enumeration) {
            for (size_t e = 0; e < enumCount; ++e) {
                if (std::strcmp(enums[e].name, members[i].name) != 0)
                    continue;
                entries.reserve(entries.size() + size_t(enums[e].count));
                // Entry values are the positions 0, 1, 2 and so on, so in these defaults an
                // entry's number equals its enumerator's position.
                for (int32_t v = 0; v < enums[e].count; ++v)
                    entries.push_back(EnumEntry{enums[e].entries[v], v});
            }
        }
        defs.push_back(Definition(members[i], i, &entries));
    }
    return defs;
}

void EnsureNamedFeatureDefaults() { TouchDefaultDefinitions(); }

// The caller owns the object and gives it back through DeleteFeatureAccess.
FeatureAccess *NewFeatureAccess(Cam *camera) { return new FeatureAccess(camera); }

void DeleteFeatureAccess(FeatureAccess *access) { delete access; }

}  // namespace sim
}  // namespace Pelkar
