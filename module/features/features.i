// Generic features: the untyped accessor Feature, the typed accessors
// BaseFeature ... RegisterFeature, feature lists with their positions, and
// the module's own walk over a list (Iterator, StopIterator).
//
// Functions stand in the method table in declaration order, so the order of
// the declarations below (constructors, destructor, operations, then the
// registration function that SWIG adds at the end of a class) is the order
// the module promises; do not reorder.
%{
#include "pelkar/Feature.h"

namespace pelkar_frame {
// FeatureList_find: an owned copy of `position`, a position in `list` (the
// object of the call; `pinned`: what the call pinned for it); see
// iterators.i.
PyObject *position_result(Pelkar::FeatureListIterator const &position, void *pinned, void *list) {
    Pelkar::FeatureListIterator *copy = nullptr;
    try {
        Region *owner = self_owner(pinned, list);
        copy = new Pelkar::FeatureListIterator(position);
        source_set(copy, owner);
    } catch (...) {
        delete copy;
        return fail_with_current_exception();
    }
    return SWIG_NewPointerObj(copy, SWIGTYPE_p_Pelkar__FeatureListIterator, SWIG_POINTER_OWN);
}
}  // namespace pelkar_frame
%}

// ---------------------------------------------------------------------------
// Register transfers: a contiguous buffer (writable to read a register,
// readable to write one) and a length, which must not exceed the buffer.
// The view is held across the library call and released on every path.
// ---------------------------------------------------------------------------
%typemap(in, noblock=1) void *REGISTER_OUT (Py_buffer *view = 0, Py_buffer viewstore) {
  if (PyObject_GetBuffer($input, &viewstore, PyBUF_SIMPLE | PyBUF_WRITABLE) != 0) {
    PyErr_Clear();
    SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum"" must support BufferInterface");
  }
  view = &viewstore;
  $1 = view->buf;
}
%typemap(in, noblock=1) void *REGISTER_IN (Py_buffer *view = 0, Py_buffer viewstore) {
  if (PyObject_GetBuffer($input, &viewstore, PyBUF_SIMPLE) != 0) {
    PyErr_Clear();
    SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum"" must support BufferInterface");
  }
  view = &viewstore;
  $1 = view->buf;
}
%typemap(freearg, noblock=1) void *REGISTER_OUT, void *REGISTER_IN {
  if (view$argnum) PyBuffer_Release(view$argnum);
}
// The length follows its buffer (argument 2): the library reads or writes
// exactly that many bytes, so a length beyond the buffer is refused here.
%typemap(check, noblock=1) uint64_t REGISTER_LENGTH {
  /* pelkar: arguments converted */
  if (view2 && $1 > (uint64_t)view2->len) {
    PyErr_Format(PyExc_ValueError,
                 "in method '" "$symname" "', argument " "$argnum" ": length %llu exceeds the buffer of %lld bytes",
                 (unsigned long long)$1, (long long)view2->len);
    SWIG_fail;
  }
}
%apply uint64_t { uint64_t REGISTER_LENGTH };

// The module's own walk over a list (unless pelkar.i included it earlier).
%include "features/iterators.i"

// Typed accessors can be members of a named feature set, which their
// camera or an owning proxy holds, and every class here can be a borrowed
// result that belongs to another object: a call through one pins the
// owner's region (runtime/regions.h, "Borrowed proxies and their owners").
PELKAR_PINNED_SELF(Pelkar::Feature)
PELKAR_PINNED_SELF(Pelkar::FeatureList)
PELKAR_PINNED_SELF(Pelkar::FeatureListIterator)
PELKAR_PINNED_SELF_IN_SETS(Pelkar::BaseFeature)
PELKAR_PINNED_SELF_IN_SETS(Pelkar::DoubleFeature)
PELKAR_PINNED_SELF_IN_SETS(Pelkar::IntegerFeature)
PELKAR_PINNED_SELF_IN_SETS(Pelkar::StringFeature)
PELKAR_PINNED_SELF_IN_SETS(Pelkar::BoolFeature)
PELKAR_PINNED_SELF_IN_SETS(Pelkar::CommandFeature)
PELKAR_PINNED_SELF_IN_SETS(Pelkar::EnumerationFeature)
PELKAR_PINNED_SELF_IN_SETS(Pelkar::RegisterFeature)

// The walks and positions that the module makes remember the owner of the
// list they walk, and the feature accessors and Feature copies the owner of
// the camera (or image) whose feature they read (runtime/regions.h, "Borrowed
// proxies and their owners"): a walk or a position found in a list, an
// accessor made for a camera, a copy of any of them. What they hand out of
// that (a feature of the list, a list of the feature) belongs to that owner.
%typemap(out, noblock=1) Iterator Pelkar::FeatureList::__iter__ {
  $result = pelkar_frame::walk_result($1, pinned1, (void *)arg1);
  if (!$result) SWIG_fail;
}
%typemap(out, noblock=1) Pelkar::FeatureListIterator Pelkar::FeatureList::find {
  $result = pelkar_frame::position_result($1, pinned1, (void *)arg1);
  if (!$result) SWIG_fail;
}
%typemap(out, noblock=1) Pelkar::Feature &Pelkar::FeatureListIterator::operator* {
  $result = pelkar_frame::borrowed_in(pelkar_frame::source_of((void *)arg1), SWIG_as_voidptr($1), $descriptor);
  if (!$result) SWIG_fail;
}
%typemap(out, noblock=1) Pelkar::FeatureList const &GetEnumValueList, Pelkar::FeatureList &GetSelectedFeatureList {
  $result = pelkar_frame::viewed_result(pinned1, (void *)arg1, SWIG_as_voidptr($1), $descriptor);
  if (!$result) SWIG_fail;
}
%typemap(argout, noblock=1) Pelkar::CamBase *camera {
  if (!pelkar_frame::source_for(result, $input, $1)) {
    delete result;
    SWIG_fail;
  }
}
%typemap(argout, noblock=1) Pelkar::Feature const &other, Pelkar::FeatureListIterator const &other,
                            Pelkar::BaseFeature const &other, Pelkar::DoubleFeature const &other,
                            Pelkar::IntegerFeature const &other, Pelkar::StringFeature const &other,
                            Pelkar::BoolFeature const &other, Pelkar::CommandFeature const &other,
                            Pelkar::EnumerationFeature const &other, Pelkar::RegisterFeature const &other {
  if (!pelkar_frame::source_from(result, $input, $1)) {
    delete result;
    SWIG_fail;
  }
}

namespace Pelkar {

class CamBase;
class FeatureList;

// ---------------------------------------------------------------------------
// Feature
// ---------------------------------------------------------------------------
%apply void *REGISTER_OUT { void *register_out };
%apply void *REGISTER_IN { void *register_in };

class Feature {
public:
    Feature();
    Feature(Feature const &other);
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
    virtual Feature &GetRegister(void *register_out, uint64_t REGISTER_LENGTH);
    virtual Feature &SetRegister(void *register_in, uint64_t REGISTER_LENGTH);
};

// ---------------------------------------------------------------------------
// Typed accessors
// ---------------------------------------------------------------------------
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
};

class DoubleFeature : public BaseFeature {
public:
    DoubleFeature(CamBase *camera, PelkString const &name);
    DoubleFeature(DoubleFeature const &other);
    virtual ~DoubleFeature();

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
    virtual ~IntegerFeature();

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
    virtual ~StringFeature();

    virtual int64_t GetMaxStringLength() const;
    virtual PelkString GetString() const;
    virtual StringFeature &SetString(PelkString const &value);
};

class BoolFeature : public BaseFeature {
public:
    BoolFeature(CamBase *camera, PelkString const &name);
    BoolFeature(BoolFeature const &other);
    virtual ~BoolFeature();

    virtual bool Get() const;
    virtual BoolFeature &Set(bool value);
    virtual PelkString GetString() const;
};

class CommandFeature : public BaseFeature {
public:
    CommandFeature(CamBase *camera, PelkString const &name);
    CommandFeature(CommandFeature const &other);
    virtual ~CommandFeature();

    virtual CommandFeature &Execute();
    virtual bool IsDone() const;
    virtual PelkString GetString() const;
};

class EnumerationFeature : public BaseFeature {
public:
    EnumerationFeature(CamBase *camera, PelkString const &name);
    EnumerationFeature(EnumerationFeature const &other);
    virtual ~EnumerationFeature();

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
    virtual ~RegisterFeature();

    virtual uint64_t GetRegisterLength() const;
    virtual uint64_t GetRegisterAddress() const;
    virtual RegisterFeature &GetRegister(void *register_out, uint64_t REGISTER_LENGTH);
    virtual RegisterFeature &SetRegister(void *register_in, uint64_t REGISTER_LENGTH);
};

// ---------------------------------------------------------------------------
// Feature lists and positions
// ---------------------------------------------------------------------------
class FeatureListIterator;

class FeatureList {
public:
    typedef FeatureListIterator iterator;

    FeatureList();
    FeatureList(FeatureList const &other);
    virtual ~FeatureList();

    virtual bool HasFeature(PelkString const &name) const;
    virtual bool IsReadable(PelkString const &name) const;
    virtual bool IsWritable(PelkString const &name) const;
    virtual size_t GetSize() const;
    virtual FeatureListIterator find(PelkString const &name) const;
    %extend {
        // A walk over the whole list: its end, then its beginning.
        Iterator __iter__() {
            Pelkar::FeatureList::iterator last = $self->end();
            Pelkar::FeatureList::iterator first = $self->begin();
            return Iterator(first, last);
        }
        Pelkar::Feature &__getitem__(Pelkar::PelkString name) { return (*$self)[name]; }
    }
};

%rename(__eq__) FeatureListIterator::operator==;
%rename(__ne__) FeatureListIterator::operator!=;
%rename(__ref__) FeatureListIterator::operator*;
%pythonmaybecall FeatureListIterator::operator==;
%pythonmaybecall FeatureListIterator::operator!=;
%nopythonmaybecall FeatureListIterator::operator*;

// The comparisons answer NotImplemented when no case fits the call (the
// dispatcher), while the chosen case reports its own errors: its conversions
// and the translation of library exceptions return at once instead of
// taking the case's failure exit, which would turn them into NotImplemented.
%typemap(in, noblock=1) Pelkar::FeatureListIterator *COMPARING (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, 0);
  if (!SWIG_IsOK(res) || !argp) {
    SWIG_Error(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum"" of type '" "$type""'");
    return NULL;
  }
  $1 = %reinterpret_cast(argp, $ltype);
}
%typemap(in, noblock=1) Pelkar::FeatureListIterator const &COMPARED (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, 0);
  if (!SWIG_IsOK(res)) {
    SWIG_Error(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum"" of type '" "$type""'");
    return NULL;
  }
  if (!argp) {
    SWIG_Error(SWIG_ValueError, "invalid null reference " "in method '" "$symname" "', argument " "$argnum"" of type '" "$type""'");
    return NULL;
  }
  $1 = %reinterpret_cast(argp, $ltype);
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER, noblock=1) Pelkar::FeatureListIterator const &COMPARED {
  {
    void *vptr = 0;
    int res = SWIG_ConvertPtr($input, &vptr, $descriptor, 0);
    $1 = SWIG_CheckState(res);
  }
}
%exception FeatureListIterator::operator== {
    try {
        $action
    } catch (...) {
        pelkar_frame::translate_library_exception();
        return NULL;
    }
}
%exception FeatureListIterator::operator!= {
    try {
        $action
    } catch (...) {
        pelkar_frame::translate_library_exception();
        return NULL;
    }
}

class FeatureListIterator {
public:
    FeatureListIterator();
    FeatureListIterator(FeatureListIterator const &other);
    virtual ~FeatureListIterator();

    %typemap(in) Pelkar::FeatureListIterator *self = Pelkar::FeatureListIterator *COMPARING;
    virtual bool operator==(FeatureListIterator const &COMPARED) const;
    virtual bool operator==(FeatureListIterator const &COMPARED);
    virtual bool operator!=(FeatureListIterator const &COMPARED) const;
    virtual bool operator!=(FeatureListIterator const &COMPARED);
    Feature &operator*() const;
    virtual PelkString GetName() const;
};

}  // namespace Pelkar
