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

namespace pelkar_frame {
// FeatureList___iter__: an owned copy of `walk`, which walks `list` (the
// object of the call; `pinned`: what the call pinned for it); its positions
// remember the list's owner, which owns the features the walk hands out
// (runtime/regions.h, "Borrowed proxies and their owners").
PyObject *walk_result(Iterator const &walk, void *pinned, void *list) {
    Iterator *copy = nullptr;
    try {
        Region *owner = self_owner(pinned, list);
        copy = new Iterator(walk);
        source_set(&copy->cur, owner);
        source_set(&copy->end, owner);
    } catch (...) {
        if (copy) {
            source_forget(&copy->cur);
            delete copy;
        }
        return fail_with_current_exception();
    }
    return SWIG_NewPointerObj(copy, SWIGTYPE_p_Iterator, SWIG_POINTER_OWN);
}
}  // namespace pelkar_frame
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

// A walk and its positions can be borrowed results (__iter__, cur, end).
PELKAR_PINNED_SELF(Iterator)

// A walk made from two positions walks their lists; one that is destroyed
// forgets them.
%exception Iterator::Iterator {
    try {
        $action
    } catch (...) {
        pelkar_frame::translate_library_exception();
        SWIG_fail;
    }
    if (!pelkar_frame::source_from(&result->cur, obj0, argp1) || !pelkar_frame::source_from(&result->end, obj1, argp2)) {
        pelkar_frame::source_forget(&result->cur);
        delete result;
        SWIG_fail;
    }
}
%exception Iterator::~Iterator {
    if (arg1) {
        pelkar_frame::source_forget(&arg1->cur);
        pelkar_frame::source_forget(&arg1->end);
    }
    try {
        $action
    } catch (...) {
        pelkar_frame::translate_library_exception();
        SWIG_fail;
    }
}

class StopIterator {
};

%apply Pelkar::FeatureListIterator POSITION_VALUE { Pelkar::FeatureListIterator _cur, Pelkar::FeatureListIterator _end };
%apply Pelkar::FeatureListIterator *NEW_POSITION { Pelkar::FeatureListIterator *cur, Pelkar::FeatureListIterator *end };

// A position given to a walk walks the list of the position it was copied
// from.
%typemap(argout, noblock=1) Pelkar::FeatureListIterator *cur {
  if (!pelkar_frame::source_from(&arg1->cur, $input, $1)) SWIG_fail;
}
%typemap(argout, noblock=1) Pelkar::FeatureListIterator *end {
  if (!pelkar_frame::source_from(&arg1->end, $input, $1)) SWIG_fail;
}

// The walk itself (__iter__) and its positions (cur, end) belong to the
// walk's owner; a feature that the walk hands out belongs to the owner of
// the list.
%typemap(out, noblock=1) Iterator *Iterator::__iter__, Pelkar::FeatureListIterator *cur,
                         Pelkar::FeatureListIterator *end {
  $result = pelkar_frame::borrowed_result(pinned1, (void *)arg1, SWIG_as_voidptr($1), $descriptor);
  if (!$result) SWIG_fail;
}
%typemap(out, noblock=1) Pelkar::Feature &Iterator::__next__ {
  $result = pelkar_frame::borrowed_in(pelkar_frame::source_of(&arg1->cur), SWIG_as_voidptr($1), $descriptor);
  if (!$result) SWIG_fail;
}

class Iterator {
public:
    Iterator(Pelkar::FeatureListIterator _cur, Pelkar::FeatureListIterator _end);
    Iterator *__iter__();
    Pelkar::FeatureListIterator cur;
    Pelkar::FeatureListIterator end;
    Pelkar::Feature &__next__();
};

