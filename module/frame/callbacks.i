// The callback classes PelkImageCallback, PelkEventCallback and
// PelkTraceCallback with their directors: a Python object bound to a
// director receives the library's calls as "_ImageCallback", "EventCallback"
// and "LogCallback", on whatever thread the library calls from.

// Director classes need the module's director support.
%module(directors="1") pelkar

// Taking the interpreter lock: SWIG's own guard, except that
// - a library thread (one without a Python thread state of its own) keeps
//   one thread state from its first call into Python to its end, instead of
//   making and freeing one per call (see KeptState below);
// - a library thread that calls a director after the interpreter has begun
//   to shut down is refused with an exception, which the library catches,
//   instead of touching an interpreter that is going away;
// - a director's forwarding method asks the guard to admit the call
//   (admit), which refuses a director that is being destroyed or whose
//   Python object is being freed, and holds that object until the call ends.
//   The admission reads nothing of the director itself: a call may arrive
//   while the director's destruction has begun.
%begin %{
#define SWIG_PYTHON_NO_USE_GIL
struct _object;
namespace pelkar_callbacks {
class ThreadBlock {
public:
    ThreadBlock();
    ~ThreadBlock() { end(); }
    void end();
    bool admit(void const *director);

private:
    bool m_status;
    bool m_counted;  // the outermost block of a library thread
    bool m_kept;     // on the library thread's kept thread state
    int m_state;
    void const *m_director;  // admitted call: the director and its
    struct _object *m_self;  // Python object, held until end()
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
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pelkar/Image.h"
#include "pelkar/PelkCallback.h"
#include "pelkar/PelkEvent.h"

namespace pelkar_callbacks {

// An up-call refused because the interpreter is shutting down.
class InterpreterGone : public std::runtime_error {
public:
    InterpreterGone() : std::runtime_error("the Python interpreter is shutting down") {}
};

// ---- one thread state per library thread ---------------------------------
//
// A library thread takes its thread state with PyGILState_Ensure on its
// first call into Python and keeps it (the Ensure is never matched) between
// calls, giving only the lock back; so Python sees one thread per library
// thread (threading.local data lives on from call to call). The state is
// released when the thread ends, unless the interpreter is shutting down by
// then: it then belongs to the interpreter, which frees it, and is never
// touched again. A state that would not belong to the interpreter the module
// was started in (a module living in a sub-interpreter) is not kept: such a
// thread takes and frees a state per call, as PyGILState_Ensure does.

// Counts the starts of the module: a state kept under an earlier start (of
// an interpreter that has been finalized since) is dropped untouched.
std::atomic<unsigned> module_generation(0);
PyInterpreterState *module_interpreter = nullptr;

struct KeptState {
    PyThreadState *state = nullptr;
    unsigned generation = 0;
    bool keep = true;  // false: a state per call on this thread
    int depth = 0;     // guards open on this thread

    ~KeptState() { release(); }

    bool current() const { return state && generation == module_generation.load(); }

    void release() {
        if (!current()) {
            state = nullptr;
            return;
        }
        // Counted like a call into Python, so that the exit waits for it.
        pelkar_images::library_threads_inside.fetch_add(1);
        if (!pelkar_images::python_gone()) {
            PyEval_RestoreThread(state);
            PyGILState_Release(PyGILState_UNLOCKED);  // clears and deletes the state, gives the lock back
        }
        state = nullptr;
        pelkar_images::library_threads_inside.fetch_sub(1);
    }
};

thread_local KeptState kept;

void note_start() {
    module_generation.fetch_add(1);
    module_interpreter = PyThreadState_Get()->interp;
}

// ---- calls into directors ------------------------------------------------
//
// Per director (by its Swig::Director address, recorded when it is made):
// its Python object, the threads running a call of it now, and whether it
// is being destroyed. destroy() marks it, waits for the calls on other
// threads and only then destroys it: no library thread gets into a director
// whose destruction has begun, and none is inside one when its destruction
// begins.

struct DirectorCalls {
    PyObject *self = nullptr;  // borrowed: the director's own reference
    bool dying = false;
    std::vector<std::thread::id> running;
};

std::mutex calls_mutex;
std::condition_variable calls_done;

std::unordered_map<void const *, DirectorCalls> &director_calls() {
    static auto *calls = new std::unordered_map<void const *, DirectorCalls>;  // never destroyed
    return *calls;
}

// A director's constructor (added to SWIG's by the post-processing).
void director_born(void const *director, PyObject *self) {
    std::lock_guard<std::mutex> lock(calls_mutex);
    DirectorCalls &calls = director_calls()[director];
    calls = DirectorCalls();
    calls.self = self;
}

void leave_director(void const *director) {
    std::lock_guard<std::mutex> lock(calls_mutex);
    auto found = director_calls().find(director);
    if (found == director_calls().end())
        return;  // destroyed from inside this very call
    auto &running = found->second.running;
    for (auto it = running.begin(); it != running.end(); ++it)
        if (*it == std::this_thread::get_id()) {
            running.erase(it);
            break;
        }
    if (found->second.dying)
        calls_done.notify_all();
}

// delete_<Class> of the three callback classes, with the lock released.
template <class T>
void destroy(T *object) {
    if (!object)
        return;
    Swig::Director const *director = dynamic_cast<Swig::Director *>(object);
    if (director) {
        std::unique_lock<std::mutex> lock(calls_mutex);
        DirectorCalls &calls = director_calls()[director];
        calls.dying = true;
        auto const self = std::this_thread::get_id();
        calls_done.wait(lock, [&] {
            for (auto const &id : calls.running)
                if (id != self)
                    return false;
            return true;
        });
    }
    // The library's destructor takes the object out of the library, waiting
    // for a call that is under way; such a call is refused by admit().
    delete object;
    if (director) {
        std::lock_guard<std::mutex> lock(calls_mutex);
        director_calls().erase(director);
    }
}

// ---- the guards ----------------------------------------------------------

ThreadBlock::ThreadBlock()
    : m_status(true), m_counted(false), m_kept(false), m_state(0), m_director(nullptr), m_self(nullptr) {
    KeptState &k = kept;
    bool library = false;
    if (k.depth == 0) {
        if (k.state && !k.current())
            k.state = nullptr;  // from an interpreter that is gone
        library = k.state || !PyGILState_GetThisThreadState();
    }
    if (library) {
        // A library thread entering Python: counted, so that the exit can
        // wait for it; refused once the interpreter is shutting down.
        pelkar_images::library_threads_inside.fetch_add(1);
        m_counted = true;
        if (pelkar_images::python_gone()) {
            pelkar_images::library_threads_inside.fetch_sub(1);
            throw InterpreterGone();
        }
        if (k.state) {
            PyEval_RestoreThread(k.state);
            m_kept = true;
        } else {
            m_state = (int)PyGILState_Ensure();
            PyThreadState *state = PyGILState_GetThisThreadState();
            if (k.keep && state && state->interp == module_interpreter) {
                k.state = state;
                k.generation = module_generation.load();
                m_kept = true;
            } else {
                k.keep = false;
            }
        }
    } else {
        m_state = (int)PyGILState_Ensure();
    }
    ++k.depth;
}

bool ThreadBlock::admit(void const *director) {
    PyObject *self;
    {
        std::lock_guard<std::mutex> lock(calls_mutex);
        auto found = director_calls().find(director);
        if (found == director_calls().end())
            return false;  // destroyed already
        DirectorCalls &calls = found->second;
        self = calls.self;
        if (!self)
            return true;  // SWIG's own check reports it
        // A count of 0: the object is being freed (its deallocation may be
        // what destroys the director).
        if (calls.dying || Py_REFCNT(self) <= 0)
            return false;
        calls.running.push_back(std::this_thread::get_id());
    }
    Py_INCREF(self);
    m_director = director;
    m_self = self;
    return true;
}

void ThreadBlock::end() {
    if (!m_status)
        return;
    m_status = false;
    if (m_self) {
        PyObject *self = m_self;
        m_self = nullptr;
        leave_director(m_director);
        Py_DECREF(self);  // may destroy the director, on this thread
    }
    --kept.depth;
    if (m_kept) {
        // A Python error that a failed call leaves pending (the library
        // sees only the C++ exception) must not reach the thread's next call.
        PyErr_Clear();
        PyEval_SaveThread();
    } else {
        PyGILState_Release((PyGILState_STATE)m_state);
    }
    if (m_counted)
        pelkar_images::library_threads_inside.fetch_sub(1);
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

%init %{
pelkar_callbacks::note_start();
%}

// The three forwarding methods: the guard admits the call first.
%define PELKAR_ADMIT_CALL
  if (!_swig_thread_block.admit(static_cast<Swig::Director *>(this))) {
    return;
  }
%enddef

// Destruction waits for the calls that run on other threads.
%feature("action") Pelkar::PelkImageCallback::~PelkImageCallback "pelkar_callbacks::destroy(arg1);"
%feature("action") Pelkar::PelkEventCallback::~PelkEventCallback "pelkar_callbacks::destroy(arg1);"
%feature("action") Pelkar::PelkTraceCallback::~PelkTraceCallback "pelkar_callbacks::destroy(arg1);"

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
