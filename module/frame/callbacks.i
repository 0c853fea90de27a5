// The callback classes PelkImageCallback, PelkEventCallback and
// PelkTraceCallback with their directors: a Python object bound to a
// director receives the library's calls as "_ImageCallback", "EventCallback"
// and "LogCallback", on whatever thread the library calls from.

// Director classes need the module's director support.
%module(directors="1") pelkar

// Taking the interpreter lock: SWIG's own guard, except that a library
// thread (one without a Python thread state) that calls a director after the
// interpreter has begun to shut down is refused with an exception, which the
// library catches, instead of touching an interpreter that is going away.
%begin %{
#define SWIG_PYTHON_NO_USE_GIL
namespace pelkar_callbacks {
class ThreadBlock {
public:
    ThreadBlock();
    ~ThreadBlock() { end(); }
    void end();

private:
    bool m_status;
    bool m_counted;  // the outermost block of a library thread
    int m_state;
};
class ThreadAllow {
public:
    ThreadAllow();
    ~ThreadAllow() { end(); }
    void end();

private:
    bool m_status;
    void *m_save;
};
}  // namespace pelkar_callbacks
#define SWIG_PYTHON_THREAD_BEGIN_BLOCK pelkar_callbacks::ThreadBlock _swig_thread_block
#define SWIG_PYTHON_THREAD_END_BLOCK _swig_thread_block.end()
#define SWIG_PYTHON_THREAD_BEGIN_ALLOW pelkar_callbacks::ThreadAllow _swig_thread_allow
#define SWIG_PYTHON_THREAD_END_ALLOW _swig_thread_allow.end()
%}

%{
#include <stdexcept>

#include "pelkar/Image.h"
#include "pelkar/PelkCallback.h"
#include "pelkar/PelkEvent.h"

namespace pelkar_callbacks {

// An up-call refused because the interpreter is shutting down.
class InterpreterGone : public std::runtime_error {
public:
    InterpreterGone() : std::runtime_error("the Python interpreter is shutting down") {}
};

ThreadBlock::ThreadBlock() : m_status(true), m_counted(false), m_state(0) {
    if (!PyGILState_GetThisThreadState()) {
        // A library thread entering Python: counted, so that the exit can
        // wait for it; refused once the interpreter is shutting down.
        pelkar_images::library_threads_inside.fetch_add(1);
        m_counted = true;
        if (pelkar_images::python_gone()) {
            pelkar_images::library_threads_inside.fetch_sub(1);
            throw InterpreterGone();
        }
    }
    m_state = (int)PyGILState_Ensure();
}

void ThreadBlock::end() {
    if (m_status) {
        PyGILState_Release((PyGILState_STATE)m_state);
        m_status = false;
        if (m_counted)
            pelkar_images::library_threads_inside.fetch_sub(1);
    }
}

ThreadAllow::ThreadAllow() : m_status(true), m_save(PyEval_SaveThread()) {}

void ThreadAllow::end() {
    if (m_status) {
        PyEval_RestoreThread((PyThreadState *)m_save);
        m_status = false;
    }
}

}  // namespace pelkar_callbacks
%}

// The directors hand Python an owned copy of the image or event (the copy is
// freed when Python drops it) and the log line as str (strict UTF-8; a line
// that is not valid UTF-8 leaves the decoding error and calls nothing).
%typemap(directorin) Pelkar::Image const & {
  $input = SWIG_NewPointerObj(new Pelkar::Image($1), $descriptor(Pelkar::Image *), SWIG_POINTER_OWN);
}
%typemap(directorin) Pelkar::PelkEvent const & {
  $input = SWIG_NewPointerObj(new Pelkar::PelkEvent($1), $descriptor(Pelkar::PelkEvent *), SWIG_POINTER_OWN);
}
%typemap(directorin) Pelkar::PelkString const & {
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
