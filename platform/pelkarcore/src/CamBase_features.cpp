// Camera features by name, feature stacks and the two feature modes.
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "pelkar/CamBase.h"
#include "pelkar/Feature.h"
#include "pelkar/FeatureStack.h"
#include "sim/Device.h"
#include "sim/Faults.h"
#include "sim/FeatureStore.h"
#include "sim/FeatureTable.h"
#include "sim/Journal.h"

namespace Pelkar {

using sim::CheckFault;
using sim::JournalAdd;

namespace {

// Feature objects and feature lists handed out by reference stay valid while
// the caller may still hold them: their store is kept even after the camera
// disconnects or its device leaves the simulation (until the simulation is
// reset).
std::mutex g_keptMutex;
// Callers must hold g_keptMutex. The set orders by pointer, so keeping the same store again adds
// nothing.
std::set<std::shared_ptr<sim::Store>> &Kept() {
    static auto *object = new std::set<std::shared_ptr<sim::Store>>();  // never destroyed: threads may use it during the process's exit
    return *object;
}

void Keep(sim::Device &device) { sim::KeepStore(device.features.GetStore()); }

// The synchronous feature mode of each device (off until set).
std::mutex g_modeMutex;
// Callers must hold g_modeMutex. The key is the bare device address; the weak pointer beside it
// tells whether the entry still belongs to a living device, without keeping that device alive.
std::map<sim::Device const *, std::pair<std::weak_ptr<sim::Device>, bool>> &Synchron() {
    static auto *object = new std::map<sim::Device const *, std::pair<std::weak_ptr<sim::Device>, bool>>();  // never destroyed: threads may use it during the process's exit
    return *object;
}

struct RegisterReset {
    RegisterReset() {
        // The two mutexes are taken one after the other and not nested, so this hook sets no lock
        // order between them. Once it has run, features and lists handed out earlier are no longer
        // kept by this set.
        sim::AddResetHook([] {
            {
                std::lock_guard<std::mutex> lock(g_keptMutex);
                Kept().clear();
            }
            std::lock_guard<std::mutex> lock(g_modeMutex);
            Synchron().clear();
        });
    }
} g_registerReset;

std::string ShowDouble(double v) {
    char buf[40];
    // 17 significant digits are enough to get the same double back when the text is read: 0.1 is
    // shown as 0.10000000000000001. The longest result, such as -2.2250738585072014e-308, has 24
    // characters and fits the buffer.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace

namespace sim {
// Other code can keep a store through this function as well; it takes the lock itself, so the
// caller must not hold g_keptMutex.
void KeepStore(std::shared_ptr<Store> const &store) {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    Kept().insert(store);
}
}  // namespace sim

Feature &CamBase::GetFeature(PelkString const &name) const {
    CheckFault("CamBase::GetFeature");
    JournalAdd("CamBase::GetFeature(" + name.str() + ")");
    auto device = NeedSimDevice();
    // The lookup comes before Keep, so one that throws leaves nothing kept. Keeping the store is
    // what lets the returned reference outlive the local device pointer and the connection.
    Feature &feature = device->features.Get(name.str());
    Keep(*device);
    return feature;
}

bool CamBase::HasFeature(PelkString const &name) const {
    CheckFault("CamBase::HasFeature");
    JournalAdd("CamBase::HasFeature(" + name.str() + ")");
    return NeedSimDevice()->features.Has(name.str());
}

bool CamBase::IsReadable(PelkString const &name) const {
    CheckFault("CamBase::IsReadable");
    JournalAdd("CamBase::IsReadable(" + name.str() + ")");
    return NeedSimDevice()->features.IsReadable(name.str());
}

bool CamBase::IsWritable(PelkString const &name) const {
    CheckFault("CamBase::IsWritable");
    JournalAdd("CamBase::IsWritable(" + name.str() + ")");
    return NeedSimDevice()->features.IsWritable(name.str());
}

// The overloads journal the type they were chosen for, so a log shows whether a value arrived as
// bool, chars, string, double, int32 or int64.
CamBase &CamBase::SetFeature(PelkString const &name, bool value) {
    CheckFault("CamBase::SetFeature");
    JournalAdd("CamBase::SetFeature(" + name.str() + ",bool," + (value ? "true" : "false") + ")");
    NeedSimDevice()->features.SetBool(name.str(), value);
    return *this;
}

// This overload is needed for string literals: without it, a char pointer would convert to bool in
// preference to PelkString, and SetFeature("Mode", "Off") would write true.
CamBase &CamBase::SetFeature(PelkString const &name, char const *value) {
    CheckFault("CamBase::SetFeature");
    // Null is treated as empty text, because building a std::string from a null pointer is
    // undefined.
    std::string text = value ? value : "";
    JournalAdd("CamBase::SetFeature(" + name.str() + ",chars," + text + ")");
    NeedSimDevice()->features.SetString(name.str(), text);
    return *this;
}

CamBase &CamBase::SetFeature(PelkString const &name, PelkString const &value) {
    CheckFault("CamBase::SetFeature");
    JournalAdd("CamBase::SetFeature(" + name.str() + ",string," + value.str() + ")");
    NeedSimDevice()->features.SetString(name.str(), value.str());
    return *this;
}

CamBase &CamBase::SetFeature(PelkString const &name, double value) {
    CheckFault("CamBase::SetFeature");
    JournalAdd("CamBase::SetFeature(" + name.str() + ",double," + ShowDouble(value) + ")");
    NeedSimDevice()->features.SetDouble(name.str(), value);
    return *this;
}

CamBase &CamBase::SetFeature(PelkString const &name, int32_t value) {
    CheckFault("CamBase::SetFeature");
    JournalAdd("CamBase::SetFeature(" + name.str() + ",int32," + std::to_string(value) + ")");
    // Both integer overloads end in SetInt; only the type named in the journal differs.
    NeedSimDevice()->features.SetInt(name.str(), value);
    return *this;
}

CamBase &CamBase::SetFeature(PelkString const &name, int64_t value) {
    CheckFault("CamBase::SetFeature");
    JournalAdd("CamBase::SetFeature(" + name.str() + ",int64," + std::to_string(value) + ")");
    NeedSimDevice()->features.SetInt(name.str(), value);
    return *this;
}

CamBase &CamBase::Execute(PelkString const &name) {
    CheckFault("CamBase::Execute");
    JournalAdd("CamBase::Execute(" + name.str() + ")");
    NeedSimDevice()->features.Execute(name.str());
    return *this;
}

FeatureList &CamBase::GetFeatureList() {
    CheckFault("CamBase::GetFeatureList");
    JournalAdd("CamBase::GetFeatureList()");
    auto device = NeedSimDevice();
    FeatureList &list = device->features.List();
    // As in GetFeature, the store is kept because the caller receives a reference into it.
    Keep(*device);
    return list;
}

FeatureList &CamBase::GetRuntimeInfoList() {
    CheckFault("CamBase::GetRuntimeInfoList");
    JournalAdd("CamBase::GetRuntimeInfoList()");
    auto device = NeedSimDevice();
    FeatureList &list = device->features.RuntimeInfoList();
    Keep(*device);
    return list;
}

CamBase &CamBase::WriteFeatureStack(FeatureStack const &stack) {
    CheckFault("CamBase::WriteFeatureStack");
    // The entries are fetched before the connection is checked, so the journal can state their
    // number even if the camera turns out not to be connected.
    auto entries = stack.Entries();
    JournalAdd("CamBase::WriteFeatureStack(" + std::to_string(entries.size()) + ")");
    auto device = NeedSimDevice();
    // A plain reference is enough here: the local device pointer keeps the table in existence
    // until all entries are written.
    sim::FeatureTable &table = device->features;
    // Entries are written in order; the first failing write ends the call
    // with its exception, the ones before it stay written.
    for (auto const &e : entries) {
        // The line is built up by kind. An int32 entry "Width" of 640 gives
        // "FeatureStack::Write(Width,int32,640)", while a command "Reset" has no value and gives
        // "FeatureStack::Write(Reset)".
        std::string line = "FeatureStack::Write(" + e.name;
        switch (e.kind) {
        case sim::StackEntry::kCommand:
            // In each case the journal entry precedes the write, so when a write fails its own
            // line is the last one from this stack.
            JournalAdd(line + ")");
            table.Execute(e.name);
            break;
        case sim::StackEntry::kInt32:
        case sim::StackEntry::kInt64:
            // Both integer kinds hold their value in intValue and are written alike; the kind only
            // selects the word in the journal.
            JournalAdd(line + (e.kind == sim::StackEntry::kInt32 ? ",int32," : ",int64,") +
                       std::to_string(e.intValue) + ")");
            table.SetInt(e.name, e.intValue);
            break;
        case sim::StackEntry::kDouble:
            JournalAdd(line + ",double," + ShowDouble(e.doubleValue) + ")");
            table.SetDouble(e.name, e.doubleValue);
            break;
        case sim::StackEntry::kString:
            JournalAdd(line + ",string," + e.text + ")");
            table.SetString(e.name, e.text);
            break;
        case sim::StackEntry::kBool:
            JournalAdd(line + ",bool," + (e.intValue ? "true" : "false") + ")");
            // A bool is stored in intValue as well, where anything other than 0 counts as true.
            table.SetBool(e.name, e.intValue != 0);
            break;
        }
    }
    return *this;
}

CamBase &CamBase::SetSynchronFeatureMode(bool mode) {
    CheckFault("CamBase::SetSynchronFeatureMode");
    JournalAdd(std::string("CamBase::SetSynchronFeatureMode(") + (mode ? "true" : "false") + ")");
    auto device = NeedSimDevice();
    std::lock_guard<std::mutex> lock(g_modeMutex);
    // Drop the entries of devices that are gone, so an address used again starts afresh.
    for (auto it = Synchron().begin(); it != Synchron().end();)
        it = it->second.first.expired() ? Synchron().erase(it) : std::next(it);
    // Overwrites an earlier setting for the same device. The mode belongs to the device, so the
    // cameras connected to it share one value.
    Synchron()[device.get()] = std::make_pair(std::weak_ptr<sim::Device>(device), mode);
    return *this;
}

bool CamBase::GetSynchronFeatureMode() {
    CheckFault("CamBase::GetSynchronFeatureMode");
    JournalAdd("CamBase::GetSynchronFeatureMode()");
    auto device = NeedSimDevice();
    std::lock_guard<std::mutex> lock(g_modeMutex);
    auto it = Synchron().find(device.get());
    // True needs three things: an entry for this address, an entry made for this very device, and
    // the mode switched on. If a new device got the address of a dead one, the old weak pointer
    // locks to null, the comparison fails and the answer is false.
    return it != Synchron().end() && it->second.first.lock() == device && it->second.second;
}

CamBase &CamBase::SetAdjustFeatureValueMode(bool mode) {
    CheckFault("CamBase::SetAdjustFeatureValueMode");
    JournalAdd(std::string("CamBase::SetAdjustFeatureValueMode(") + (mode ? "true" : "false") + ")");
    // This mode is kept in the device's feature table, unlike the synchronous mode, which is held
    // in the map above.
    NeedSimDevice()->features.SetAdjustValues(mode);
    return *this;
}

bool CamBase::GetAdjustFeatureValueMode() {
    CheckFault("CamBase::GetAdjustFeatureValueMode");
    JournalAdd("CamBase::GetAdjustFeatureValueMode()");
    return NeedSimDevice()->features.GetAdjustValues();
}

}  // namespace Pelkar
