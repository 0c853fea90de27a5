// Control API of the feature tables of simulated cameras, for tests.
// Loaded through ctypes; never part of the Python module.
//
// Every function names a camera by its id and returns 0, or -1 when the
// camera (or, for the set_ functions, the feature) does not exist. A define_
// function adds the feature to the end of the camera's feature list, or
// replaces the definition of a feature of that name in place; the value
// starts as defined.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/Device.h"
#include "sim/FeatureStore.h"
#include "sim/FeatureTable.h"

#define PELKARSIM_API extern "C" __attribute__((visibility("default")))

using namespace Pelkar;
using namespace Pelkar::sim;

namespace {

std::shared_ptr<Device> Dev(char const *id) { return id ? FindDevice(id) : nullptr; }

int Define(char const *id, FeatureDef const &def) {
    auto d = Dev(id);
    if (!d)
        return -1;
    d->features.Define(def);
    return 0;
}

std::vector<std::string> Split(char const *text, char sep) {
    std::vector<std::string> out;
    if (!text || !*text)
        return out;
    std::string s(text), part;
    for (char c : s) {
        if (c == sep) {
            out.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    out.push_back(part);
    return out;
}

// Runs f(store, node) on an existing feature under its store's lock.
template <class F>
int WithFeature(char const *id, char const *name, F f) {
    auto d = Dev(id);
    if (!d || !name)
        return -1;
    std::shared_ptr<Store> store = d->features.GetStore();
    std::lock_guard<std::recursive_mutex> lock(store->mutex);
    Node *node = store->Find(name);
    if (!node)
        return -1;
    f(store, *node);
    return 0;
}

// Changes the definition of an existing feature, keeping its current value.
template <class F>
int Change(char const *id, char const *name, F change) {
    return WithFeature(id, name, [&](std::shared_ptr<Store> const &store, Node &node) { change(*store, node); });
}

}  // namespace

PELKARSIM_API int pelkarsim_feature_define_int(char const *id, char const *name, int64_t value, int64_t min,
                                               int64_t max, int64_t inc) {
    return name ? Define(id, FeatureDef::Int(name, value, min, max, inc)) : -1;
}

// inc 0: no increment. unit may be NULL.
PELKARSIM_API int pelkarsim_feature_define_double(char const *id, char const *name, double value, double min,
                                                  double max, double inc, uint64_t precision, char const *unit) {
    if (!name)
        return -1;
    FeatureDef def = FeatureDef::Double(name, value, min, max, precision, unit ? unit : "");
    def.doubleInc = inc;
    return Define(id, def);
}

// The value is `length` bytes, which need not be valid UTF-8 and may be
// longer than max_length.
PELKARSIM_API int pelkarsim_feature_define_string(char const *id, char const *name, char const *bytes,
                                                  size_t length, int64_t max_length) {
    if (!name)
        return -1;
    return Define(id, FeatureDef::String(name, std::string(bytes ? bytes : "", bytes ? length : 0), max_length));
}

PELKARSIM_API int pelkarsim_feature_define_bool(char const *id, char const *name, int value) {
    return name ? Define(id, FeatureDef::Bool(name, value != 0)) : -1;
}

// pending_polls: how many IsDone calls answer false after each Execute.
PELKARSIM_API int pelkarsim_feature_define_command(char const *id, char const *name, int pending_polls) {
    if (!name)
        return -1;
    FeatureDef def = FeatureDef::Command(name);
    def.pendingPolls = pending_polls;
    return Define(id, def);
}

// entries: "Name=value;Name=value" in list order ("" for none); the current
// value is that of the first entry.
PELKARSIM_API int pelkarsim_feature_define_enum(char const *id, char const *name, char const *entries) {
    if (!name)
        return -1;
    std::vector<EnumEntry> list;
    for (auto const &item : Split(entries, ';')) {
        auto eq = item.find('=');
        if (eq == std::string::npos)
            return -1;
        // A value that is no number refuses the definition.
        std::string number = item.substr(eq + 1);
        char *end = nullptr;
        errno = 0;
        long long value = std::strtoll(number.c_str(), &end, 10);
        if (number.empty() || *end || errno == ERANGE)
            return -1;
        list.push_back(EnumEntry{item.substr(0, eq), value});
    }
    return Define(id, FeatureDef::Enum(name, list));
}

// A register at `address` holding `length` bytes (copied from bytes, or
// zeros when bytes is NULL).
PELKARSIM_API int pelkarsim_feature_define_register(char const *id, char const *name, uint64_t address,
                                                    uint8_t const *bytes, size_t length) {
    if (!name)
        return -1;
    FeatureDef def = FeatureDef::Register(name, address, length);
    if (bytes)
        def.registerBytes.assign(bytes, bytes + length);
    return Define(id, def);
}

// Access state of a feature.
PELKARSIM_API int pelkarsim_feature_set_access(char const *id, char const *name, int readable, int writable,
                                               int available) {
    return Change(id, name, [&](Store &, Node &n) {
        n.def.readable = readable != 0;
        n.def.writable = writable != 0;
        n.def.available = available != 0;
    });
}

// Descriptive texts; a NULL text keeps the present one.
PELKARSIM_API int pelkarsim_feature_set_texts(char const *id, char const *name, char const *display_name,
                                              char const *tool_tip, char const *description,
                                              char const *visibility, char const *representation,
                                              char const *unit) {
    return Change(id, name, [&](Store &, Node &n) {
        if (display_name)
            n.def.displayName = display_name;
        if (tool_tip)
            n.def.toolTip = tool_tip;
        if (description)
            n.def.description = description;
        if (visibility)
            n.def.visibility = visibility;
        if (representation)
            n.def.representation = representation;
        if (unit)
            n.def.unit = unit;
    });
}

// Makes a feature a selector of the named features ("A;B", in that order;
// "" makes it no selector).
PELKARSIM_API int pelkarsim_feature_set_selects(char const *id, char const *name, char const *selected) {
    return WithFeature(id, name, [&](std::shared_ptr<Store> const &store, Node &n) {
        n.def.selects = Split(selected, ';');
        store->RelinkSelectors(store);
    });
}

// Copies the raw bytes of the current value of a string feature (or the
// current bytes of a register) into buf; returns the full length, or -1.
PELKARSIM_API long pelkarsim_feature_raw(char const *id, char const *name, char *buf, size_t size) {
    long result = -1;
    Change(id, name, [&](Store &store, Node &n) {
        Slot &slot = store.SlotOf(n);
        std::string bytes = n.def.kind == Kind::Register ? std::string(slot.reg.begin(), slot.reg.end()) : slot.s;
        if (buf && size)
            std::memcpy(buf, bytes.data(), bytes.size() < size ? bytes.size() : size);
        result = static_cast<long>(bytes.size());
    });
    return result;
}

// Sets the raw bytes of the current value of a string feature (unchecked).
PELKARSIM_API int pelkarsim_feature_set_raw(char const *id, char const *name, char const *bytes, size_t length) {
    return Change(id, name,
                  [&](Store &store, Node &n) { store.SlotOf(n).s.assign(bytes ? bytes : "", bytes ? length : 0); });
}

// The current integer value (integer, enumeration) of a feature, read
// without any access check; 0 when absent.
PELKARSIM_API int64_t pelkarsim_feature_int(char const *id, char const *name) {
    int64_t v = 0;
    Change(id, name, [&](Store &store, Node &n) { v = store.SlotOf(n).i; });
    return v;
}
