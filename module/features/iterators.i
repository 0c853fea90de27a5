// The module's own walk over a feature list: Iterator and StopIterator.
//
// Their functions belong at the head of the method table (right after
// SWIG_PyInstanceMethod_New), so pelkar.i may include this file before every
// other area's file; features/features.i includes it as well, and SWIG reads
// a file only once.
%{
#include "pelkar/Feature.h"
%}

%{
// Thrown by Iterator::__next__ at the end of the walk; its wrapper turns it
// into StopIteration.
class StopIterator {};

// A walk over a feature list: the position of the next feature and the
// past-the-end position.
class Iterator {
public:
    Iterator(Pelkar::FeatureList::iterator _cur, Pelkar::FeatureList::iterator _end) : cur(_cur), end(_end) {}
    Iterator *__iter__() { return this; }
    Pelkar::FeatureList::iterator cur;
    Pelkar::FeatureList::iterator end;
    Pelkar::Feature &__next__() {
        if (cur != end)
            return *cur++;
        throw StopIterator();
    }
};
%}

%exception Iterator::__next__ {
    try {
        $action
    } catch (StopIterator &) {
        PyErr_SetString(PyExc_StopIteration, "End of iterator");
        SWIG_fail;
    } catch (...) {
        pelkar_frame::translate_library_exception();
        SWIG_fail;
    }
}

// The positions of a walk are named as the library names them; null is
// refused, as a missing value (constructor) or as a wrong object (setters).
%typemap(in, noblock=1) Pelkar::FeatureListIterator POSITION_VALUE (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor(Pelkar::FeatureListIterator *), 0);
  if (!SWIG_IsOK(res)) {
    %argument_fail(SWIG_TypeError, "Pelkar::FeatureList::iterator", $symname, $argnum);
  }
  if (!argp) {
    %argument_nullref("Pelkar::FeatureList::iterator", $symname, $argnum);
  }
  try {
    $1 = *%reinterpret_cast(argp, Pelkar::FeatureListIterator *);
  } catch (...) {
    pelkar_frame::translate_library_exception();
    SWIG_fail;
  }
}
%typemap(in, noblock=1) Pelkar::FeatureListIterator *NEW_POSITION (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor(Pelkar::FeatureListIterator *), 0);
  if (!SWIG_IsOK(res) || !argp) {
    %argument_fail(SWIG_TypeError, "Pelkar::FeatureList::iterator *", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, Pelkar::FeatureListIterator *);
}

namespace Pelkar {
class Feature;
class FeatureListIterator;
}

// The setters assign with the library's operator=, which may throw: they
// translate library exceptions like every other wrapper.
%allowexception Iterator::cur;
%allowexception Iterator::end;

// The position type is also known as FeatureList::iterator; its descriptor
// names both (the interface never spells the nested name in a declaration).
%init %{
  SWIGTYPE_p_Pelkar__FeatureListIterator->str = "Pelkar::FeatureListIterator *|Pelkar::FeatureList::iterator *";
%}

class StopIterator {
};

%apply Pelkar::FeatureListIterator POSITION_VALUE { Pelkar::FeatureListIterator _cur, Pelkar::FeatureListIterator _end };
%apply Pelkar::FeatureListIterator *NEW_POSITION { Pelkar::FeatureListIterator *cur, Pelkar::FeatureListIterator *end };

class Iterator {
public:
    Iterator(Pelkar::FeatureListIterator _cur, Pelkar::FeatureListIterator _end);
    Iterator *__iter__();
    Pelkar::FeatureListIterator cur;
    Pelkar::FeatureListIterator end;
    Pelkar::Feature &__next__();
};

