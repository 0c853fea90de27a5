// The named feature set FeatureAccess: new_FeatureAccess (camera form, then
// copy form), delete_FeatureAccess, one read-only getter per member in
// declaration order, FeatureAccess_swigregister. The class declaration is
// generated from members.txt (featureaccess_class.i).
//
// A getter only forms the member's address: no library call, no exception
// guard; it releases the interpreter lock around an empty step.
//
// A set and its members are one region of memory (frame.i, "Borrowed
// proxies and their owners"), owned by the camera for the set of
// Cam__f (CamBase.i) and by the set itself for one made by
// new_FeatureAccess. Member proxies are recorded there, so destroying the
// owner clears them; a call through the set or a member pins the region.
%define PELKAR_FEATUREACCESS_MEMBER(Name)
%immutable Pelkar::FeatureAccess::Name;
%feature("nothreadallow") Pelkar::FeatureAccess::Name;
%feature("allowexcept") Pelkar::FeatureAccess::Name;
%feature("except") Pelkar::FeatureAccess::Name %{
    {
        SWIG_PYTHON_THREAD_BEGIN_ALLOW;
        SWIG_PYTHON_THREAD_END_ALLOW;
    }
    if (!pelkar_frame::feature_set_region(arg1, arg1)) {
        PyErr_NoMemory();
        SWIG_fail;
    }
    $action
%}
%enddef

%{
#include "pelkar/FeatureAccess.h"

namespace pelkar_frame {
// Records the memory of `set` (with its members) as a region of `owner`,
// unless it is one already. False when the record cannot be made.
bool feature_set_region(Pelkar::FeatureAccess *set, void *owner) {
    return region_ensure(set, sizeof(Pelkar::FeatureAccess), owner);
}
}  // namespace pelkar_frame
%}

PELKAR_PINNED_SELF(Pelkar::FeatureAccess)

// A new set is its own region's owner; a set that is destroyed takes its
// member proxies with it (after calls pinned in it have ended; frame.i's
// delete_<Class>).
%exception Pelkar::FeatureAccess::FeatureAccess {
    try {
        $action
    } catch (...) {
        pelkar_frame::translate_library_exception();
        SWIG_fail;
    }
    pelkar_frame::feature_set_region(result, result);
}

%include "featureaccess_class.i"
