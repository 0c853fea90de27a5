#include "featureaccess/FeatureAccessSupport.h"

#include <cstdint>
#include <mutex>
#include <set>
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
    case NamedFeatureKind::Register:
        return FeatureDef::Register(info.name, kRegisterBase + index * kRegisterStride, kRegisterLength);
    case NamedFeatureKind::Enumeration: break;
    }
    return FeatureDef::Enum(info.name, entries ? *entries : std::vector<EnumEntry>());
}

void AddNamedFeatureDefaults() {
    std::set<std::string> known;
    for (FeatureDef const &def : DefaultDefinitions())
        known.insert(def.name);

    size_t enumCount = 0;
    EnumerationInfo const *enums = Enumerations(&enumCount);
    size_t count = 0;
    NamedFeatureInfo const *members = NamedFeatures(&count);

    std::vector<FeatureDef> defs;
    for (size_t i = 0; i < count; ++i) {
        if (known.count(members[i].name))
            continue;
        std::vector<EnumEntry> entries;
        if (members[i].kind == NamedFeatureKind::Enumeration) {
            for (size_t e = 0; e < enumCount; ++e) {
                if (std::string(enums[e].name) != members[i].name)
                    continue;
                for (int32_t v = 0; v < enums[e].count; ++v)
                    entries.push_back(EnumEntry{enums[e].entries[v], v});
            }
        }
        defs.push_back(Definition(members[i], i, &entries));
    }
    RegisterDefaults(defs);
}

// Defined when the library is loaded, before any camera exists.
struct StartUp {
    StartUp() { EnsureNamedFeatureDefaults(); }
} g_startUp;

}  // namespace

void EnsureNamedFeatureDefaults() {
    static std::once_flag once;
    std::call_once(once, AddNamedFeatureDefaults);
}

FeatureAccess *NewFeatureAccess(Cam *camera) { return new FeatureAccess(camera); }

void DeleteFeatureAccess(FeatureAccess *access) { delete access; }

}  // namespace sim
}  // namespace Pelkar
