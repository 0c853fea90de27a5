// Lifetime records of _pelkar: which objects the module made and who owns
// them, borrowed proxies and the owners they belong to, calls pinned on an
// owner's memory, the threads that enter Python, directors and where
// callback objects are enabled, and the end of the interpreter.
//
// Who may touch what:
// - the owned objects, the regions with their records, sources and pins,
//   close_epoch and next_owner: only threads holding the interpreter lock
//   (pin_generation: pin_mutex; own_pins: its thread);
// - director records and the weak references they gave up: calls_mutex,
//   plus the interpreter lock wherever a record's Python object is read or
//   its count changed;
// - the places where callback objects are enabled: the mutex of a shard of
//   the place list to find one, then each place's own mutex; the records of the callbacks
//   they hold and of the camera objects (what each reaches, the calls
//   through it): the mutex of the record's shard; the library is never
//   called with any of them held;
// - the end of the interpreter (exit_begun, exit_stuck, main_generation,
//   keep_states, library_threads_inside): atomics; the list of interpreters
//   with the exit function: marks_mutex; KeptState: its thread.
//
// What each wait waits for (each with the interpreter lock released, and
// none holding one of the mutexes above except on its own condition):
// - owner_gone: the calls of other threads pinned in the owner's region;
//   woken at every unpin; it gives up once the interpreter finalizes;
// - destroy_callback: an enable of the object under way at a place, the
//   library's disable operations (which wait for the library's running
//   calls, except calls whose threads wait in the library for this one);
//   then (parked until a disable returned where it was replaced)
//   finish_destroy: the calls of the director running
//   on other threads. finish_destroy never runs on the library side (a
//   library thread, or any thread inside a director call): a destruction
//   asked for there is carried out by the module's own thread (reap);
// - place_turn: an enable under way at the same place, and off the library
//   side a disable there too (an enable waits for no running call in the
//   library; a disable may, so the library side never waits for one);
// - CameraUse and CameraChange, off the library side only: a connect or
//   disconnect through the same camera object, and the enables and
//   disables through it (on the library side they raise instead);
// - camera_gone: the library's disable operations, then a disable of the
//   module's own through that camera on another thread (not on the library
//   side: the deletion is then left to that thread);
// - the main interpreter's exit function: library threads inside Python,
//   10 s at most.
//
// What never happens:
// - a call admitted into a director whose destruction has begun, whose
//   Python object is dead, or whose interpreter has ended;
// - a director's record erased while the director lives, or kept after its
//   memory is freed;
// - a disable of the module's own reaching a place whose callback is not
//   the one it is for, or a camera object that has been destroyed;
// - a thread taking the interpreter lock back while the interpreter
//   finalizes (take_lock, ensure_lock, call_method keep it where it is);
// - an object destroyed by the module once the exit left library threads
//   inside Python;
// - in a child of fork(), an object destroyed, or a call waited for, that
//   the module knew of before the fork (see "A child of fork()").

// The interpreter lock. SWIG's guards are replaced by the module's own
// (ThreadBlock: a thread takes the lock to run Python code; ThreadAllow: a
// wrapper gives it up around a library call); see "Threads" below.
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

%{
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cxxabi.h>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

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
%}

%init %{
pelkar_callbacks::watch_forks();
%}

// The object of a method of `Class`, whose objects can be borrowed results:
// checked again and pinned after all arguments are converted, unpinned when
// the wrapper ends. Destructors neither check nor pin. The region pinned
// (`pinned1`) is the owner of the method's borrowed results (self_owner).
%define PELKAR_PINNED_SELF_IF(Class, in_sets)
%typemap(check, noblock=1) Class *self (void *pinned = 0, unsigned long epoch = pelkar_frame::close_epoch),
                           Class const *self (void *pinned = 0, unsigned long epoch = pelkar_frame::close_epoch) {
  if (!pelkar_frame::is_deleter("$symname") && !pelkar_frame::pin_self(obj0, (void *)$1, epoch, &pinned, in_sets)) {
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

