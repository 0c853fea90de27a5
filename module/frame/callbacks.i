// The callback classes PelkImageCallback, PelkEventCallback and
// PelkTraceCallback with their directors: a Python object bound to a
// director receives the library's calls as "_ImageCallback", "EventCallback"
// and "LogCallback", on whatever thread the library calls from.

// Director classes need the module's director support.
%module(directors="1") pelkar

// The guards that take and give up the interpreter lock, the director
// records and the places where callback objects are enabled are part of
// the lifetime runtime (runtime/threads.h, runtime/directors.h,
// runtime/places.h).
%{
#include <stdexcept>

#include "pelkar/Image.h"
#include "pelkar/PelkCallback.h"
#include "pelkar/PelkEvent.h"

namespace pelkar_callbacks {

// Deletes a library object of a callback class.
template <class T>
void remove(void const *callback) {
    delete static_cast<T const *>(callback);
}

// delete_<Class> of the three callback classes, with the lock released.
template <class T>
void destroy(T *object) {
    if (!object)
        return;
    destroy_callback(object, dynamic_cast<Swig::Director *>(object), &remove<T>);
}

}  // namespace pelkar_callbacks
%}

// The three forwarding methods: the guard admits the call first.
%define PELKAR_ADMIT_CALL
  if (!_swig_thread_block.admit(static_cast<Swig::Director *>(this))) {
    return;
  }
%enddef

// Destruction: see destroy_callback. Weak references that director
// records gave up are dropped once the lock is back.
%feature("action") Pelkar::PelkImageCallback::~PelkImageCallback "pelkar_callbacks::destroy(arg1);"
%feature("action") Pelkar::PelkEventCallback::~PelkEventCallback "pelkar_callbacks::destroy(arg1);"
%feature("action") Pelkar::PelkTraceCallback::~PelkTraceCallback "pelkar_callbacks::destroy(arg1);"
%define PELKAR_CALLBACK_LIFETIME(Name)
%exception Pelkar::Name::~Name {
    try {
        $action
    } catch (...) {
        pelkar_frame::translate_library_exception();
        SWIG_fail;
    }
    pelkar_callbacks::release_weak();
}
// A director's record learns its Python object's weak reference and
// interpreter, and its library object, as soon as the lock is back.
%exception Pelkar::Name::Name {
    try {
        $action
    } catch (...) {
        pelkar_frame::translate_library_exception();
        SWIG_fail;
    }
    pelkar_callbacks::director_bound(dynamic_cast<Swig::Director *>(result), arg1, result,
                                     &pelkar_callbacks::remove<Pelkar::Name>);
}
%enddef
PELKAR_CALLBACK_LIFETIME(PelkImageCallback)
PELKAR_CALLBACK_LIFETIME(PelkEventCallback)
PELKAR_CALLBACK_LIFETIME(PelkTraceCallback)

// The directors hand Python an owned copy of the image or event (the copy is
// freed when Python drops it) and the log line as str (strict UTF-8; a line
// that is not valid UTF-8 leaves the decoding error and calls nothing).
%typemap(directorin) Pelkar::Image const & {
  PELKAR_ADMIT_CALL
  $input = SWIG_NewPointerObj(new Pelkar::Image($1), $descriptor(Pelkar::Image *), SWIG_POINTER_OWN);
}
%typemap(directorin) Pelkar::PelkEvent const & {
  PELKAR_ADMIT_CALL
  $input = SWIG_NewPointerObj(new Pelkar::PelkEvent($1), $descriptor(Pelkar::PelkEvent *), SWIG_POINTER_OWN);
}
%typemap(directorin) Pelkar::PelkString const & {
  PELKAR_ADMIT_CALL
  $input = pelkar_frame::string_to_python($1);
  if (!$input) {
    Swig::DirectorMethodException::raise("Error detected when calling 'PelkTraceCallback.LogCallback'");
  }
}

// The object of a callback class: as for every class (frame.i), except
// that disown_<Class> takes None and does nothing with it.
%typemap(in, noblock=1) Pelkar::PelkImageCallback *self (void *argp = 0, int res = 0, int own = 0),
                        Pelkar::PelkEventCallback *self (void *argp = 0, int res = 0, int own = 0),
                        Pelkar::PelkTraceCallback *self (void *argp = 0, int res = 0, int own = 0) {
  if ($input == Py_None && strncmp("$symname", "disown_", 7) == 0) {
    return SWIG_Py_Void();
  }
  res = SWIG_ConvertPtrAndOwn($input, &argp, $descriptor, $disown, &own);
  if (!SWIG_IsOK(res) || (!argp && !($disown))) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(($disown) ? pelkar_frame::delete_allowed(argp, own) : argp, $ltype);
  if (($disown) && $1) pelkar_frame::forget_pointer($input, argp);
}

%feature("director") Pelkar::PelkImageCallback;
%feature("director") Pelkar::PelkEventCallback;
%feature("director") Pelkar::PelkTraceCallback;

%rename(_ImageCallback) Pelkar::PelkImageCallback::ImageCallback;

// The up-calls keep the interpreter lock during the library call.
%feature("nothreadallow") Pelkar::PelkImageCallback::ImageCallback;
%feature("nothreadallow") Pelkar::PelkEventCallback::EventCallback;
%feature("nothreadallow") Pelkar::PelkTraceCallback::LogCallback;

namespace Pelkar {

class PelkImageCallback {
public:
    PelkImageCallback();
    virtual ~PelkImageCallback();
    virtual void ImageCallback(Image const &image);
};

class PelkEventCallback {
public:
    PelkEventCallback();
    virtual ~PelkEventCallback();
    virtual void EventCallback(PelkEvent const &event);
};

class PelkTraceCallback {
public:
    PelkTraceCallback();
    virtual ~PelkTraceCallback();
    virtual void LogCallback(PelkString const &message);
};

}  // namespace Pelkar
