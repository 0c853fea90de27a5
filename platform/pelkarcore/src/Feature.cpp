// The untyped feature accessor and the shared machinery of all accessors.
#include "pelkar/Feature.h"

#include <cstring>

#include "pelkar/CamBase.h"
#include "sim/CamLink.h"
#include "sim/Device.h"
#include "sim/Faults.h"
#include "sim/FeatureStore.h"
#include "sim/FeatureTable.h"
#include "sim/Live.h"

namespace Pelkar {

using sim::CheckFault;
using sim::Kind;
using sim::Node;
using sim::Store;

// An open feature: the store kept alive and locked, the node found.
struct FeatureOps {
    struct Open {
        // Declared before the lock for two reasons: the lock is built from this store's mutex, and
        // members are destroyed in reverse order, so the mutex is released before this share of
        // the store is given up.
        std::shared_ptr<Store> store;
        // The mutex is recursive, so a thread that already holds it can open another feature of
        // the same store without blocking itself.
        std::unique_lock<std::recursive_mutex> lock;
        Node *node = nullptr;
        sim::EnumEntry const *entry = nullptr;  // for an entry feature

        // The lock is taken before the node is looked up. If the lookup throws, the members
        // already built are destroyed, which unlocks the store again.
        Open(std::shared_ptr<Store> s, std::string const &name) : store(std::move(s)), lock(store->mutex) {
            node = &store->Need(name);
        }
        // The slot is reached by reference, so it should be read or written only while this object
        // still holds the lock.
        sim::Slot &Slot() { return store->SlotOf(*node); }
        // Releases the lock and tells the table's hook about a change.
        void Changed() {
            // The name is copied while the lock is held, because the node is no longer protected
            // once the next line has run.
            std::string name = node->def.name;
            // The hook is called after this lock is given up, while the store member still keeps
            // the store alive. Callers make this their last use of the open feature, since the
            // node must not be touched without the lock.
            lock.unlock();
            store->RunHook(name);
        }
    };

    static Open OpenFeature(Feature const &f) {
        // A default-constructed Feature has no name and ends here, before its store is looked at.
        if (f.m_name.empty())
            throw FeatureAccessException("Feature is not bound to a camera feature");
        // A Feature holds its store only weakly. Locking the pointer yields a share that lasts for
        // the whole operation, or null when the store has gone.
        std::shared_ptr<Store> s = f.m_store.lock();
        if (!s)
            throw NotConnectedException("The camera of this feature no longer exists");
        Open o(std::move(s), f.m_name);
        // An empty entry name means the feature as a whole. Otherwise the entry is searched by
        // name on each call, under the lock; if two entries had the same name, the last would be
        // used.
        if (!f.m_entry.empty()) {
            for (auto const &e : o.node->def.entries)
                if (e.name == f.m_entry)
                    o.entry = &e;
            if (!o.entry)
                throw FeatureAccessException(
                    ("Entry '" + f.m_entry + "' of feature '" + f.m_name + "' not found").c_str());
        }
        // The held lock travels out with the returned object, so the caller continues under the
        // same lock with no gap in between.
        return o;
    }

    // The camera is reached through its link only; the store found is kept
    // alive by the open feature even if the camera is destroyed meanwhile.
    static Open OpenBase(BaseFeature const &f) {
        // The device is looked up anew on each operation, so an accessor never caches a store or
        // node. The entry pointer stays null on this path, which is why the typed accessors need
        // no entry check.
        return Open(sim::CamLink::NeedDevice(f.m_camera)->features.GetStore(), f.m_name);
    }

    // An operation that an entry of an enumeration does not offer.
    static void NoEntry(Open const &o, char const *op) {
        // A null entry means the whole feature was opened, and the operation goes on.
        if (o.entry)
            throw FeatureAccessException(("Entry '" + o.entry->name + "' of feature '" + o.node->def.name +
                                          "' does not support " + op)
                                             .c_str());
    }
};

namespace {
using Open = FeatureOps::Open;

PelkString Text(std::string const &s) { return PelkString(s); }

// The feature's own setting wins. Without one, an integer gives "Linear", a double gives
// "PureNumber" and the other kinds give an empty text.
std::string RepresentationOf(Node const &n) {
    if (!n.def.representation.empty())
        return n.def.representation;
    if (n.def.kind == Kind::Integer)
        return "Linear";
    if (n.def.kind == Kind::Double)
        return "PureNumber";
    return std::string();
}

std::string DisplayNameOf(Node const &n) { return n.def.displayName.empty() ? n.def.name : n.def.displayName; }

// A command's completion: each pending poll reports "not done" once.
bool CountDown(sim::Slot &slot) {
    // Polling changes the state: with pending at 2, the calls return false, false and then true,
    // and stay true until the counter is raised again.
    if (slot.pending > 0) {
        slot.pending--;
        return false;
    }
    return true;
}

// The bytes of a register feature, once its kind, its access for `op` and the
// caller's buffer are checked.
std::vector<uint8_t> &RegisterBytes(Open &o, char const *op, bool write, void const *data, uint64_t length) {
    // The kind is checked first, so a feature of another kind is reported as such before its
    // access rights or the buffer are considered.
    sim::NeedKind(*o.node, Kind::Register, op);
    if (write)
        sim::NeedWritable(*o.node);
    else
        sim::NeedReadable(*o.node);
    std::vector<uint8_t> &bytes = o.Slot().reg;
    // A shorter length is allowed and means the leading part of the register. For a register of 4
    // bytes, a length of 2 passes and 5 throws.
    if (length > bytes.size())
        throw InvalidArgumentException(("Length is larger than register '" + o.node->def.name + "'").c_str());
    // A null buffer is accepted when the length is 0, since nothing will be copied.
    if (length && !data)
        throw InvalidArgumentException("No memory given for the register data");
    // This refers to the stored bytes, not a copy, so it is valid only while the caller's open
    // feature holds the lock.
    return bytes;
}

void CopyRegisterOut(Open &o, void *data, uint64_t length) {
    std::vector<uint8_t> const &bytes = RegisterBytes(o, "GetRegister", false, data, length);
    // Length 0 may come with a null pointer, which memcpy must not be given even for zero bytes.
    if (length)
        std::memcpy(data, bytes.data(), static_cast<size_t>(length));
}

// Overwrites only the first `length` bytes. The rest keep their values and the register keeps its
// size: writing 2 bytes to a register of 4 leaves the last 2 alone.
void CopyRegisterIn(Open &o, void const *data, uint64_t length) {
    std::vector<uint8_t> &bytes = RegisterBytes(o, "SetRegister", true, data, length);
    if (length)
        std::memcpy(bytes.data(), data, static_cast<size_t>(length));
}

// Every accessor passes its fault point `where` ("Class::Operation"); the
// checks below report the operation, the part after the last ':'.
char const *OpOf(char const *where) {
    // For "Feature::SetInt" the last colon is the one just before "SetInt", so that part is
    // returned. Text without a colon comes back whole.
    char const *colon = std::strrchr(where, ':');
    return colon ? colon + 1 : where;
}

Open OpenAt(Feature const &f, char const *where) {
    // The fault point is reached before the feature is opened, so no lock is held if it throws,
    // and it comes ahead of errors such as an unbound feature.
    CheckFault(where);
    return FeatureOps::OpenFeature(f);
}

Open OpenAt(BaseFeature const &f, char const *where) {
    CheckFault(where);
    return FeatureOps::OpenBase(f);
}

// An operation of a Feature that an enumeration entry does not offer.
Open OpenOwnAt(Feature const &f, char const *where) {
    // If the entry check throws, the local object is destroyed on the way out and the store is
    // unlocked.
    Open o = OpenAt(f, where);
    FeatureOps::NoEntry(o, OpOf(where));
    return o;
}

// An operation that needs a feature of `kind`.
Open OpenKindAt(Feature const &f, char const *where, Kind kind) {
    // The entry check precedes the kind check, so GetIntMin on an enumeration entry complains
    // about the entry and not about the kind.
    Open o = OpenOwnAt(f, where);
    sim::NeedKind(*o.node, kind, OpOf(where));
    return o;
}

// Typed accessors never address an entry, so this overload goes straight to the kind check.
Open OpenKindAt(BaseFeature const &f, char const *where, Kind kind) {
    Open o = OpenAt(f, where);
    sim::NeedKind(*o.node, kind, OpOf(where));
    return o;
}

// An operation that reads the value of a feature of `kind`.
template <class F>
Open OpenReadAt(F const &f, char const *where, Kind kind) {
    // The argument type selects the Feature or the BaseFeature overload. The kind is tested before
    // readability, so a mismatch in kind is the error reported when both fail.
    Open o = OpenKindAt(f, where, kind);
    sim::NeedReadable(*o.node);
    return o;
}
}  // namespace

// ---- Feature ----

Feature::Feature() { sim::LiveAdd("Feature", this); }

// The copy refers to the same store, feature and entry; no value is duplicated, so a change made
// through one is seen through the other.
Feature::Feature(Feature const &other) : m_store(other.m_store), m_name(other.m_name), m_entry(other.m_entry) {
    sim::LiveAdd("Feature", this);
}

// An empty `entry` binds the whole feature, while a name binds one entry of an enumeration.
// Nothing is looked up here, so a wrong name shows only when an operation opens the feature.
Feature::Feature(std::weak_ptr<sim::Store> store, std::string name, std::string entry)
    : m_store(std::move(store)), m_name(std::move(name)), m_entry(std::move(entry)) {
    sim::LiveAdd("Feature", this);
}

Feature &Feature::operator=(Feature const &other) {
    m_store = other.m_store;
    m_name = other.m_name;
    m_entry = other.m_entry;
    return *this;
}

Feature::~Feature() { sim::LiveRemove("Feature", this); }

PelkString Feature::GetInterface() const {
    Open o = OpenAt(*this, "Feature::GetInterface");
    return Text(o.entry ? "IEnumEntry" : sim::InterfaceOf(o.node->def.kind));
}

// An entry answers with an empty text, not with the tool tip of the enumeration it belongs to.
PelkString Feature::GetToolTip() const {
    Open o = OpenAt(*this, "Feature::GetToolTip");
    return Text(o.entry ? std::string() : o.node->def.toolTip);
}

PelkString Feature::GetDescription() const {
    Open o = OpenAt(*this, "Feature::GetDescription");
    return Text(o.entry ? std::string() : o.node->def.description);
}

PelkString Feature::GetName() const {
    Open o = OpenAt(*this, "Feature::GetName");
    return Text(o.entry ? o.entry->name : o.node->def.name);
}

PelkString Feature::GetDisplayName() const {
    Open o = OpenAt(*this, "Feature::GetDisplayName");
    return Text(o.entry ? o.entry->name : DisplayNameOf(*o.node));
}

// The entry is not considered here, so an entry reports the visibility of its enumeration.
PelkString Feature::GetVisibility() const { return Text(OpenAt(*this, "Feature::GetVisibility").node->def.visibility); }

// An entry counts as readable whatever the state of its enumeration, but it must still open: an
// unbound feature or a vanished store throws instead of returning false.
bool Feature::IsReadable() const {
    Open o = OpenAt(*this, "Feature::IsReadable");
    return o.entry ? true : o.node->def.available && o.node->def.readable;
}

// Entries are never writable. For a whole feature, being unavailable overrides its writable flag.
bool Feature::IsWritable() const {
    Open o = OpenAt(*this, "Feature::IsWritable");
    return o.entry ? false : o.node->def.available && o.node->def.writable;
}

PelkString Feature::GetRepresentation() const {
    Open o = OpenAt(*this, "Feature::GetRepresentation");
    return Text(o.entry ? std::string() : RepresentationOf(*o.node));
}

PelkString Feature::GetUnit() const {
    Open o = OpenAt(*this, "Feature::GetUnit");
    return Text(o.entry ? std::string() : o.node->def.unit);
}

bool Feature::IsAvailable() const {
    Open o = OpenAt(*this, "Feature::IsAvailable");
    return o.entry ? true : o.node->def.available;
}

// The temporary open feature ends with this statement, so the caller uses the returned list
// without the lock.
FeatureList const &Feature::GetEnumValueList() const {
    return *OpenKindAt(*this, "Feature::GetEnumValueList", Kind::Enumeration).node->entries;
}

int64_t Feature::GetInt() const {
    Open o = OpenAt(*this, "Feature::GetInt");
    // An entry answers with its own fixed value, whatever the enumeration is currently set to, and
    // without a readability check.
    if (o.entry)
        return o.entry->value;
    // Enumerations skip the integer check because their slot keeps the current value in the same
    // integer field.
    if (o.node->def.kind != Kind::Enumeration)
        sim::NeedKind(*o.node, Kind::Integer, "GetInt");
    sim::NeedReadable(*o.node);
    return o.Slot().i;
}

// An enumeration and an integer take different write functions, and any other kind is refused. An
// entry is rejected while opening.
Feature &Feature::SetInt(int64_t value) {
    Open o = OpenOwnAt(*this, "Feature::SetInt");
    if (o.node->def.kind == Kind::Enumeration)
        sim::WriteEnumInt(*o.store, *o.node, value);
    else {
        sim::NeedKind(*o.node, Kind::Integer, "SetInt");
        sim::WriteInt(*o.store, *o.node, value);
    }
    // Reached only when the write did not throw, so a rejected value does not run the hook.
    o.Changed();
    return *this;
}

// The limits come from the feature's definition and need no read access, so they can be asked for
// while the value itself is unreadable.
int64_t Feature::GetIntMin() const { return OpenKindAt(*this, "Feature::GetIntMin", Kind::Integer).node->def.intMin; }

int64_t Feature::GetIntMax() const { return OpenKindAt(*this, "Feature::GetIntMax", Kind::Integer).node->def.intMax; }

int64_t Feature::GetIntInc() const { return OpenKindAt(*this, "Feature::GetIntInc", Kind::Integer).node->def.intInc; }

// The temporary open feature lives until the end of the full expression, so the value is copied
// out before the lock is released.
double Feature::GetDouble() const { return OpenReadAt(*this, "Feature::GetDouble", Kind::Double).Slot().d; }

Feature &Feature::SetDouble(double value) {
    Open o = OpenKindAt(*this, "Feature::SetDouble", Kind::Double);
    sim::WriteDouble(*o.store, *o.node, value);
    o.Changed();
    return *this;
}

double Feature::GetDoubleMin() const {
    return OpenKindAt(*this, "Feature::GetDoubleMin", Kind::Double).node->def.doubleMin;
}

double Feature::GetDoubleMax() const {
    return OpenKindAt(*this, "Feature::GetDoubleMax", Kind::Double).node->def.doubleMax;
}

double Feature::GetDoubleInc() const {
    return OpenKindAt(*this, "Feature::GetDoubleInc", Kind::Double).node->def.doubleInc;
}

uint64_t Feature::GetDoublePrecision() const {
    return OpenKindAt(*this, "Feature::GetDoublePrecision", Kind::Double).node->def.precision;
}

int64_t Feature::GetMaxStringLength() const {
    return OpenKindAt(*this, "Feature::GetMaxStringLength", Kind::String).node->def.maxLength;
}

// There is no kind check: any readable feature is turned into display text. An entry returns its
// name without a readability check.
PelkString Feature::GetString() const {
    Open o = OpenAt(*this, "Feature::GetString");
    if (o.entry)
        return Text(o.entry->name);
    sim::NeedReadable(*o.node);
    return Text(sim::DisplayText(*o.store, *o.node));
}

Feature &Feature::SetString(PelkString const &value) {
    Open o = OpenOwnAt(*this, "Feature::SetString");
    // Passing the length keeps any null characters inside the text, which building from the
    // pointer alone would cut off.
    std::string text(value.c_str(), value.length());
    if (o.node->def.kind == Kind::Enumeration)
        sim::WriteEnumString(*o.store, *o.node, text);
    else {
        sim::NeedKind(*o.node, Kind::String, "SetString");
        sim::WriteString(*o.store, *o.node, text);
    }
    o.Changed();
    return *this;
}

// Entries are refused while opening. The hook runs after the command function has returned, and
// not if that function throws.
Feature &Feature::Execute() {
    Open o = OpenOwnAt(*this, "Feature::Execute");
    sim::DoExecute(*o.store, *o.node);
    o.Changed();
    return *this;
}

// Although const, each call uses up one pending poll in the store, so calling it only to log the
// state alters what the next caller sees.
bool Feature::IsDone() const { return CountDown(OpenKindAt(*this, "Feature::IsDone", Kind::Command).Slot()); }

bool Feature::GetBool() const { return OpenReadAt(*this, "Feature::GetBool", Kind::Bool).Slot().b; }

Feature &Feature::SetBool(bool value) {
    Open o = OpenKindAt(*this, "Feature::SetBool", Kind::Bool);
    sim::WriteBool(*o.store, *o.node, value);
    o.Changed();
    return *this;
}

bool Feature::IsSelector() const {
    Open o = OpenAt(*this, "Feature::IsSelector");
    return o.entry ? false : !o.node->def.selects.empty();
}

// Works for a feature of any kind, selector or not, but throws for an entry, where IsSelector
// merely returns false.
FeatureList &Feature::GetSelectedFeatureList() const {
    return *OpenOwnAt(*this, "Feature::GetSelectedFeatureList").node->selected;
}

// The length is taken from the stored bytes, which is the same size that register reads and writes
// are checked against.
uint64_t Feature::GetRegisterLength() const {
    return OpenKindAt(*this, "Feature::GetRegisterLength", Kind::Register).Slot().reg.size();
}

uint64_t Feature::GetRegisterAddress() const {
    return OpenKindAt(*this, "Feature::GetRegisterAddress", Kind::Register).node->def.address;
}

Feature &Feature::GetRegister(void *data, uint64_t length) {
    // Only entries are refused at this point; the kind, access and buffer checks follow inside
    // CopyRegisterOut.
    Open o = OpenOwnAt(*this, "Feature::GetRegister");
    CopyRegisterOut(o, data, length);
    return *this;
}

Feature &Feature::SetRegister(void *data, uint64_t length) {
    Open o = OpenOwnAt(*this, "Feature::SetRegister");
    CopyRegisterIn(o, data, length);
    // Unlike a register read, a write has to report the change, and it does so only after the
    // bytes are in place.
    o.Changed();
    return *this;
}

// ---- typed accessors ----

#define LIVE_CLASS(Class)                                                                                   \
    Class::Class(CamBase *camera, PelkString const &name) : BaseFeature(camera, name) {                     \
        sim::LiveAdd(#Class, this);                                                                         \
    }                                                                                                       \
    Class::Class(Class const &other) : BaseFeature(other) { sim::LiveAdd(#Class, this); }                  \
    Class::~Class() { sim::LiveRemove(#Class, this); }

// The comma operator makes the fault check run before the camera pointer is used. A null camera
// yields an empty link, and the name is not looked up, so both kinds of mistake appear at the
// first operation and not here.
BaseFeature::BaseFeature(CamBase *camera, PelkString const &name)
    : m_camera((CheckFault("BaseFeature::BaseFeature"), camera ? camera->Link() : std::weak_ptr<sim::CamLink>())),
      m_name(name.c_str(), name.length()) {
    // An object of a derived accessor is entered twice: here under "BaseFeature", then under its
    // own class name once the derived constructor body runs. The destructors remove the two in
    // reverse order.
    sim::LiveAdd("BaseFeature", this);
}

// Copies the link and the name without contacting the camera, so copying works even when the
// device can no longer be reached.
BaseFeature::BaseFeature(BaseFeature const &other) : m_camera(other.m_camera), m_name(other.m_name) {
    sim::LiveAdd("BaseFeature", this);
}

BaseFeature::~BaseFeature() { sim::LiveRemove("BaseFeature", this); }

PelkString BaseFeature::GetInterface() const {
    return Text(sim::InterfaceOf(OpenAt(*this, "BaseFeature::GetInterface").node->def.kind));
}

PelkString BaseFeature::GetToolTip() const { return Text(OpenAt(*this, "BaseFeature::GetToolTip").node->def.toolTip); }

PelkString BaseFeature::GetDescription() const {
    return Text(OpenAt(*this, "BaseFeature::GetDescription").node->def.description);
}

PelkString BaseFeature::GetName() const { return Text(OpenAt(*this, "BaseFeature::GetName").node->def.name); }

PelkString BaseFeature::GetDisplayName() const {
    return Text(DisplayNameOf(*OpenAt(*this, "BaseFeature::GetDisplayName").node));
}

PelkString BaseFeature::GetVisibility() const {
    return Text(OpenAt(*this, "BaseFeature::GetVisibility").node->def.visibility);
}

// Both flags must be set. A feature that is missing altogether, or a camera that cannot be
// reached, is left to the opening step and is not turned into false here.
bool BaseFeature::IsReadable() const {
    Open o = OpenAt(*this, "BaseFeature::IsReadable");
    return o.node->def.available && o.node->def.readable;
}

bool BaseFeature::IsWritable() const {
    Open o = OpenAt(*this, "BaseFeature::IsWritable");
    return o.node->def.available && o.node->def.writable;
}

bool BaseFeature::IsAvailable() const { return OpenAt(*this, "BaseFeature::IsAvailable").node->def.available; }

// DoubleFeature
LIVE_CLASS(DoubleFeature)

double DoubleFeature::Get() const { return OpenReadAt(*this, "DoubleFeature::Get", Kind::Double).Slot().d; }

// Follows the pattern of all the value setters: check the kind, write under the lock, then unlock
// and run the hook. An exception in an earlier step skips the later ones.
DoubleFeature &DoubleFeature::Set(double value) {
    Open o = OpenKindAt(*this, "DoubleFeature::Set", Kind::Double);
    sim::WriteDouble(*o.store, *o.node, value);
    o.Changed();
    return *this;
}

double DoubleFeature::GetMin() const {
    return OpenKindAt(*this, "DoubleFeature::GetMin", Kind::Double).node->def.doubleMin;
}

double DoubleFeature::GetMax() const {
    return OpenKindAt(*this, "DoubleFeature::GetMax", Kind::Double).node->def.doubleMax;
}

double DoubleFeature::GetInc() const {
    return OpenKindAt(*this, "DoubleFeature::GetInc", Kind::Double).node->def.doubleInc;
}

uint64_t DoubleFeature::GetPrecision() const {
    return OpenKindAt(*this, "DoubleFeature::GetPrecision", Kind::Double).node->def.precision;
}

// Requires read access because the text is made from the current value, whereas the unit and the
// limits come from the definition.
PelkString DoubleFeature::GetString() const {
    Open o = OpenReadAt(*this, "DoubleFeature::GetString", Kind::Double);
    return Text(sim::DisplayText(*o.store, *o.node));
}

PelkString DoubleFeature::GetUnit() const {
    return Text(OpenKindAt(*this, "DoubleFeature::GetUnit", Kind::Double).node->def.unit);
}

PelkString DoubleFeature::GetRepresentation() const {
    return Text(RepresentationOf(*OpenKindAt(*this, "DoubleFeature::GetRepresentation", Kind::Double).node));
}

// IntegerFeature
LIVE_CLASS(IntegerFeature)

int64_t IntegerFeature::Get() const { return OpenReadAt(*this, "IntegerFeature::Get", Kind::Integer).Slot().i; }

IntegerFeature &IntegerFeature::Set(int64_t value) {
    Open o = OpenKindAt(*this, "IntegerFeature::Set", Kind::Integer);
    sim::WriteInt(*o.store, *o.node, value);
    o.Changed();
    return *this;
}

int64_t IntegerFeature::GetMin() const {
    return OpenKindAt(*this, "IntegerFeature::GetMin", Kind::Integer).node->def.intMin;
}

int64_t IntegerFeature::GetMax() const {
    return OpenKindAt(*this, "IntegerFeature::GetMax", Kind::Integer).node->def.intMax;
}

int64_t IntegerFeature::GetInc() const {
    return OpenKindAt(*this, "IntegerFeature::GetInc", Kind::Integer).node->def.intInc;
}

PelkString IntegerFeature::GetString() const {
    Open o = OpenReadAt(*this, "IntegerFeature::GetString", Kind::Integer);
    return Text(sim::DisplayText(*o.store, *o.node));
}

PelkString IntegerFeature::GetUnit() const {
    return Text(OpenKindAt(*this, "IntegerFeature::GetUnit", Kind::Integer).node->def.unit);
}

// The text is built as a separate string while the temporary still holds the lock, so nothing in
// the result points back into the node.
PelkString IntegerFeature::GetRepresentation() const {
    return Text(RepresentationOf(*OpenKindAt(*this, "IntegerFeature::GetRepresentation", Kind::Integer).node));
}

bool IntegerFeature::IsSelector() const {
    return !OpenKindAt(*this, "IntegerFeature::IsSelector", Kind::Integer).node->def.selects.empty();
}

FeatureList &IntegerFeature::GetSelectedFeatureList() const {
    // Typed accessors read a camera's store: it is kept for the list.
    Open o = OpenKindAt(*this, "IntegerFeature::GetSelectedFeatureList", Kind::Integer);
    // The open feature gives up its share of the store on return, and the accessor itself holds
    // only a weak link to the camera. This call therefore has to come before the return, while the
    // store is still held.
    sim::KeepStore(o.store);
    return *o.node->selected;
}

// StringFeature
LIVE_CLASS(StringFeature)

int64_t StringFeature::GetMaxStringLength() const {
    return OpenKindAt(*this, "StringFeature::GetMaxStringLength", Kind::String).node->def.maxLength;
}

// Returns the stored text directly, where the other typed accessors format their value through
// DisplayText.
PelkString StringFeature::GetString() const {
    return Text(OpenReadAt(*this, "StringFeature::GetString", Kind::String).Slot().s);
}

StringFeature &StringFeature::SetString(PelkString const &value) {
    Open o = OpenKindAt(*this, "StringFeature::SetString", Kind::String);
    sim::WriteString(*o.store, *o.node, std::string(value.c_str(), value.length()));
    o.Changed();
    return *this;
}

// BoolFeature
LIVE_CLASS(BoolFeature)

bool BoolFeature::Get() const { return OpenReadAt(*this, "BoolFeature::Get", Kind::Bool).Slot().b; }

// Uses the same write function as Feature::SetBool, so both ways of setting a flag obey the same
// rules.
BoolFeature &BoolFeature::Set(bool value) {
    Open o = OpenKindAt(*this, "BoolFeature::Set", Kind::Bool);
    sim::WriteBool(*o.store, *o.node, value);
    o.Changed();
    return *this;
}

PelkString BoolFeature::GetString() const {
    Open o = OpenReadAt(*this, "BoolFeature::GetString", Kind::Bool);
    return Text(sim::DisplayText(*o.store, *o.node));
}

// CommandFeature
LIVE_CLASS(CommandFeature)

CommandFeature &CommandFeature::Execute() {
    Open o = OpenAt(*this, "CommandFeature::Execute");
    sim::DoExecute(*o.store, *o.node);
    o.Changed();
    return *this;
}

// The counter belongs to the store and is shared with Feature::IsDone. With one poll pending,
// false through either accessor means the next call through the other returns true.
bool CommandFeature::IsDone() const {
    return CountDown(OpenKindAt(*this, "CommandFeature::IsDone", Kind::Command).Slot());
}

// Only the kind is checked, not readability, so a command that is not readable passes this point
// too.
PelkString CommandFeature::GetString() const {
    Open o = OpenKindAt(*this, "CommandFeature::GetString", Kind::Command);
    return Text(sim::DisplayText(*o.store, *o.node));
}

// EnumerationFeature
LIVE_CLASS(EnumerationFeature)

FeatureList const &EnumerationFeature::GetEnumValueList() const {
    // Typed accessors read a camera's store: it is kept for the list.
    Open o = OpenKindAt(*this, "EnumerationFeature::GetEnumValueList", Kind::Enumeration);
    sim::KeepStore(o.store);
    return *o.node->entries;
}

// Reads the integer field of the slot, the same one Feature::GetInt uses for a whole enumeration.
int64_t EnumerationFeature::GetInt() const {
    return OpenReadAt(*this, "EnumerationFeature::GetInt", Kind::Enumeration).Slot().i;
}

// SetInt and SetString select an entry of the same enumeration, by value or by name, and each
// successful call runs the hook once.
EnumerationFeature &EnumerationFeature::SetInt(int64_t value) {
    Open o = OpenKindAt(*this, "EnumerationFeature::SetInt", Kind::Enumeration);
    sim::WriteEnumInt(*o.store, *o.node, value);
    o.Changed();
    return *this;
}

PelkString EnumerationFeature::GetString() const {
    Open o = OpenReadAt(*this, "EnumerationFeature::GetString", Kind::Enumeration);
    return Text(sim::DisplayText(*o.store, *o.node));
}

EnumerationFeature &EnumerationFeature::SetString(PelkString const &value) {
    Open o = OpenKindAt(*this, "EnumerationFeature::SetString", Kind::Enumeration);
    sim::WriteEnumString(*o.store, *o.node, std::string(value.c_str(), value.length()));
    o.Changed();
    return *this;
}

bool EnumerationFeature::IsSelector() const {
    return !OpenKindAt(*this, "EnumerationFeature::IsSelector", Kind::Enumeration).node->def.selects.empty();
}

FeatureList &EnumerationFeature::GetSelectedFeatureList() const {
    // Typed accessors read a camera's store: it is kept for the list.
    Open o = OpenKindAt(*this, "EnumerationFeature::GetSelectedFeatureList", Kind::Enumeration);
    // The reference returned below outlives the open feature, so the store is handed to KeepStore
    // while this function still has its share.
    sim::KeepStore(o.store);
    return *o.node->selected;
}

// RegisterFeature
LIVE_CLASS(RegisterFeature)

uint64_t RegisterFeature::GetRegisterLength() const {
    return OpenKindAt(*this, "RegisterFeature::GetRegisterLength", Kind::Register).Slot().reg.size();
}

uint64_t RegisterFeature::GetRegisterAddress() const {
    return OpenKindAt(*this, "RegisterFeature::GetRegisterAddress", Kind::Register).node->def.address;
}

RegisterFeature &RegisterFeature::GetRegister(void *data, uint64_t length) {
    // Opened without a kind check, because RegisterBytes makes that check and names the operation
    // "GetRegister" in its error.
    Open o = OpenAt(*this, "RegisterFeature::GetRegister");
    CopyRegisterOut(o, data, length);
    return *this;
}

RegisterFeature &RegisterFeature::SetRegister(void *data, uint64_t length) {
    Open o = OpenAt(*this, "RegisterFeature::SetRegister");
    CopyRegisterIn(o, data, length);
    // Releases the lock before the hook runs. A write of length 0 that passes the checks copies
    // nothing, yet still gets here and runs the hook.
    o.Changed();
    return *this;
}

#undef LIVE_CLASS

}  // namespace Pelkar
