// The enumeration-feature classes C<Name>: one family definition, instanced
// once per enumeration feature from the generated list (enumeration_list.i,
// made from enums.txt). Each instance declares the enumeration Pelkar::<Name>
// (its enumerators become the constants <Name>_<Enumerator>) and the class
// C<Name> with its five functions: new_C<Name> (name form, then copy form),
// delete_C<Name>, C<Name>_Set, C<Name>_Get, C<Name>_swigregister. Like the
// typed accessors, a C<Name> object can be a member of a named feature set,
// so a call through it pins the set (PELKAR_PINNED_SELF_IN_SETS, frame.i),
// and a copy looks at the features of whatever its original looks at (the
// camera's; features/features.i).
%define PELKAR_ENUMERATION_FEATURE(Name, ...)
PELKAR_PINNED_SELF_IN_SETS(Pelkar::C##Name)
%typemap(argout, noblock=1) Pelkar::C##Name const &other {
  if (!pelkar_frame::source_from(result, $input, $1)) {
    delete result;
    SWIG_fail;
  }
}
namespace Pelkar {
enum class Name { __VA_ARGS__ };
class C##Name : public EnumerationFeature {
public:
    C##Name(CamBase *camera, PelkString const &name);
    C##Name(C##Name const &other);
    virtual ~C##Name();
    C##Name &Set(Name value);
    Name Get() const;
};
}
%enddef

%{
#include "pelkar/EnumerationFeatures.h"
%}

%include "enumeration_list.i"
