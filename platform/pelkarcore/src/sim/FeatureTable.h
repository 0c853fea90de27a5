#pragma once
// The typed feature store of one simulated camera (or of any other producer
// of features, such as the chunk data of an image).
//
// A table holds features by name in a fixed order (the order in which they
// were defined). Every accessor of the library (Feature, the typed kinds,
// FeatureList entries) is a view of one entry of a table.
//
// Definitions: every new FeatureTable is filled from the process-wide
// registry of default definitions (RegisterDefault), in registration order.
// The registry starts with the members of the named feature set
// (NamedFeatureDefinitions), built on its first use rather than when the
// library is loaded; tests add or change features of one table through the
// control API (src/control_features.cpp).
//
// Selectors: a feature whose definition lists other features in `selects`
// is a selector; each selected feature keeps one value per value of its
// selector, so writing the selector changes what the selected ones read.
// A feature follows one selector (the last one defined that names it).
//
// Faults: every accessor operation calls sim::CheckFault with its name
// ("Feature::GetInt", "IntegerFeature::Set", "BaseFeature::GetName",
// "BaseFeature::BaseFeature" for the typed constructors, "FeatureList::find",
// "FeatureListIterator::operator!=", ...) before it does anything.
//
// Thread safety: every operation locks the table; the change hook runs after
// the lock is released.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pelkar/Feature.h"

namespace Pelkar {

class CamBase;

namespace sim {

enum class Kind { Integer, Double, String, Bool, Command, Enumeration, Register };

struct EnumEntry {
    std::string name;
    int64_t value = 0;
};

struct FeatureDef {
    Kind kind = Kind::Integer;
    std::string name;
    // Descriptive texts; empty displayName means the name.
    std::string displayName, toolTip, description;
    std::string visibility = "Beginner";
    std::string representation;  // "" gives "Linear" (integer) / "PureNumber" (double)
    std::string unit;
    bool readable = true, writable = true, available = true;

    // Integer (and the current value of an enumeration, an entry's value)
    int64_t intValue = 0, intMin = 0, intMax = INT64_MAX, intInc = 1;
    // Double (inc 0: no increment)
    double doubleValue = 0.0, doubleMin = -1e300, doubleMax = 1e300, doubleInc = 0.0;
    uint64_t precision = 2;
    // String: its bytes need not be valid UTF-8
    std::string stringValue;
    int64_t maxLength = 64;
    // Bool
    bool boolValue = false;
    // Command: polls of IsDone that answer false after an Execute
    int pendingPolls = 0;
    // Enumeration
    std::vector<EnumEntry> entries;
    // Register: address and bytes (the length is bytes.size())
    uint64_t address = 0;
    std::vector<uint8_t> registerBytes;

    // Names of the features that this one selects (a selector when not empty).
    std::vector<std::string> selects;
    // "" for camera features; "RuntimeInfo" for the run-time information list.
    std::string group;

    // Builders
    static FeatureDef Int(std::string name, int64_t value, int64_t min, int64_t max, int64_t inc = 1);
    static FeatureDef Double(std::string name, double value, double min, double max, uint64_t precision = 2,
                             std::string unit = std::string());
    static FeatureDef String(std::string name, std::string value, int64_t maxLength = 64);
    static FeatureDef Bool(std::string name, bool value);
    static FeatureDef Command(std::string name);
    // Current value: the first entry's value (or 0 without entries).
    static FeatureDef Enum(std::string name, std::vector<EnumEntry> entries);
    static FeatureDef Register(std::string name, uint64_t address, uint64_t length);
};

// Registry of default definitions: a definition of a name registered before
// replaces the earlier one in place. Tables made afterwards get them all.
void RegisterDefault(FeatureDef const &def);
void RegisterDefaults(std::vector<FeatureDef> const &defs);
std::vector<FeatureDef> DefaultDefinitions();
// Builds the registry now if nothing has used it yet.
void TouchDefaultDefinitions();
// The registry's first entries: one definition per member of the named
// feature set, in member order (featureaccess/FeatureAccessSupport.cpp).
std::vector<FeatureDef> NamedFeatureDefinitions();

class FeatureTable {
public:
    FeatureTable();  // filled from the registry of defaults
    // An empty table, or one filled from the given definitions.
    explicit FeatureTable(std::vector<FeatureDef> const &defs);
    FeatureTable(FeatureTable const &other);  // an independent copy of the values
    FeatureTable &operator=(FeatureTable const &other);
    ~FeatureTable();

    // Adds a feature, or replaces the definition and value of one of that
    // name (it keeps its place and its Feature object).
    void Define(FeatureDef const &def);
    bool Has(std::string const &name) const;
    std::vector<std::string> Names() const;  // in table order
    // Resets every feature to its defined value (selector slots included).
    void ResetValues();

    // The table's own Feature object of a name (FeatureAccessException when
    // absent); it lives as long as the table's store.
    Feature &Get(std::string const &name);
    // Features of group "" / of group "RuntimeInfo", in table order.
    FeatureList &List();
    FeatureList &RuntimeInfoList();

    bool IsReadable(std::string const &name) const;  // false when absent
    bool IsWritable(std::string const &name) const;  // false when absent

    // Writes by name with the conversions of the camera's SetFeature: an
    // integer also sets a double, a bool (non-zero) or an enumeration (entry
    // value); a double also sets an integer (rounded); a string also sets an
    // enumeration (entry name); a bool also sets an integer (0/1). Errors as
    // the accessors throw them.
    void SetInt(std::string const &name, int64_t value);
    void SetDouble(std::string const &name, double value);
    void SetString(std::string const &name, std::string const &value);
    void SetBool(std::string const &name, bool value);
    void Execute(std::string const &name);

    // When on, integer and double writes outside the range or off the
    // increment are adjusted to the nearest valid value instead of refused.
    void SetAdjustValues(bool on);
    bool GetAdjustValues() const;

    // Called with the feature's name after every successful write or
    // Execute through any accessor of this table (outside the table's lock).
    void SetChangeHook(std::function<void(std::string const &)> hook);

    // The store behind the table (a camera's accessors reach it through the
    // camera's sim::CamLink).
    std::shared_ptr<Store> const &GetStore() const { return m_store; }

    // In a child of fork(): the store's lock is made afresh (a thread of the
    // parent may have held it).
    void AfterFork();

private:
    std::shared_ptr<Store> m_store;
};

}  // namespace sim
}  // namespace Pelkar
