// The untyped feature accessor and the shared machinery of all accessors.
#include "pelkar/Feature.h"

#include <cstring>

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
        std::shared_ptr<Store> store;
        std::unique_lock<std::recursive_mutex> lock;
        Node *node = nullptr;
        sim::EnumEntry const *entry = nullptr;  // for an entry feature

        Open(std::shared_ptr<Store> s, std::string const &name) : store(std::move(s)), lock(store->mutex) {
            node = &store->Need(name);
        }
        sim::Slot &Slot() { return store->SlotOf(*node); }
        // Releases the lock and tells the table's hook about a change.
        void Changed() {
            std::string name = node->def.name;
            lock.unlock();
            store->RunHook(name);
        }
    };

    static Open OpenFeature(Feature const &f) {
        if (f.m_name.empty())
            throw FeatureAccessException("Feature is not bound to a camera feature");
        std::shared_ptr<Store> s = f.m_store.lock();
        if (!s)
            throw NotConnectedException("The camera of this feature no longer exists");
        Open o(std::move(s), f.m_name);
        if (!f.m_entry.empty()) {
            for (auto const &e : o.node->def.entries)
                if (e.name == f.m_entry)
                    o.entry = &e;
            if (!o.entry)
                throw FeatureAccessException(
                    ("Entry '" + f.m_entry + "' of feature '" + f.m_name + "' not found").c_str());
        }
        return o;
    }

    static Open OpenBase(BaseFeature const &f) { return Open(sim::FeatureTable::StoreOf(f.m_camera), f.m_name); }

    // An operation that an entry of an enumeration does not offer.
    static void NoEntry(Open const &o, char const *op) {
        if (o.entry)
            throw FeatureAccessException(("Entry '" + o.entry->name + "' of feature '" + o.node->def.name +
                                          "' does not support " + op)
                                             .c_str());
    }
};

namespace {
using Open = FeatureOps::Open;

PelkString Text(std::string const &s) { return PelkString(s); }

std::string RepresentationOf(Node const &n) {
    if (!n.def.representation.empty())
        return n.def.representation;
    if (n.def.kind == Kind::Integer)
        return "Linear";
    if (n.def.kind == Kind::Double)
        return "PureNumber";
    return std::string();
}

void CopyRegisterOut(Open &o, void *data, uint64_t length) {
    sim::NeedKind(*o.node, Kind::Register, "GetRegister");
    sim::NeedReadable(*o.node);
    std::vector<uint8_t> const &bytes = o.Slot().reg;
    if (length > bytes.size())
        throw InvalidArgumentException(("Length is larger than register '" + o.node->def.name + "'").c_str());
    if (length && !data)
        throw InvalidArgumentException("No memory given for the register data");
    if (length)
        std::memcpy(data, bytes.data(), static_cast<size_t>(length));
}

void CopyRegisterIn(Open &o, void const *data, uint64_t length) {
    sim::NeedKind(*o.node, Kind::Register, "SetRegister");
    sim::NeedWritable(*o.node);
    std::vector<uint8_t> &bytes = o.Slot().reg;
    if (length > bytes.size())
        throw InvalidArgumentException(("Length is larger than register '" + o.node->def.name + "'").c_str());
    if (length && !data)
        throw InvalidArgumentException("No memory given for the register data");
    if (length)
        std::memcpy(bytes.data(), data, static_cast<size_t>(length));
}
}  // namespace

// ---- Feature ----

Feature::Feature() { sim::LiveAdd("Feature", this); }

Feature::Feature(Feature const &other) : m_store(other.m_store), m_name(other.m_name), m_entry(other.m_entry) {
    sim::LiveAdd("Feature", this);
}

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
    CheckFault("Feature::GetInterface");
    Open o = FeatureOps::OpenFeature(*this);
    return Text(o.entry ? "IEnumEntry" : sim::InterfaceOf(o.node->def.kind));
}

PelkString Feature::GetToolTip() const {
    CheckFault("Feature::GetToolTip");
    Open o = FeatureOps::OpenFeature(*this);
    return Text(o.entry ? std::string() : o.node->def.toolTip);
}

PelkString Feature::GetDescription() const {
    CheckFault("Feature::GetDescription");
    Open o = FeatureOps::OpenFeature(*this);
    return Text(o.entry ? std::string() : o.node->def.description);
}

PelkString Feature::GetName() const {
    CheckFault("Feature::GetName");
    Open o = FeatureOps::OpenFeature(*this);
    return Text(o.entry ? o.entry->name : o.node->def.name);
}

PelkString Feature::GetDisplayName() const {
    CheckFault("Feature::GetDisplayName");
    Open o = FeatureOps::OpenFeature(*this);
    if (o.entry)
        return Text(o.entry->name);
    return Text(o.node->def.displayName.empty() ? o.node->def.name : o.node->def.displayName);
}

PelkString Feature::GetVisibility() const {
    CheckFault("Feature::GetVisibility");
    Open o = FeatureOps::OpenFeature(*this);
    return Text(o.node->def.visibility);
}

bool Feature::IsReadable() const {
    CheckFault("Feature::IsReadable");
    Open o = FeatureOps::OpenFeature(*this);
    return o.entry ? true : o.node->def.available && o.node->def.readable;
}

bool Feature::IsWritable() const {
    CheckFault("Feature::IsWritable");
    Open o = FeatureOps::OpenFeature(*this);
    return o.entry ? false : o.node->def.available && o.node->def.writable;
}

PelkString Feature::GetRepresentation() const {
    CheckFault("Feature::GetRepresentation");
    Open o = FeatureOps::OpenFeature(*this);
    return Text(o.entry ? std::string() : RepresentationOf(*o.node));
}

PelkString Feature::GetUnit() const {
    CheckFault("Feature::GetUnit");
    Open o = FeatureOps::OpenFeature(*this);
    return Text(o.entry ? std::string() : o.node->def.unit);
}

bool Feature::IsAvailable() const {
    CheckFault("Feature::IsAvailable");
    Open o = FeatureOps::OpenFeature(*this);
    return o.entry ? true : o.node->def.available;
}

FeatureList const &Feature::GetEnumValueList() const {
    CheckFault("Feature::GetEnumValueList");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetEnumValueList");
    sim::NeedKind(*o.node, Kind::Enumeration, "GetEnumValueList");
    return *o.node->entries;
}

int64_t Feature::GetInt() const {
    CheckFault("Feature::GetInt");
    Open o = FeatureOps::OpenFeature(*this);
    if (o.entry)
        return o.entry->value;
    if (o.node->def.kind != Kind::Enumeration)
        sim::NeedKind(*o.node, Kind::Integer, "GetInt");
    sim::NeedReadable(*o.node);
    return o.Slot().i;
}

Feature &Feature::SetInt(int64_t value) {
    CheckFault("Feature::SetInt");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "SetInt");
    if (o.node->def.kind == Kind::Enumeration)
        sim::WriteEnumInt(*o.store, *o.node, value);
    else {
        sim::NeedKind(*o.node, Kind::Integer, "SetInt");
        sim::WriteInt(*o.store, *o.node, value);
    }
    o.Changed();
    return *this;
}

int64_t Feature::GetIntMin() const {
    CheckFault("Feature::GetIntMin");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetIntMin");
    sim::NeedKind(*o.node, Kind::Integer, "GetIntMin");
    return o.node->def.intMin;
}

int64_t Feature::GetIntMax() const {
    CheckFault("Feature::GetIntMax");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetIntMax");
    sim::NeedKind(*o.node, Kind::Integer, "GetIntMax");
    return o.node->def.intMax;
}

int64_t Feature::GetIntInc() const {
    CheckFault("Feature::GetIntInc");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetIntInc");
    sim::NeedKind(*o.node, Kind::Integer, "GetIntInc");
    return o.node->def.intInc;
}

double Feature::GetDouble() const {
    CheckFault("Feature::GetDouble");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetDouble");
    sim::NeedKind(*o.node, Kind::Double, "GetDouble");
    sim::NeedReadable(*o.node);
    return o.Slot().d;
}

Feature &Feature::SetDouble(double value) {
    CheckFault("Feature::SetDouble");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "SetDouble");
    sim::NeedKind(*o.node, Kind::Double, "SetDouble");
    sim::WriteDouble(*o.store, *o.node, value);
    o.Changed();
    return *this;
}

double Feature::GetDoubleMin() const {
    CheckFault("Feature::GetDoubleMin");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetDoubleMin");
    sim::NeedKind(*o.node, Kind::Double, "GetDoubleMin");
    return o.node->def.doubleMin;
}

double Feature::GetDoubleMax() const {
    CheckFault("Feature::GetDoubleMax");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetDoubleMax");
    sim::NeedKind(*o.node, Kind::Double, "GetDoubleMax");
    return o.node->def.doubleMax;
}

double Feature::GetDoubleInc() const {
    CheckFault("Feature::GetDoubleInc");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetDoubleInc");
    sim::NeedKind(*o.node, Kind::Double, "GetDoubleInc");
    return o.node->def.doubleInc;
}

uint64_t Feature::GetDoublePrecision() const {
    CheckFault("Feature::GetDoublePrecision");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetDoublePrecision");
    sim::NeedKind(*o.node, Kind::Double, "GetDoublePrecision");
    return o.node->def.precision;
}

int64_t Feature::GetMaxStringLength() const {
    CheckFault("Feature::GetMaxStringLength");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetMaxStringLength");
    sim::NeedKind(*o.node, Kind::String, "GetMaxStringLength");
    return o.node->def.maxLength;
}

PelkString Feature::GetString() const {
    CheckFault("Feature::GetString");
    Open o = FeatureOps::OpenFeature(*this);
    if (o.entry)
        return Text(o.entry->name);
    sim::NeedReadable(*o.node);
    return Text(sim::DisplayText(*o.store, *o.node));
}

Feature &Feature::SetString(PelkString const &value) {
    CheckFault("Feature::SetString");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "SetString");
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

Feature &Feature::Execute() {
    CheckFault("Feature::Execute");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "Execute");
    sim::DoExecute(*o.store, *o.node);
    o.Changed();
    return *this;
}

bool Feature::IsDone() const {
    CheckFault("Feature::IsDone");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "IsDone");
    sim::NeedKind(*o.node, Kind::Command, "IsDone");
    sim::Slot &slot = o.Slot();
    if (slot.pending > 0) {
        slot.pending--;
        return false;
    }
    return true;
}

bool Feature::GetBool() const {
    CheckFault("Feature::GetBool");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetBool");
    sim::NeedKind(*o.node, Kind::Bool, "GetBool");
    sim::NeedReadable(*o.node);
    return o.Slot().b;
}

Feature &Feature::SetBool(bool value) {
    CheckFault("Feature::SetBool");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "SetBool");
    sim::NeedKind(*o.node, Kind::Bool, "SetBool");
    sim::WriteBool(*o.store, *o.node, value);
    o.Changed();
    return *this;
}

bool Feature::IsSelector() const {
    CheckFault("Feature::IsSelector");
    Open o = FeatureOps::OpenFeature(*this);
    return o.entry ? false : !o.node->def.selects.empty();
}

FeatureList &Feature::GetSelectedFeatureList() const {
    CheckFault("Feature::GetSelectedFeatureList");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetSelectedFeatureList");
    return *o.node->selected;
}

uint64_t Feature::GetRegisterLength() const {
    CheckFault("Feature::GetRegisterLength");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetRegisterLength");
    sim::NeedKind(*o.node, Kind::Register, "GetRegisterLength");
    return o.Slot().reg.size();
}

uint64_t Feature::GetRegisterAddress() const {
    CheckFault("Feature::GetRegisterAddress");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetRegisterAddress");
    sim::NeedKind(*o.node, Kind::Register, "GetRegisterAddress");
    return o.node->def.address;
}

Feature &Feature::GetRegister(void *data, uint64_t length) {
    CheckFault("Feature::GetRegister");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "GetRegister");
    CopyRegisterOut(o, data, length);
    return *this;
}

Feature &Feature::SetRegister(void *data, uint64_t length) {
    CheckFault("Feature::SetRegister");
    Open o = FeatureOps::OpenFeature(*this);
    FeatureOps::NoEntry(o, "SetRegister");
    CopyRegisterIn(o, data, length);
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

BaseFeature::BaseFeature(CamBase *camera, PelkString const &name)
    : m_camera((CheckFault("BaseFeature::BaseFeature"), camera)), m_name(name.c_str(), name.length()) {
    sim::LiveAdd("BaseFeature", this);
}

BaseFeature::BaseFeature(BaseFeature const &other) : m_camera(other.m_camera), m_name(other.m_name) {
    sim::LiveAdd("BaseFeature", this);
}

BaseFeature::~BaseFeature() { sim::LiveRemove("BaseFeature", this); }

PelkString BaseFeature::GetInterface() const {
    CheckFault("BaseFeature::GetInterface");
    Open o = FeatureOps::OpenBase(*this);
    return Text(sim::InterfaceOf(o.node->def.kind));
}

PelkString BaseFeature::GetToolTip() const {
    CheckFault("BaseFeature::GetToolTip");
    return Text(FeatureOps::OpenBase(*this).node->def.toolTip);
}

PelkString BaseFeature::GetDescription() const {
    CheckFault("BaseFeature::GetDescription");
    return Text(FeatureOps::OpenBase(*this).node->def.description);
}

PelkString BaseFeature::GetName() const {
    CheckFault("BaseFeature::GetName");
    return Text(FeatureOps::OpenBase(*this).node->def.name);
}

PelkString BaseFeature::GetDisplayName() const {
    CheckFault("BaseFeature::GetDisplayName");
    Open o = FeatureOps::OpenBase(*this);
    return Text(o.node->def.displayName.empty() ? o.node->def.name : o.node->def.displayName);
}

PelkString BaseFeature::GetVisibility() const {
    CheckFault("BaseFeature::GetVisibility");
    return Text(FeatureOps::OpenBase(*this).node->def.visibility);
}

bool BaseFeature::IsReadable() const {
    CheckFault("BaseFeature::IsReadable");
    Open o = FeatureOps::OpenBase(*this);
    return o.node->def.available && o.node->def.readable;
}

bool BaseFeature::IsWritable() const {
    CheckFault("BaseFeature::IsWritable");
    Open o = FeatureOps::OpenBase(*this);
    return o.node->def.available && o.node->def.writable;
}

bool BaseFeature::IsAvailable() const {
    CheckFault("BaseFeature::IsAvailable");
    return FeatureOps::OpenBase(*this).node->def.available;
}

// DoubleFeature
LIVE_CLASS(DoubleFeature)

double DoubleFeature::Get() const {
    CheckFault("DoubleFeature::Get");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Double, "Get");
    sim::NeedReadable(*o.node);
    return o.Slot().d;
}

DoubleFeature &DoubleFeature::Set(double value) {
    CheckFault("DoubleFeature::Set");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Double, "Set");
    sim::WriteDouble(*o.store, *o.node, value);
    o.Changed();
    return *this;
}

double DoubleFeature::GetMin() const {
    CheckFault("DoubleFeature::GetMin");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Double, "GetMin");
    return o.node->def.doubleMin;
}

double DoubleFeature::GetMax() const {
    CheckFault("DoubleFeature::GetMax");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Double, "GetMax");
    return o.node->def.doubleMax;
}

double DoubleFeature::GetInc() const {
    CheckFault("DoubleFeature::GetInc");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Double, "GetInc");
    return o.node->def.doubleInc;
}

uint64_t DoubleFeature::GetPrecision() const {
    CheckFault("DoubleFeature::GetPrecision");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Double, "GetPrecision");
    return o.node->def.precision;
}

PelkString DoubleFeature::GetString() const {
    CheckFault("DoubleFeature::GetString");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Double, "GetString");
    sim::NeedReadable(*o.node);
    return Text(sim::DisplayText(*o.store, *o.node));
}

PelkString DoubleFeature::GetUnit() const {
    CheckFault("DoubleFeature::GetUnit");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Double, "GetUnit");
    return Text(o.node->def.unit);
}

PelkString DoubleFeature::GetRepresentation() const {
    CheckFault("DoubleFeature::GetRepresentation");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Double, "GetRepresentation");
    return Text(RepresentationOf(*o.node));
}

// IntegerFeature
LIVE_CLASS(IntegerFeature)

int64_t IntegerFeature::Get() const {
    CheckFault("IntegerFeature::Get");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Integer, "Get");
    sim::NeedReadable(*o.node);
    return o.Slot().i;
}

IntegerFeature &IntegerFeature::Set(int64_t value) {
    CheckFault("IntegerFeature::Set");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Integer, "Set");
    sim::WriteInt(*o.store, *o.node, value);
    o.Changed();
    return *this;
}

int64_t IntegerFeature::GetMin() const {
    CheckFault("IntegerFeature::GetMin");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Integer, "GetMin");
    return o.node->def.intMin;
}

int64_t IntegerFeature::GetMax() const {
    CheckFault("IntegerFeature::GetMax");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Integer, "GetMax");
    return o.node->def.intMax;
}

int64_t IntegerFeature::GetInc() const {
    CheckFault("IntegerFeature::GetInc");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Integer, "GetInc");
    return o.node->def.intInc;
}

PelkString IntegerFeature::GetString() const {
    CheckFault("IntegerFeature::GetString");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Integer, "GetString");
    sim::NeedReadable(*o.node);
    return Text(sim::DisplayText(*o.store, *o.node));
}

PelkString IntegerFeature::GetUnit() const {
    CheckFault("IntegerFeature::GetUnit");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Integer, "GetUnit");
    return Text(o.node->def.unit);
}

PelkString IntegerFeature::GetRepresentation() const {
    CheckFault("IntegerFeature::GetRepresentation");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Integer, "GetRepresentation");
    return Text(RepresentationOf(*o.node));
}

bool IntegerFeature::IsSelector() const {
    CheckFault("IntegerFeature::IsSelector");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Integer, "IsSelector");
    return !o.node->def.selects.empty();
}

FeatureList &IntegerFeature::GetSelectedFeatureList() const {
    CheckFault("IntegerFeature::GetSelectedFeatureList");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Integer, "GetSelectedFeatureList");
    return *o.node->selected;
}

// StringFeature
LIVE_CLASS(StringFeature)

int64_t StringFeature::GetMaxStringLength() const {
    CheckFault("StringFeature::GetMaxStringLength");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::String, "GetMaxStringLength");
    return o.node->def.maxLength;
}

PelkString StringFeature::GetString() const {
    CheckFault("StringFeature::GetString");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::String, "GetString");
    sim::NeedReadable(*o.node);
    return Text(o.Slot().s);
}

StringFeature &StringFeature::SetString(PelkString const &value) {
    CheckFault("StringFeature::SetString");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::String, "SetString");
    sim::WriteString(*o.store, *o.node, std::string(value.c_str(), value.length()));
    o.Changed();
    return *this;
}

// BoolFeature
LIVE_CLASS(BoolFeature)

bool BoolFeature::Get() const {
    CheckFault("BoolFeature::Get");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Bool, "Get");
    sim::NeedReadable(*o.node);
    return o.Slot().b;
}

BoolFeature &BoolFeature::Set(bool value) {
    CheckFault("BoolFeature::Set");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Bool, "Set");
    sim::WriteBool(*o.store, *o.node, value);
    o.Changed();
    return *this;
}

PelkString BoolFeature::GetString() const {
    CheckFault("BoolFeature::GetString");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Bool, "GetString");
    sim::NeedReadable(*o.node);
    return Text(sim::DisplayText(*o.store, *o.node));
}

// CommandFeature
LIVE_CLASS(CommandFeature)

CommandFeature &CommandFeature::Execute() {
    CheckFault("CommandFeature::Execute");
    Open o = FeatureOps::OpenBase(*this);
    sim::DoExecute(*o.store, *o.node);
    o.Changed();
    return *this;
}

bool CommandFeature::IsDone() const {
    CheckFault("CommandFeature::IsDone");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Command, "IsDone");
    sim::Slot &slot = o.Slot();
    if (slot.pending > 0) {
        slot.pending--;
        return false;
    }
    return true;
}

PelkString CommandFeature::GetString() const {
    CheckFault("CommandFeature::GetString");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Command, "GetString");
    return Text(sim::DisplayText(*o.store, *o.node));
}

// EnumerationFeature
LIVE_CLASS(EnumerationFeature)

FeatureList const &EnumerationFeature::GetEnumValueList() const {
    CheckFault("EnumerationFeature::GetEnumValueList");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Enumeration, "GetEnumValueList");
    return *o.node->entries;
}

int64_t EnumerationFeature::GetInt() const {
    CheckFault("EnumerationFeature::GetInt");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Enumeration, "GetInt");
    sim::NeedReadable(*o.node);
    return o.Slot().i;
}

EnumerationFeature &EnumerationFeature::SetInt(int64_t value) {
    CheckFault("EnumerationFeature::SetInt");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Enumeration, "SetInt");
    sim::WriteEnumInt(*o.store, *o.node, value);
    o.Changed();
    return *this;
}

PelkString EnumerationFeature::GetString() const {
    CheckFault("EnumerationFeature::GetString");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Enumeration, "GetString");
    sim::NeedReadable(*o.node);
    return Text(sim::DisplayText(*o.store, *o.node));
}

EnumerationFeature &EnumerationFeature::SetString(PelkString const &value) {
    CheckFault("EnumerationFeature::SetString");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Enumeration, "SetString");
    sim::WriteEnumString(*o.store, *o.node, std::string(value.c_str(), value.length()));
    o.Changed();
    return *this;
}

bool EnumerationFeature::IsSelector() const {
    CheckFault("EnumerationFeature::IsSelector");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Enumeration, "IsSelector");
    return !o.node->def.selects.empty();
}

FeatureList &EnumerationFeature::GetSelectedFeatureList() const {
    CheckFault("EnumerationFeature::GetSelectedFeatureList");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Enumeration, "GetSelectedFeatureList");
    return *o.node->selected;
}

// RegisterFeature
LIVE_CLASS(RegisterFeature)

uint64_t RegisterFeature::GetRegisterLength() const {
    CheckFault("RegisterFeature::GetRegisterLength");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Register, "GetRegisterLength");
    return o.Slot().reg.size();
}

uint64_t RegisterFeature::GetRegisterAddress() const {
    CheckFault("RegisterFeature::GetRegisterAddress");
    Open o = FeatureOps::OpenBase(*this);
    sim::NeedKind(*o.node, Kind::Register, "GetRegisterAddress");
    return o.node->def.address;
}

RegisterFeature &RegisterFeature::GetRegister(void *data, uint64_t length) {
    CheckFault("RegisterFeature::GetRegister");
    Open o = FeatureOps::OpenBase(*this);
    CopyRegisterOut(o, data, length);
    return *this;
}

RegisterFeature &RegisterFeature::SetRegister(void *data, uint64_t length) {
    CheckFault("RegisterFeature::SetRegister");
    Open o = FeatureOps::OpenBase(*this);
    CopyRegisterIn(o, data, length);
    o.Changed();
    return *this;
}

#undef LIVE_CLASS

}  // namespace Pelkar
