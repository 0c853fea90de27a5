// Camera discovery: CamInfo, the process-wide CamInfoList, the library's list
// position CamInfoListIterator, and the module's own CamInfoIterator (a cursor
// with __iter__/__next__) and CamInfoStopIterator (its end signal).
%{
#include "pelkar/CamInfo.h"
#include "pelkar/PelkCallback.h"

// The list's plug-and-play callback: where it is enabled is noted
// (runtime/places.h); the owner is the list, which lives as long as the
// process.
namespace pelkar_discovery {

bool disable_pnp(void *owner, pelkar_callbacks::OwnDisable &) {
    static_cast<Pelkar::CamInfoList *>(owner)->DisablePnPEventCallback();
    return true;
}

Pelkar::CamInfoList &enable_pnp(Pelkar::CamInfoList *list, Pelkar::PelkEventCallback const &callback) {
    pelkar_callbacks::PlaceChange change(std::string(), pelkar_callbacks::slot_list_pnp, std::string(), &callback);
    Pelkar::CamInfoList &result = list->EnablePnPEventCallback(callback);
    change.enabled(&callback, list, disable_pnp);
    return result;
}

Pelkar::CamInfoList &disable_pnp_of(Pelkar::CamInfoList *list) {
    pelkar_callbacks::PlaceChange change(std::string(), pelkar_callbacks::slot_list_pnp, std::string(), nullptr);
    Pelkar::CamInfoList &result = list->DisablePnPEventCallback();
    change.disabled();
    return result;
}

}  // namespace pelkar_discovery
%}

%feature("action") Pelkar::CamInfoList::EnablePnPEventCallback "result = &pelkar_discovery::enable_pnp(arg1, *arg2);";
%feature("action") Pelkar::CamInfoList::DisablePnPEventCallback "result = &pelkar_discovery::disable_pnp_of(arg1);";

%{
// The module's own cursor over the camera list.
class CamInfoStopIterator {};

class CamInfoIterator {
public:
    Pelkar::CamInfoList::iterator cur;
    Pelkar::CamInfoList::iterator end;

    CamInfoIterator(Pelkar::CamInfoList::iterator cur, Pelkar::CamInfoList::iterator end) : cur(cur), end(end) {}

    CamInfoIterator *__iter__() { return this; }

    Pelkar::CamInfo &__next__() {
        if (cur != end) {
            Pelkar::CamInfoList::iterator previous = cur++;
            return *previous;
        }
        throw CamInfoStopIterator();
    }
};
%}

// The process-wide camera list and its entries stay valid for the life of
// the process: their proxies belong to no module-made object. The cursor's
// own proxies (__iter__, cur, end) belong to the cursor (runtime/regions.h,
// "Borrowed proxies and their owners").
%typemap(out, noblock=1) Pelkar::CamInfo &, Pelkar::CamInfoList & {
  $result = SWIG_NewPointerObj(SWIG_as_voidptr($1), $descriptor, 0);
}
%typemap(out, noblock=1) CamInfoIterator *CamInfoIterator::__iter__, Pelkar::CamInfoList::iterator *cur,
                         Pelkar::CamInfoList::iterator *end {
  $result = pelkar_frame::borrowed_result(pinned1, (void *)arg1, SWIG_as_voidptr($1), $descriptor);
  if (!$result) SWIG_fail;
}
PELKAR_PINNED_SELF(Pelkar::CamInfoListIterator)
PELKAR_PINNED_SELF(CamInfoIterator)

namespace Pelkar {

class CamInfo {
public:
    CamInfo();
    CamInfo(CamInfo const &other);
    virtual ~CamInfo();
    virtual PelkString GetId() const;
    virtual PelkString GetModelName() const;
    virtual PelkString GetSerialNumber() const;
    virtual PelkString GetTLType() const;
    virtual PelkString GetVendorName() const;
    virtual PelkString GetUSB3VisionGUID() const;
    virtual PelkString GetUSBPortID() const;
    virtual PelkString GetGevIpAddress() const;
    virtual PelkString GetGevSubnetMask() const;
    virtual PelkString GetGevGateway() const;
    virtual PelkString GetGevMACAddress() const;
    virtual bool IsConnectable() const;
};

// Plain functions: a wrong argument is an error, not NotImplemented.
%feature("python:maybecall", "0") CamInfoListIterator::operator==;
%feature("python:maybecall", "0") CamInfoListIterator::operator!=;
%feature("python:maybecall", "0") CamInfoListIterator::operator*;
%rename(__eq__) CamInfoListIterator::operator==;
%rename(__ne__) CamInfoListIterator::operator!=;
%rename(__ref__) CamInfoListIterator::operator*;
%ignore CamInfoListIterator::operator++;

class CamInfoListIterator {
public:
    CamInfoListIterator();
    CamInfoListIterator(CamInfoListIterator const &other);
    virtual ~CamInfoListIterator();
    virtual bool operator==(CamInfoListIterator const &other) const;
    virtual bool operator!=(CamInfoListIterator const &other) const;
    CamInfo &operator*() const;
};

%nodefaultctor CamInfoList;
%nodefaultdtor CamInfoList;
%rename(__getitem__) CamInfoList::operator[];

// The list is the library's: the module checks the index against the size
// before it asks for the entry, so an index past the end is an IndexError.
%exception CamInfoList::operator[] {
    bool in_range = false;
    try {
        {
            SWIG_PYTHON_THREAD_BEGIN_ALLOW;
            in_range = arg2 < arg1->size();
            SWIG_PYTHON_THREAD_END_ALLOW;
        }
        if (in_range) {
            $action
        }
    } catch (...) {
        pelkar_frame::translate_library_exception();
        SWIG_fail;
    }
    if (!in_range) {
        PyErr_SetString(PyExc_IndexError, "camera list index out of range");
        SWIG_fail;
    }
}

class CamInfoList {
public:
    typedef CamInfoListIterator iterator;
    static CamInfoList &Get();
    virtual CamInfo &operator[](size_t index);
    virtual bool Refresh();
    virtual uint64_t size() const;
    // ---- plug-and-play events of the list ----
    virtual PelkEvent GetPnPEvent(uint32_t timeout);
    %extend {
        Pelkar::PelkEvent GetPnPEvent() { return $self->GetPnPEvent(400); }
    }
    virtual CamInfoList &ClearPnPEvents();
    virtual CamInfoList &EnablePnPEventCallback(PelkEventCallback const &callback);
    virtual CamInfoList &DisablePnPEventCallback();

    // ---- iteration ----
    %extend {
        CamInfoIterator __iter__() {
            Pelkar::CamInfoList::iterator last = $self->end();
            Pelkar::CamInfoList::iterator first = $self->begin();
            return CamInfoIterator(first, last);
        }
    }
};

}  // namespace Pelkar


// __next__ ends with StopIteration "End of iterator"; library exceptions
// raised while stepping are translated like everywhere else.
%exception CamInfoIterator::__next__ {
    try {
        $action
    } catch (CamInfoStopIterator &) {
        PyErr_SetString(PyExc_StopIteration, "End of iterator");
        SWIG_fail;
    } catch (...) {
        pelkar_frame::translate_library_exception();
        SWIG_fail;
    }
}

// The position setters copy with the library's assignment (translated like
// any library call); None is refused like any other non-iterator.
%allowexception CamInfoIterator::cur;
%allowexception CamInfoIterator::end;
%typemap(in, noblock=1) Pelkar::CamInfoList::iterator *cur (void *argp = 0, int res = 0),
                        Pelkar::CamInfoList::iterator *end (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, 0);
  if (!SWIG_IsOK(res) || !argp) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
}

class CamInfoStopIterator {
public:
    CamInfoStopIterator();
    ~CamInfoStopIterator();
};

class CamInfoIterator {
public:
    Pelkar::CamInfoList::iterator cur;
    Pelkar::CamInfoList::iterator end;
    CamInfoIterator(Pelkar::CamInfoList::iterator cur, Pelkar::CamInfoList::iterator end);
    ~CamInfoIterator();
    CamInfoIterator *__iter__();
    Pelkar::CamInfo &__next__();
};
