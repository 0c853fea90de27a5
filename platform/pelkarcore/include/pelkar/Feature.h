#pragma once
// Feature accessors of the library.
//
// Feature           untyped accessor of one camera feature; the camera, its
//                   feature lists and the entry lists of enumerations hand
//                   out references to Feature objects that they own.
// BaseFeature       base of the typed accessors IntegerFeature, DoubleFeature,
//                   StringFeature, BoolFeature, CommandFeature,
//                   EnumerationFeature (base of every C<Name>) and
//                   RegisterFeature. A typed accessor is made for a camera and
//                   a feature name and acts on that feature of that camera.
//                   It holds the camera weakly: once the camera is destroyed
//                   its operations throw NotConnectedException.
// FeatureList       a collection of Feature objects reached by name, in a
//                   fixed order; FeatureListIterator is a position in it.
//
// Every accessor is a view: the value lives in the camera (its simulated
// device's sim::FeatureTable), so plain, copied and sliced accessors of one
// feature see the same value. Operations throw the library's exceptions:
// FeatureAccessException (no such feature, wrong kind, accessor bound to no
// camera), NoAccessException (not readable / not writable / not available),
// NotConnectedException (camera not connected, or gone),
// InvalidArgumentException (value out of range, no such entry, too long,
// bad register length).
//
// All instance operations are virtual; their declaration order is the order
// of the table of virtual operations and must not change.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pelkar/PelkException.h"
#include "pelkar/PelkString.h"

namespace Pelkar {

class CamBase;
class FeatureList;
struct FeatureOps;  // library-internal

namespace sim {
class Store;
class FeatureTable;
class CamLink;
}  // namespace sim

class Feature {
public:
    Feature();  // bound to no feature: every operation throws FeatureAccessException
    Feature(Feature const &other);
    Feature &operator=(Feature const &other);
    virtual ~Feature();

    virtual PelkString GetInterface() const;
    virtual PelkString GetToolTip() const;
    virtual PelkString GetDescription() const;
    virtual PelkString GetName() const;
    virtual PelkString GetDisplayName() const;
    virtual PelkString GetVisibility() const;
    virtual bool IsReadable() const;
    virtual bool IsWritable() const;
    virtual PelkString GetRepresentation() const;
    virtual PelkString GetUnit() const;
    virtual bool IsAvailable() const;
    virtual FeatureList const &GetEnumValueList() const;
    virtual int64_t GetInt() const;
    virtual Feature &SetInt(int64_t value);
    virtual int64_t GetIntMin() const;
    virtual int64_t GetIntMax() const;
    virtual int64_t GetIntInc() const;
    virtual double GetDouble() const;
    virtual Feature &SetDouble(double value);
    virtual double GetDoubleMin() const;
    virtual double GetDoubleMax() const;
    virtual double GetDoubleInc() const;
    virtual uint64_t GetDoublePrecision() const;
    virtual int64_t GetMaxStringLength() const;
    virtual PelkString GetString() const;
    virtual Feature &SetString(PelkString const &value);
    virtual Feature &Execute();
    virtual bool IsDone() const;
    virtual bool GetBool() const;
    virtual Feature &SetBool(bool value);
    virtual bool IsSelector() const;
    virtual FeatureList &GetSelectedFeatureList() const;
    virtual uint64_t GetRegisterLength() const;
    virtual uint64_t GetRegisterAddress() const;
    virtual Feature &GetRegister(void *data, uint64_t length);
    virtual Feature &SetRegister(void *data, uint64_t length);

    // ---- library-internal ----
    // A feature of a store; entry is non-empty for an entry of an enumeration.
    Feature(std::weak_ptr<sim::Store> store, std::string name, std::string entry = std::string());

private:
    friend struct FeatureOps;
    friend class FeatureList;
    std::weak_ptr<sim::Store> m_store;
    std::string m_name;
    std::string m_entry;
};

class BaseFeature {
public:
    BaseFeature(CamBase *camera, PelkString const &name);
    BaseFeature(BaseFeature const &other);
    virtual ~BaseFeature();

    virtual PelkString GetInterface() const;
    virtual PelkString GetToolTip() const;
    virtual PelkString GetDescription() const;
    virtual PelkString GetName() const;
    virtual PelkString GetDisplayName() const;
    virtual PelkString GetVisibility() const;
    virtual bool IsReadable() const;
    virtual bool IsWritable() const;
    virtual bool IsAvailable() const;

protected:
    friend struct FeatureOps;
    std::string const &Name() const { return m_name; }

private:
    BaseFeature &operator=(BaseFeature const &) = delete;

    std::weak_ptr<sim::CamLink> m_camera;  // empty when made for no camera
    std::string m_name;
};

class DoubleFeature : public BaseFeature {
public:
    DoubleFeature(CamBase *camera, PelkString const &name);
    DoubleFeature(DoubleFeature const &other);
    ~DoubleFeature() override;

    virtual double Get() const;
    virtual DoubleFeature &Set(double value);
    virtual double GetMin() const;
    virtual double GetMax() const;
    virtual double GetInc() const;
    virtual uint64_t GetPrecision() const;
    virtual PelkString GetString() const;
    virtual PelkString GetUnit() const;
    virtual PelkString GetRepresentation() const;
};

class IntegerFeature : public BaseFeature {
public:
    IntegerFeature(CamBase *camera, PelkString const &name);
    IntegerFeature(IntegerFeature const &other);
    ~IntegerFeature() override;

    virtual int64_t Get() const;
    virtual IntegerFeature &Set(int64_t value);
    virtual int64_t GetMin() const;
    virtual int64_t GetMax() const;
    virtual int64_t GetInc() const;
    virtual PelkString GetString() const;
    virtual PelkString GetUnit() const;
    virtual PelkString GetRepresentation() const;
    virtual bool IsSelector() const;
    virtual FeatureList &GetSelectedFeatureList() const;
};

class StringFeature : public BaseFeature {
public:
    StringFeature(CamBase *camera, PelkString const &name);
    StringFeature(StringFeature const &other);
    ~StringFeature() override;

    virtual int64_t GetMaxStringLength() const;
    virtual PelkString GetString() const;
    virtual StringFeature &SetString(PelkString const &value);
};

class BoolFeature : public BaseFeature {
public:
    BoolFeature(CamBase *camera, PelkString const &name);
    BoolFeature(BoolFeature const &other);
    ~BoolFeature() override;

    virtual bool Get() const;
    virtual BoolFeature &Set(bool value);
    virtual PelkString GetString() const;
};

class CommandFeature : public BaseFeature {
public:
    CommandFeature(CamBase *camera, PelkString const &name);
    CommandFeature(CommandFeature const &other);
    ~CommandFeature() override;

    virtual CommandFeature &Execute();
    virtual bool IsDone() const;
    virtual PelkString GetString() const;
};

class EnumerationFeature : public BaseFeature {
public:
    EnumerationFeature(CamBase *camera, PelkString const &name);
    EnumerationFeature(EnumerationFeature const &other);
    ~EnumerationFeature() override;

    virtual FeatureList const &GetEnumValueList() const;
    virtual int64_t GetInt() const;
    virtual EnumerationFeature &SetInt(int64_t value);
    virtual PelkString GetString() const;
    virtual EnumerationFeature &SetString(PelkString const &value);
    virtual bool IsSelector() const;
    virtual FeatureList &GetSelectedFeatureList() const;
};

class RegisterFeature : public BaseFeature {
public:
    RegisterFeature(CamBase *camera, PelkString const &name);
    RegisterFeature(RegisterFeature const &other);
    ~RegisterFeature() override;

    virtual uint64_t GetRegisterLength() const;
    virtual uint64_t GetRegisterAddress() const;
    virtual RegisterFeature &GetRegister(void *data, uint64_t length);
    virtual RegisterFeature &SetRegister(void *data, uint64_t length);
};

class FeatureListIterator;

class FeatureList {
public:
    typedef FeatureListIterator iterator;

    FeatureList();  // empty
    FeatureList(FeatureList const &other);
    virtual FeatureList &operator=(FeatureList const &other);
    virtual ~FeatureList();

    // Unknown name: FeatureAccessException.
    virtual Feature &operator[](PelkString const &name);
    virtual bool HasFeature(PelkString const &name) const;
    // Unknown name: false.
    virtual bool IsReadable(PelkString const &name) const;
    virtual bool IsWritable(PelkString const &name) const;
    virtual size_t GetSize() const;
    virtual FeatureListIterator begin() const;
    virtual FeatureListIterator end() const;
    // Unknown name: end().
    virtual FeatureListIterator find(PelkString const &name) const;

    // ---- library-internal ----
    // Appends a feature (a copy of the view) unless the list holds one of that
    // name; returns the list's own object. Lists only grow: the features of a
    // list keep their addresses for the list's life.
    Feature &Append(Feature const &feature);
    Feature &At(size_t index) const;  // InvalidArgumentException past the end

private:
    friend class FeatureListIterator;
    struct Item {
        std::string name;
        std::unique_ptr<Feature> feature;
    };
    size_t IndexOf(std::string const &name) const;  // GetSize() when absent

    mutable std::mutex m_mutex;
    std::vector<Item> m_items;
    std::unordered_map<std::string, size_t> m_index;  // name -> position
    std::shared_ptr<char> m_alive;  // positions see through it whether the list still exists
};

class FeatureListIterator {
public:
    FeatureListIterator();  // belongs to no list; equal to every other such position
    FeatureListIterator(FeatureListIterator const &other);
    FeatureListIterator &operator=(FeatureListIterator const &other);
    virtual ~FeatureListIterator();

    virtual bool operator==(FeatureListIterator const &other) const;
    virtual bool operator==(FeatureListIterator const &other);
    virtual bool operator!=(FeatureListIterator const &other) const;
    virtual bool operator!=(FeatureListIterator const &other);
    // The name of the feature at the position; InvalidArgumentException at the end.
    virtual PelkString GetName() const;

    // Advances (not past the end) and returns the previous position.
    FeatureListIterator operator++(int);
    // The feature at the position; InvalidArgumentException at the end.
    Feature &operator*() const;
    // Reading through a position whose list no longer exists throws
    // InvalidArgumentException; comparing positions never reads the list.

    // ---- library-internal ----
    FeatureListIterator(FeatureList const *list, size_t index);

private:
    FeatureList const *Live() const;  // the list, or null; throws when it is gone

    FeatureList const *m_list;
    size_t m_index;
    std::weak_ptr<char> m_alive;
};

}  // namespace Pelkar
