// The named feature set FeatureAccess: new_FeatureAccess (camera form, then
// copy form), delete_FeatureAccess, one read-only getter per member in
// declaration order, FeatureAccess_swigregister. The class declaration is
// generated from members.txt (featureaccess_class.i).
//
// A getter only forms the member's address: no library call, no exception
// guard; it releases the interpreter lock around an empty step.
//
// A set and its members are one region of memory (runtime/regions.h,
// "Borrowed proxies and their owners"), owned by the camera for the set of
// Cam__f (CamBase.i) and by the set itself for one made by
// new_FeatureAccess. Member proxies are recorded there, so destroying the
// owner clears them; a call through the set or a member pins the region.
// The region that a getter pinned for its set is the set's own, found once.
%define PELKAR_FEATUREACCESS_MEMBER(Name)
%immutable Pelkar::FeatureAccess::Name;
%feature("nothreadallow") Pelkar::FeatureAccess::Name;
%feature("allowexcept") Pelkar::FeatureAccess::Name;
%feature("except") Pelkar::FeatureAccess::Name %{
    {
        SWIG_PYTHON_THREAD_BEGIN_ALLOW;
        SWIG_PYTHON_THREAD_END_ALLOW;
    }
    $action
%}
%typemap(out, noblock=1) SWIGTYPE *Pelkar::FeatureAccess::Name {
  $result = pelkar_frame::set_member_result(arg1, pinned1, SWIG_as_voidptr($1), $descriptor);
  if (!$result) SWIG_fail;
}
%enddef

%{
#include "pelkar/FeatureAccess.h"

namespace pelkar_frame {
// Records the memory of `set` (with its members) as a region of `owner`,
// unless it is one already (`known`: a region that may be it). Returns the
// region, or null when the record cannot be made.
Region *feature_set_region(Pelkar::FeatureAccess *set, void *owner, Region *known = nullptr) {
    return region_ensure(set, sizeof(Pelkar::FeatureAccess), owner, known);
}

// A borrowed proxy of `set` itself, of `owner`'s set (Cam__f); null with the
// Python error set.
PyObject *feature_set_result(Pelkar::FeatureAccess *set, void *owner, swig_type_info *type) {
    Region *r = feature_set_region(set, owner);
    if (!r)
        return PyErr_NoMemory();
    return borrowed_in(r, set, type);
}

// A borrowed proxy of `member`, of `set` (`pinned`: the region that the
// getter pinned for the set); null with the Python error set.
PyObject *set_member_result(Pelkar::FeatureAccess *set, void *pinned, void *member, swig_type_info *type) {
    Region *r = feature_set_region(set, set, (Region *)pinned);
    if (!r)
        return PyErr_NoMemory();
    return borrowed_in(r, member, type);
}
}  // namespace pelkar_frame
%}

PELKAR_PINNED_SELF_IN_SETS(Pelkar::FeatureAccess)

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
