#pragma once
// Inside of a feature table (library-internal; the feature accessors and
// FeatureTable use it).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pelkar/Feature.h"
#include "sim/FeatureTable.h"

namespace Pelkar { namespace sim {

// The changing state of a feature (one per selector value for a selected feature).
struct Slot {
    int64_t i = 0;
    double d = 0.0;
    std::string s;
    bool b = false;
    std::vector<uint8_t> reg;
    int pending = 0;
};

struct Node {
    FeatureDef def;
    Slot value;                          // the value when no selector applies
    std::map<int64_t, Slot> perSelector; // values by selector value
    std::string selectedBy;              // the selector of this feature, if any
    Feature *own = nullptr;              // the table's Feature object (in all or runtime)
    std::unique_ptr<FeatureList> entries;   // entry features of an enumeration
    std::unique_ptr<FeatureList> selected;  // the features that this one selects
};

class Store {
public:
    mutable std::recursive_mutex mutex;
    std::vector<std::unique_ptr<Node>> nodes;
    std::map<std::string, size_t> index;
    FeatureList all;
    FeatureList runtime;
    bool adjust = false;
    std::function<void(std::string const &)> hook;

    Node *Find(std::string const &name) const;  // null when absent
    Node &Need(std::string const &name) const;  // FeatureAccessException when absent
    // The slot that holds the current value of a node (per selector value
    // for a selected feature).
    Slot &SlotOf(Node &node, int depth = 0);
    void Define(std::weak_ptr<Store> const &self, FeatureDef const &def);
    void RelinkSelectors(std::weak_ptr<Store> const &self);
    void RunHook(std::string const &name);  // outside the lock
};

Slot InitialSlot(FeatureDef const &def);

// Keeps a camera's store, whose features or lists were handed out by
// reference, until the simulation is reset (CamBase_features.cpp): they stay
// valid while the caller may hold them, even once the camera has let go of
// its device and the device has left the simulation.
void KeepStore(std::shared_ptr<Store> const &store);

// Access checks and value rules shared by the accessors and the table.
void NeedReadable(Node const &node);
void NeedWritable(Node const &node);
void NeedKind(Node const &node, Kind kind, char const *what);
char const *KindText(Kind kind);
std::string InterfaceOf(Kind kind);
std::string DisplayText(Store &store, Node &node);  // the value as text

void WriteInt(Store &store, Node &node, int64_t value);
void WriteDouble(Store &store, Node &node, double value);
void WriteString(Store &store, Node &node, std::string const &value);
void WriteBool(Store &store, Node &node, bool value);
void WriteEnumInt(Store &store, Node &node, int64_t value);
void WriteEnumString(Store &store, Node &node, std::string const &value);
void DoExecute(Store &store, Node &node);

}}  // namespace Pelkar::sim
