/*
 * Implements the typed, named feature values of a simulated device: a process-wide list of default
 * definitions seeds each table, and the table keeps definitions and current values in a Store. A
 * write by name finds the node, picks the rule for its kind, checks access and range, and stores
 * the result in the slot that the selector currently points to. The store's recursive mutex covers
 * that whole path, and the change hook runs after the lock is let go. The Write functions,
 * DisplayText and SlotOf take no lock themselves, so their callers must hold it.
 */
#include "sim/FeatureTable.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <new>

#include "pelkar/CamBase.h"
#include "sim/Device.h"
#include "sim/FeatureStore.h"
#include "sim/Fork.h"

namespace Pelkar { namespace sim {

// ---- definitions ----

namespace {
FeatureDef Named(Kind kind, std::string name) {
    FeatureDef d;
    d.kind = kind;
    d.name = std::move(name);
    return d;
}
}  // namespace

// The builders check nothing: a start value outside the range is kept as given, since the range
// rules apply to later writes and not to definitions.
FeatureDef FeatureDef::Int(std::string name, int64_t value, int64_t min, int64_t max, int64_t inc) {
    FeatureDef d = Named(Kind::Integer, std::move(name));
    d.intValue = value;
    d.intMin = min;
    d.intMax = max;
    d.intInc = inc;
    return d;
}

// The increment stays at its default of 0, so a feature built this way accepts every value in its
// range until doubleInc is set on the result.
FeatureDef FeatureDef::Double(std::string name, double value, double min, double max, uint64_t precision,
                              std::string unit) {
    FeatureDef d = Named(Kind::Double, std::move(name));
    d.doubleValue = value;
    d.doubleMin = min;
    d.doubleMax = max;
    d.precision = precision;
    d.unit = std::move(unit);
    return d;
}

FeatureDef FeatureDef::String(std::string name, std::string value, int64_t maxLength) {
    FeatureDef d = Named(Kind::String, std::move(name));
    d.stringValue = std::move(value);
    d.maxLength = maxLength;
    return d;
}

FeatureDef FeatureDef::Bool(std::string name, bool value) {
    FeatureDef d = Named(Kind::Bool, std::move(name));
    d.boolValue = value;
    return d;
}

FeatureDef FeatureDef::Command(std::string name) { return Named(Kind::Command, std::move(name)); }

FeatureDef FeatureDef::Enum(std::string name, std::vector<EnumEntry> entries) {
    FeatureDef d = Named(Kind::Enumeration, std::move(name));
    d.entries = std::move(entries);
    // An enumeration keeps its current value as the entry's number, not its position: entries with
    // values 3 and 5 start at 3.
    d.intValue = d.entries.empty() ? 0 : d.entries.front().value;
    return d;
}

FeatureDef FeatureDef::Register(std::string name, uint64_t address, uint64_t length) {
    FeatureDef d = Named(Kind::Register, std::move(name));
    d.address = address;
    // The register starts as length zero bytes, and its length is afterwards known just from the
    // size of this vector.
    d.registerBytes.assign(length, 0);
    return d;
}

namespace {
// Guards the list behind Registry(). It is not recursive, so code that runs under it,
// NamedFeatureDefinitions included, must not call RegisterDefault or DefaultDefinitions.
std::mutex g_registryMutex;
// Called with g_registryMutex held.
std::vector<FeatureDef> &Registry() {
    // Never destroyed: threads may still look features up during the exit.
    static auto *defs = new std::vector<FeatureDef>(NamedFeatureDefinitions());
    return *defs;
}
// Replacing in place keeps the position of a name, and so the feature order of tables built later.
// Because Registry() fills itself on first use, the named features come first even when a test
// registers its own before any table exists.
void RegisterLocked(FeatureDef const &def) {
    auto &defs = Registry();
    for (auto &d : defs) {
        if (d.name == def.name) {
            d = def;
            return;
        }
    }
    defs.push_back(def);
}
// The static object below passes the registry mutex to ForkLock once, during static
// initialization, with its rank among the locks.
struct RegisterForkLock {
    RegisterForkLock() { ForkLock(g_registryMutex, kForkRankFeatureDefaults); }
} g_registerForkLock;
}  // namespace

// Builds a new mutex over the old one without destroying it, because destroying a mutex that may
// be locked is undefined. It must run before any other use of this table in the child, and while
// no other thread of the child uses the table.
void FeatureTable::AfterFork() { new (&m_store->mutex) std::recursive_mutex; }

void RegisterDefault(FeatureDef const &def) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    RegisterLocked(def);
}

// The whole batch goes in under one lock, so a table built at the same time does not see half of
// it.
void RegisterDefaults(std::vector<FeatureDef> const &defs) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (auto const &d : defs)
        RegisterLocked(d);
}

// Returns a copy, made before the lock is released, so the caller can walk it while others
// register more.
std::vector<FeatureDef> DefaultDefinitions() {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    return Registry();
}

void TouchDefaultDefinitions() {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    (void)Registry();
}

// ---- rules ----

namespace {
std::string Quote(std::string const &name) { return "'" + name + "'"; }

// Being noreturn, it lets the Write functions go on below a refused value without a return of
// their own; nothing has been stored at that point.
[[noreturn]] void Refuse(std::string const &text) { throw InvalidArgumentException(text.c_str()); }
}  // namespace

// The texts carry their article because NeedKind puts them in the middle of a sentence, as in "is
// not an integer feature (SetFeature)".
char const *KindText(Kind kind) {
    switch (kind) {
    case Kind::Integer: return "an integer";
    case Kind::Double: return "a floating-point";
    case Kind::String: return "a string";
    case Kind::Bool: return "a boolean";
    case Kind::Command: return "a command";
    case Kind::Enumeration: return "an enumeration";
    case Kind::Register: return "a register";
    }
    return "an unknown";
}

std::string InterfaceOf(Kind kind) {
    switch (kind) {
    case Kind::Integer: return "IInteger";
    case Kind::Double: return "IFloat";
    case Kind::String: return "IString";
    case Kind::Bool: return "IBoolean";
    case Kind::Command: return "ICommand";
    case Kind::Enumeration: return "IEnumeration";
    case Kind::Register: return "IRegister";
    }
    return "IValue";
}

// The Write functions do not check the kind, so a caller must either switch on it or call this
// first; otherwise a write would land in a slot member that the feature does not use.
void NeedKind(Node const &node, Kind kind, char const *what) {
    if (node.def.kind != kind)
        throw FeatureAccessException(
            ("Feature " + Quote(node.def.name) + " is not " + KindText(kind) + " feature (" + what + ")").c_str());
}

// Availability is tested before the access right, so a feature that is both unavailable and
// unreadable is reported as unavailable.
void NeedReadable(Node const &node) {
    if (!node.def.available)
        throw NoAccessException(("Feature " + Quote(node.def.name) + " is not available").c_str());
    if (!node.def.readable)
        throw NoAccessException(("Feature " + Quote(node.def.name) + " is not readable").c_str());
}

void NeedWritable(Node const &node) {
    if (!node.def.available)
        throw NoAccessException(("Feature " + Quote(node.def.name) + " is not available").c_str());
    if (!node.def.writable)
        throw NoAccessException(("Feature " + Quote(node.def.name) + " is not writable").c_str());
}

// Copies the values of all kinds, whatever the kind of the definition. The pending count stays 0,
// so a command that was still busy counts as done after a reset.
Slot InitialSlot(FeatureDef const &def) {
    Slot s;
    s.i = def.intValue;
    s.d = def.doubleValue;
    s.s = def.stringValue;
    s.b = def.boolValue;
    s.reg = def.registerBytes;
    return s;
}

// Makes no access check, so a caller that must respect readability calls NeedReadable first. For a
// selected feature the text is that of the current selector value.
std::string DisplayText(Store &store, Node &node) {
    Slot &slot = store.SlotOf(node);
    char buf[64];
    switch (node.def.kind) {
    case Kind::Integer:
        std::snprintf(buf, sizeof buf, "%" PRId64, slot.i);
        return buf;
    case Kind::Double: {
        // Large values need more room than buf ("%f" writes every digit).
        int digits = static_cast<int>(node.def.precision > 17 ? 17 : node.def.precision);
        // The first call only measures and the second writes. With two digits, 1e300 takes 304
        // characters, far more than buf holds. The extra byte in the second call is for the
        // terminating zero, which falls on the string's own terminator.
        int n = std::snprintf(nullptr, 0, "%.*f", digits, slot.d);
        std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
        if (n > 0)
            std::snprintf(&text[0], text.size() + 1, "%.*f", digits, slot.d);
        return text;
    }
    case Kind::String: return slot.s;
    case Kind::Bool: return slot.b ? "true" : "false";
    case Kind::Command: return slot.pending > 0 ? "Busy" : "Done";
    case Kind::Enumeration:
        for (auto const &e : node.def.entries)
            if (e.value == slot.i)
                return e.name;
        // A value that matches no entry, such as the 0 of an enumeration without entries, is shown
        // as its number.
        std::snprintf(buf, sizeof buf, "%" PRId64, slot.i);
        return buf;
    case Kind::Register: {
        std::string out;
        for (uint8_t b : slot.reg) {
            // Two digits per byte keep the text unambiguous: the bytes 10 and 255 give "0AFF".
            std::snprintf(buf, sizeof buf, "%02X", b);
            out += buf;
        }
        return out;
    }
    }
    return std::string();
}

// In adjust mode the value is moved to the range and then to the nearest step; otherwise a value
// off the range or the step is refused and the old one stays. Steps count from intMin, not from 0:
// with a minimum of 1 and an increment of 4 the valid values are 1, 5, 9 and so on.
void WriteInt(Store &store, Node &node, int64_t value) {
    NeedWritable(node);
    FeatureDef const &d = node.def;
    // An increment of zero or less counts as 1, which also keeps the divisions below from dividing
    // by zero.
    int64_t inc = d.intInc > 0 ? d.intInc : 1;
    if (store.adjust) {
        if (value < d.intMin)
            value = d.intMin;
        if (value > d.intMax)
            value = d.intMax;
        // Adding half an increment before the division rounds to the nearest step, with ties going
        // up: from minimum 0 with increment 4, the value 6 gives (6 + 2) / 4 = 2 steps, so 8. The
        // sum is done in 128 bits because value minus intMin can exceed 64 bits when the range is
        // wide.
        __int128 steps = (static_cast<__int128>(value) - d.intMin + inc / 2) / inc;
        __int128 v = d.intMin + steps * inc;
        // Rounding up can pass a maximum that is not itself on a step: with range 0 to 10 and
        // increment 4, the value 10 becomes 12 and is brought back to 8.
        while (v > d.intMax)
            v -= inc;
        value = static_cast<int64_t>(v);
    } else {
        if (value < d.intMin || value > d.intMax) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "Value %" PRId64 " is outside [%" PRId64 ", %" PRId64 "] of feature ",
                          value, d.intMin, d.intMax);
            Refuse(buf + Quote(d.name));
        }
        if ((static_cast<__int128>(value) - d.intMin) % inc != 0) {
            char buf[120];
            std::snprintf(buf, sizeof buf, "Value %" PRId64 " does not fit the increment %" PRId64 " of feature ",
                          value, inc);
            Refuse(buf + Quote(d.name));
        }
    }
    store.SlotOf(node).i = value;
}

void WriteDouble(Store &store, Node &node, double value) {
    NeedWritable(node);
    FeatureDef const &d = node.def;
    // NaN has to be caught first, in both modes: it would pass the range comparisons below, which
    // are false for it, and fmax would silently turn it into the minimum.
    if (std::isnan(value))
        Refuse("Value NaN is not allowed for feature " + Quote(d.name));
    if (store.adjust) {
        value = std::fmin(std::fmax(value, d.doubleMin), d.doubleMax);
        if (d.doubleInc > 0) {
            // As for integers, the steps start at the minimum and the result may pass the maximum:
            // with range 0 to 2 and increment 0.75, the value 2 rounds to 3 steps, 2.25, and the
            // next line takes it back to 1.5.
            value = d.doubleMin + std::round((value - d.doubleMin) / d.doubleInc) * d.doubleInc;
            if (value > d.doubleMax)
                value -= d.doubleInc;
        }
    } else {
        if (value < d.doubleMin || value > d.doubleMax) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "Value %g is outside [%g, %g] of feature ", value, d.doubleMin,
                          d.doubleMax);
            Refuse(buf + Quote(d.name));
        }
        if (d.doubleInc > 0) {
            double steps = (value - d.doubleMin) / d.doubleInc;
            // Exact comparison would refuse valid values, since 0.3 / 0.1 gives
            // 2.9999999999999996. The tolerance grows with the number of steps because the
            // rounding error does too. An accepted value is stored as it was given, not moved onto
            // the step.
            if (std::fabs(steps - std::round(steps)) > 1e-9 * std::fmax(1.0, std::fabs(steps))) {
                char buf[120];
                std::snprintf(buf, sizeof buf, "Value %g does not fit the increment %g of feature ", value,
                              d.doubleInc);
                Refuse(buf + Quote(d.name));
            }
        }
    }
    store.SlotOf(node).d = value;
}

void WriteString(Store &store, Node &node, std::string const &value) {
    NeedWritable(node);
    // The limit counts bytes, not characters, so a UTF-8 letter with an accent uses two. Adjust
    // mode has no effect here: a text that is too long is refused, never cut.
    if (static_cast<int64_t>(value.size()) > node.def.maxLength) {
        char buf[120];
        std::snprintf(buf, sizeof buf, "Text of %zu bytes is longer than %" PRId64 " bytes allowed for feature ",
                      value.size(), node.def.maxLength);
        Refuse(buf + Quote(node.def.name));
    }
    store.SlotOf(node).s = value;
}

void WriteBool(Store &store, Node &node, bool value) {
    NeedWritable(node);
    store.SlotOf(node).b = value;
}

// Only values of defined entries are taken, in adjust mode too, as there is no sensible nearest
// entry.
void WriteEnumInt(Store &store, Node &node, int64_t value) {
    NeedWritable(node);
    for (auto const &e : node.def.entries) {
        if (e.value == value) {
            store.SlotOf(node).i = value;
            return;
        }
    }
    char buf[80];
    std::snprintf(buf, sizeof buf, "Value %" PRId64 " is no entry of feature ", value);
    Refuse(buf + Quote(node.def.name));
}

void WriteEnumString(Store &store, Node &node, std::string const &value) {
    NeedWritable(node);
    for (auto const &e : node.def.entries) {
        // The name must match exactly, including case; what gets stored is the entry's number, so
        // reads by number and by name agree.
        if (e.name == value) {
            store.SlotOf(node).i = e.value;
            return;
        }
    }
    Refuse(Quote(value) + " is no entry of feature " + Quote(node.def.name));
}

void DoExecute(Store &store, Node &node) {
    NeedKind(node, Kind::Command, "Execute");
    NeedWritable(node);
    // Executing again while the command is still pending starts the count anew instead of adding
    // to it. With pendingPolls at 0 the command is done at once.
    store.SlotOf(node).pending = node.def.pendingPolls;
}

// ---- store ----

Node *Store::Find(std::string const &name) const {
    auto it = index.find(name);
    return it == index.end() ? nullptr : nodes[it->second].get();
}

Node &Store::Need(std::string const &name) const {
    Node *n = Find(name);
    if (!n)
        throw FeatureAccessException(("Feature " + Quote(name) + " not found").c_str());
    return *n;
}

// Follows the selector to its current number and uses that as the key. If a selector at 2 selects
// a gain, the gain's slot is the one under key 2, and it stays there while the selector is
// elsewhere. A selector can itself be selected, hence the recursion.
Slot &Store::SlotOf(Node &node, int depth) {
    // The depth limit ends the recursion when selectors form a circle, such as two features that
    // select each other; the plain value is used then.
    if (node.selectedBy.empty() || depth > 8)
        return node.value;
    Node *selector = Find(node.selectedBy);
    if (!selector)
        return node.value;
    int64_t key = SlotOf(*selector, depth + 1).i;
    auto it = node.perSelector.find(key);
    if (it == node.perSelector.end())
        it = node.perSelector.emplace(key, InitialSlot(node.def)).first;
    return it->second;
}

// The store is passed to the Feature objects as a weak_ptr because they sit in the store's own
// lists; a shared one would keep the store alive forever.
void Store::Define(std::weak_ptr<Store> const &self, FeatureDef const &def) {
    Node *node = Find(def.name);
    if (!node) {
        nodes.push_back(std::unique_ptr<Node>(new Node));
        node = nodes.back().get();
        index[def.name] = nodes.size() - 1;
        node->entries.reset(new FeatureList);
        node->selected.reset(new FeatureList);
        Feature feature(self, def.name);
        // The group chooses the list just once, when the name is new. Defining the name again with
        // another group leaves the feature in its first list.
        node->own = def.group == "RuntimeInfo" ? &runtime.Append(feature) : &all.Append(feature);
    }
    node->def = def;
    node->value = InitialSlot(def);
    // Values kept per selector value came from the old definition and might break the new range,
    // so they go too.
    node->perSelector.clear();
    for (auto const &e : def.entries)
        node->entries->Append(Feature(self, def.name, e.name));
    RelinkSelectors(self);
}

void Store::RelinkSelectors(std::weak_ptr<Store> const &self) {
    // The links are rebuilt from nothing because a new definition may have dropped a feature from
    // its selects.
    for (auto &n : nodes)
        n->selectedBy.clear();
    for (auto &n : nodes) {
        for (auto const &name : n->def.selects) {
            Node *target = Find(name);
            // A selected name that is not defined yet is skipped and gets its link when it is
            // defined, since each Define links again. A feature that names itself is left out, as
            // SlotOf would only circle on it. When two features select the same one, the later in
            // table order overwrites the earlier.
            if (target && target != n.get())
                target->selectedBy = n->def.name;
            n->selected->Append(Feature(self, name));
        }
    }
}

void Store::RunHook(std::string const &name) {
    std::function<void(std::string const &)> h;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // The hook is copied under the lock and called without it, so it may write features or
        // replace itself. A hook being replaced by another thread can therefore still run once
        // more.
        h = hook;
    }
    if (h)
        h(name);
}

// ---- table ----

FeatureTable::FeatureTable() : FeatureTable(DefaultDefinitions()) {}

FeatureTable::FeatureTable(std::vector<FeatureDef> const &defs) : m_store(std::make_shared<Store>()) {
    std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
    for (auto const &d : defs)
        m_store->Define(m_store, d);
}

// The empty store made here is replaced by the assignment; it just keeps m_store from being null.
FeatureTable::FeatureTable(FeatureTable const &other) : m_store(std::make_shared<Store>()) { *this = other; }

// Takes definitions, values and the adjust flag into a new store. The change hook is not copied,
// and Feature objects of the old store do not move to the new one.
FeatureTable &FeatureTable::operator=(FeatureTable const &other) {
    if (this == &other)
        return *this;
    std::vector<FeatureDef> defs;
    std::vector<std::pair<Slot, std::map<int64_t, Slot>>> values;
    bool adjust;
    {
        // The other table's lock is released before the new store is locked, so two tables copied
        // from each other at once cannot block one another.
        std::lock_guard<std::recursive_mutex> lock(other.m_store->mutex);
        defs.reserve(other.m_store->nodes.size());
        values.reserve(other.m_store->nodes.size());
        for (auto const &n : other.m_store->nodes) {
            defs.push_back(n->def);
            values.emplace_back(n->value, n->perSelector);
        }
        adjust = other.m_store->adjust;
    }
    m_store = std::make_shared<Store>();
    std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
    for (auto const &d : defs)
        m_store->Define(m_store, d);
    // Values go in after the definitions because Define resets a node. The positions match: names
    // in a store are unique, so each definition creates exactly one node, in the same order.
    for (size_t i = 0; i < values.size(); ++i) {
        m_store->nodes[i]->value = values[i].first;
        m_store->nodes[i]->perSelector = values[i].second;
    }
    m_store->adjust = adjust;
    return *this;
}

FeatureTable::~FeatureTable() = default;

void FeatureTable::Define(FeatureDef const &def) {
    std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
    m_store->Define(m_store, def);
}

bool FeatureTable::Has(std::string const &name) const {
    std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
    return m_store->Find(name) != nullptr;
}

std::vector<std::string> FeatureTable::Names() const {
    std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
    std::vector<std::string> out;
    for (auto const &n : m_store->nodes)
        out.push_back(n->def.name);
    return out;
}

// Selectors go back to their defined values as well. This is no write: access rights are not
// checked and the change hook does not run.
void FeatureTable::ResetValues() {
    std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
    for (auto &n : m_store->nodes) {
        n->value = InitialSlot(n->def);
        n->perSelector.clear();
    }
}

// The reference belongs to the current store, so assigning to this table ends its use unless
// someone else holds that store.
Feature &FeatureTable::Get(std::string const &name) {
    std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
    return *m_store->Need(name).own;
}

FeatureList &FeatureTable::List() { return m_store->all; }
FeatureList &FeatureTable::RuntimeInfoList() { return m_store->runtime; }

bool FeatureTable::IsReadable(std::string const &name) const {
    std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
    Node *n = m_store->Find(name);
    return n && n->def.available && n->def.readable;
}

bool FeatureTable::IsWritable(std::string const &name) const {
    std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
    Node *n = m_store->Find(name);
    return n && n->def.available && n->def.writable;
}

// The inner block ends the lock before the hook is called, and an exception from a refused write
// leaves before the hook, so the hook hears of successful writes only. The other setters and
// Execute have the same shape.
void FeatureTable::SetInt(std::string const &name, int64_t value) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
        Node &n = m_store->Need(name);
        switch (n.def.kind) {
        case Kind::Integer: WriteInt(*m_store, n, value); break;
        case Kind::Double: WriteDouble(*m_store, n, static_cast<double>(value)); break;
        case Kind::Bool: WriteBool(*m_store, n, value != 0); break;
        case Kind::Enumeration: WriteEnumInt(*m_store, n, value); break;
        // The kind cannot be Integer here, so this call always throws, with the message for the
        // wrong kind.
        default: NeedKind(n, Kind::Integer, "SetFeature");
        }
    }
    m_store->RunHook(name);
}

void FeatureTable::SetDouble(std::string const &name, double value) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
        Node &n = m_store->Need(name);
        switch (n.def.kind) {
        case Kind::Double: WriteDouble(*m_store, n, value); break;
        case Kind::Integer:
            // The upper limit is exclusive because 2^63 is a double but one more than the largest
            // int64_t. Written as a negation, the test also refuses NaN, and llround never gets a
            // value that it cannot represent.
            if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
                throw InvalidArgumentException(("Value is outside the range of feature " + Quote(name)).c_str());
            // Halves are rounded away from zero, so 2.5 becomes 3 and -2.5 becomes -3; the
            // integer's range and increment are checked after that.
            WriteInt(*m_store, n, static_cast<int64_t>(std::llround(value)));
            break;
        default: NeedKind(n, Kind::Double, "SetFeature");
        }
    }
    m_store->RunHook(name);
}

void FeatureTable::SetString(std::string const &name, std::string const &value) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
        Node &n = m_store->Need(name);
        if (n.def.kind == Kind::Enumeration)
            WriteEnumString(*m_store, n, value);
        else {
            NeedKind(n, Kind::String, "SetFeature");
            WriteString(*m_store, n, value);
        }
    }
    m_store->RunHook(name);
}

void FeatureTable::SetBool(std::string const &name, bool value) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
        Node &n = m_store->Need(name);
        if (n.def.kind == Kind::Integer)
            WriteInt(*m_store, n, value ? 1 : 0);
        else {
            NeedKind(n, Kind::Bool, "SetFeature");
            WriteBool(*m_store, n, value);
        }
    }
    m_store->RunHook(name);
}

void FeatureTable::Execute(std::string const &name) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
        DoExecute(*m_store, m_store->Need(name));
    }
    m_store->RunHook(name);
}

// The flag affects later writes only; values already stored are not adjusted.
void FeatureTable::SetAdjustValues(bool on) {
    std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
    m_store->adjust = on;
}

bool FeatureTable::GetAdjustValues() const {
    std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
    return m_store->adjust;
}

// An empty function turns notification off, as RunHook tests for it.
void FeatureTable::SetChangeHook(std::function<void(std::string const &)> hook) {
    std::lock_guard<std::recursive_mutex> lock(m_store->mutex);
    m_store->hook = std::move(hook);
}

}}  // namespace Pelkar::sim
