// The SWIG glue of the module's lifetime runtime: which objects the module
// made and who owns them, borrowed proxies and the owners they belong to,
// calls pinned on an owner's memory, the threads that enter Python,
// directors and where callback objects are enabled, the end of the
// interpreter and a child of fork(). The runtime itself is ordinary C++ in
// module/runtime/ (its README.md says which file keeps what, and the order
// of its locks); this file declares the interpreter-lock guards that SWIG's
// runtime uses, includes the runtime into the wrapper, starts it (%init),
// and holds the typemaps of a method's object.

// The interpreter lock. SWIG's guards are replaced by the module's own
// (ThreadBlock: a thread takes the lock to run Python code; ThreadAllow: a
// wrapper gives it up around a library call); see runtime/threads.h.
%begin %{
#define SWIG_PYTHON_NO_USE_GIL
struct _object;
namespace pelkar_callbacks {
class ThreadBlock {
public:
    // Takes the lock; a library thread is refused (InterpreterGone) once
    // the interpreter is going away.
    ThreadBlock();
    // The same, never throwing: *entered tells whether the lock was taken.
    explicit ThreadBlock(bool *entered);
    ~ThreadBlock() { end(); }
    void end();
    bool admit(void const *director);

private:
    bool enter();
    bool m_status;   // holds the lock
    bool m_held;     // the thread held it already: nothing to take or give back
    bool m_counted;  // the outermost block of a library thread
    bool m_kept;     // on the library thread's kept thread state
    int m_state;
    void *m_thread;  // the thread's KeptState
    void const *m_director;  // admitted call: the director and its
    struct _object *m_self;  // Python object, held until end()
    void const *m_outer;  // the director call this thread ran before it
};
// A disowned director's reference to its Python object is dropped here.
void release_self(struct _object *self);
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

// The runtime, in the wrapper's translation unit after SWIG's runtime (the
// places are a library of their own that every module links).
%{
#include "runtime/pointer_map.h"
#include "runtime/interpreter_end.h"
#include "runtime/owned.h"
#include "runtime/regions.h"
#include "runtime/threads.h"
#include "runtime/places.h"
#include "runtime/directors.h"
#include "runtime/fork.h"
%}

%init %{
pelkar_callbacks::hook_places();
pelkar_callbacks::module_started();
pelkar_callbacks::watch_forks();
%}

// The object of a method of `Class`, whose objects can be borrowed results:
// checked again and pinned after all arguments are converted, unpinned when
// the wrapper ends. Destructors neither check nor pin. The region pinned
// (`pinned1`) is the owner of the method's borrowed results (self_owner).
// The object is looked at through the pointer object that its conversion
// found (pelkar_held_obj0, post-processing), so that no `this` is read again
// once the arguments are converted.
%define PELKAR_PINNED_SELF_IF(Class, in_sets)
%typemap(check, noblock=1) Class *self (void *pinned = 0, unsigned long epoch = pelkar_frame::close_epoch),
                           Class const *self (void *pinned = 0, unsigned long epoch = pelkar_frame::close_epoch) {
  /* pelkar: arguments converted */
  if (!pelkar_frame::is_deleter("$symname") &&
      !pelkar_frame::pin_self(pelkar_held_obj0.ref, (void *)$1, epoch, &pinned, in_sets)) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
}
%typemap(freearg, noblock=1) Class *self, Class const *self {
  pelkar_frame::unpin(pinned$argnum);
}
%enddef
%define PELKAR_PINNED_SELF(Class)
PELKAR_PINNED_SELF_IF(Class, false)
%enddef
// The same for a class whose objects can also lie in a feature set (the
// set itself and the classes of its members): a call through a proxy that
// no region records pins the set its object lies in.
%define PELKAR_PINNED_SELF_IN_SETS(Class)
PELKAR_PINNED_SELF_IF(Class, true)
%enddef

%init %{
pelkar_frame::pointer_type = SwigPyObject_type();
%}

// The object of a method of any other class: nothing pinned, its objects are
// never borrowed results (pinned1 is null for the typemaps of results).
%typemap(check, noblock=1) SWIGTYPE *self (void *pinned = 0), SWIGTYPE const *self (void *pinned = 0) {
  /* pelkar: arguments converted */
  (void)pinned;
}

// ---------------------------------------------------------------------------
// The object of a method: None and null are refused like a wrong type.
// delete_<Class> accepts None (deletes nothing) and destroys only objects
// that the module made (delete_allowed); the proxy given then no longer
// points at the destroyed object, and neither do the borrowed proxies that
// belong to it (owner_gone, which first lets calls through them on other
// threads end; an object on whose borrowed proxies calls still run while
// the interpreter shuts down is left alone).
// ---------------------------------------------------------------------------
%typemap(in, noblock=1) SWIGTYPE *self (void *argp = 0, int res = 0, int own = 0),
                        SWIGTYPE const *self (void *argp = 0, int res = 0, int own = 0) {
  res = SWIG_ConvertPtrAndOwn($input, &argp, $descriptor, $disown, ($disown) ? &own : 0);
  if (!SWIG_IsOK(res) || (!argp && !($disown))) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(($disown) ? pelkar_frame::delete_allowed(argp, own) : argp, $ltype);
  if (($disown) && $1) {
    pelkar_frame::forget_pointer($input, argp);
    if (pelkar_frame::owner_gone(argp))
      pelkar_frame::source_forget(argp);
    else
      $1 = 0;
  }
}

// ---------------------------------------------------------------------------
// Object arguments destroyed while later arguments are converted
// ---------------------------------------------------------------------------
// Converting an argument can run Python code (a `this` property, a truth
// test, a buffer export, a collection), and that code can destroy the object
// of an argument converted before it. So a wrapper that converts more than
// one argument checks its object arguments again once all are converted,
// where its check typemaps begin (SWIG runs every check typemap after every
// conversion): post-processing puts the check at the first mark (the
// comment below, which starts every check typemap, values of any type
// included), and fails the build for a wrapper with more than one argument
// and no mark. A check typemap of a type of its own starts with the mark
// too, and no check typemap runs Python code.
//
// When nothing was destroyed since the wrapper began (close_epoch, counted
// by every deletion and cleared proxy of the module, unchanged), the check
// is one comparison. Otherwise each object argument whose pointer object no
// longer points at what its conversion took from it is refused as its
// conversion refuses null (the argument's TypeError, a reference's
// null-reference ValueError), or with the argument's TypeError where null
// is accepted.
%typemap(check, noblock=1) SWIGTYPE, SWIGTYPE *, SWIGTYPE &, SWIGTYPE const &, SWIGTYPE &&, SWIGTYPE [] {
  /* pelkar: arguments converted */
}

%{
namespace pelkar_frame {

// Whether the pointer object that a wrapper's conversion found and holds
// (`held`, null when the argument was None or no pointer object) still
// points at `converted`, the object that the conversion took from it (null
// for None). A deletion through the module clears the pointer objects that
// point at the object (its owner, the proxy given, the borrowed proxies
// recorded with it); the conversion may have found the object on any link
// of the pointer object's chain.
inline bool argument_still_there(PyObject *held, void *converted) {
    if (!held || !converted)
        return true;
    for (SwigPyObject *sobj = (SwigPyObject *)held; sobj; sobj = (SwigPyObject *)sobj->next)
        if (sobj->ptr == converted)
            return true;
    return false;
}

}  // namespace pelkar_frame
%}
