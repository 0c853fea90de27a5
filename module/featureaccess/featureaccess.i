// The named feature set FeatureAccess: new_FeatureAccess (camera form, then
// copy form), delete_FeatureAccess, one read-only getter per member in
// declaration order, FeatureAccess_swigregister. The class declaration is
// generated from members.txt (featureaccess_class.i).
//
// A getter only forms the member's address: no library call, no exception
// guard; it releases the interpreter lock around an empty step.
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
%enddef

%{
#include "pelkar/FeatureAccess.h"
%}

%include "featureaccess_class.i"
