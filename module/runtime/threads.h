#pragma once
// The threads that enter Python: a library thread's kept thread state, the
// side a thread is on, and the guards that take and give up the interpreter
// lock (declared in frame/lifetime.i's %begin, where SWIG's runtime uses
// them).
//
// Included into the wrapper's translation unit (frame/lifetime.i) after
// interpreter_end.h.
//
// Who may touch what: KeptState (kept, kept_here) and calling_director
// only their thread; the guards only the thread that made them.
//
// What it waits for: a guard waits for the interpreter lock, never with a
// mutex of the runtime held (module/runtime/README.md, lock order).
//
// What never happens: a library thread entering Python once the exit has
// begun (python_gone); a guard taking the lock back once the interpreter
// finalizes (take_lock keeps the thread where it is); a thread state of an
// interpreter that is gone touched again (KeptState::current).

#include <pthread.h>

#include "runtime/interpreter_end.h"

namespace pelkar_callbacks {

// A library thread takes its thread state with PyGILState_Ensure on its
// first call into Python and keeps it (the Ensure is never matched) between
// calls, giving only the lock back; so Python sees one thread per library
// thread (threading.local data lives on from call to call). The state is
// released when the thread ends, unless the interpreter is going away by
// then: it then belongs to the interpreter, which frees it, and is never
// touched again. Only states of the main interpreter are kept, and only once
// the module is used there; otherwise (a module living in a sub-interpreter
// only) a library thread takes and frees a state per call, as
// PyGILState_Ensure does.

struct KeptState {
    PyThreadState *state = nullptr;
    unsigned generation = 0;
    bool library_thread = false;  // seen entering Python without a state of its own
    int depth = 0;  // guards open on this thread
    int library = 0;  // of them: entered from the library side (library thread, or director call)

    ~KeptState() { release(); }

    bool current() const { return state && generation == main_generation.load(); }

    void release() {
        if (!current()) {
            state = nullptr;
            return;
        }
        // Counted like a call into Python, so that the exit waits for it.
        library_threads_inside.fetch_add(1);
        if (!python_gone()) {
            take_lock(state);
            PyGILState_Release(PyGILState_UNLOCKED);  // clears and deletes the state, gives the lock back
        }
        state = nullptr;
        library_threads_inside.fetch_sub(1);
    }
};

thread_local KeptState kept;

// This thread's KeptState once a guard has used it. on_library_side reads
// it only through here, so a thread that never entered through a guard does
// not make one (whose destructor its exit would run) just to be asked.
thread_local KeptState *kept_here = nullptr;

// Whether this thread runs Python code for the library: a library thread,
// or any thread inside a director call. Such a thread never waits for a
// director call on another thread (that thread may be waiting for this one,
// inside the library).
bool on_library_side() { return kept_here && kept_here->library > 0; }

// Whether the calling thread holds the interpreter lock (its own thread
// state is the current one).
bool holds_lock() {
#if PY_VERSION_HEX >= 0x030D0000
    PyThreadState *current = PyThreadState_GetUnchecked();
#else
    PyThreadState *current = _PyThreadState_UncheckedGet();
#endif
    // The thread identity CPython records is pthread_self() on this system.
    return current && current->thread_id == (unsigned long)pthread_self();
}

// Director calls (directors.h).
void leave_director(void const *director);
void release_weak();

// The director whose call this thread runs now (the innermost admitted
// call, see ThreadBlock::admit), or null: a callback object made inside the
// call belongs to that director's interpreter (directors.h, calling_home).
thread_local void const *calling_director = nullptr;

// ---- the guards ----------------------------------------------------------

ThreadBlock::ThreadBlock()
    : m_status(false), m_held(false), m_counted(false), m_kept(false), m_state(0), m_thread(nullptr),
      m_director(nullptr), m_self(nullptr), m_outer(nullptr) {
    if (!enter())
        throw InterpreterGone();
}

ThreadBlock::ThreadBlock(bool *entered)
    : m_status(false), m_held(false), m_counted(false), m_kept(false), m_state(0), m_thread(nullptr),
      m_director(nullptr), m_self(nullptr), m_outer(nullptr) {
    *entered = enter();
}

bool ThreadBlock::enter() {
    KeptState &k = kept;
    kept_here = &k;
    m_thread = &k;
    if (k.depth > 0 && holds_lock()) {
        // Nested in a block of this thread that holds the lock (releasing a
        // director's objects, say): nothing to take.
        m_held = true;
        ++k.depth;
        m_status = true;
        return true;
    }
    bool library = false;
    if (k.depth == 0) {
        if (k.state && !k.current())
            k.state = nullptr;  // from an interpreter that is gone (it may still be registered as this thread's)
        library = k.library_thread || !PyGILState_GetThisThreadState();
    }
    if (library) {
        // A library thread entering Python: counted, so that the exit can
        // wait for it; refused once the interpreter is going away.
        library_threads_inside.fetch_add(1);
        if (python_gone()) {
            library_threads_inside.fetch_sub(1);
            return false;
        }
        m_counted = true;
        k.library_thread = true;
        if (k.state) {
            take_lock(k.state);
            m_kept = true;
        } else {
            m_state = (int)ensure_lock();
            PyThreadState *state = PyGILState_GetThisThreadState();
            if (keep_states.load() && state && state->interp == main_interpreter()) {
                k.state = state;
                k.generation = main_generation.load();
                m_kept = true;
            }
        }
        ++k.library;
    } else {
        m_state = (int)ensure_lock();
    }
    ++k.depth;
    m_status = true;
    return true;
}

void ThreadBlock::end() {
    if (!m_status)
        return;
    m_status = false;
    KeptState &k = *static_cast<KeptState *>(m_thread);
    if (m_self) {
        PyObject *self = m_self;
        m_self = nullptr;
        calling_director = m_outer;
        leave_director(m_director);
        Py_DECREF(self);  // may destroy the director
        --k.library;
    }
    --k.depth;
    if (m_held)
        return;
    release_weak();
    if (m_counted)
        --k.library;
    if (m_kept) {
        // A Python error that a failed call leaves pending (the library
        // sees only the C++ exception) must not reach the thread's next call.
        PyErr_Clear();
        PyEval_SaveThread();
    } else {
        PyGILState_Release((PyGILState_STATE)m_state);
    }
    if (m_counted)
        library_threads_inside.fetch_sub(1);
}

ThreadAllow::ThreadAllow() : m_status(true), m_save(PyEval_SaveThread()) {}

void ThreadAllow::end() {
    if (m_status) {
        m_status = false;
        take_lock((PyThreadState *)m_save);
    }
}

}  // namespace pelkar_callbacks
