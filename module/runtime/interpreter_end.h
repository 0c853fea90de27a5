#pragma once
// The end of the interpreter: the main interpreter's exit and the end of
// sub-interpreters, noticed by the module, and the thread that must never
// take the interpreter lock back once it finalizes.
//
// Included into the wrapper's translation unit (frame/lifetime.i) first of
// the runtime: it uses the Python API and SWIG_name (each module built from
// the frame files has names of its own).
//
// Who may touch what: exit_begun, exit_stuck, main_generation, keep_states
// and library_threads_inside are atomics; the list of interpreters with the
// exit function (hooked) only with marks_mutex held, which is taken with the
// interpreter lock and holds no other lock.
//
// What it waits for: the main interpreter's exit function waits (the lock
// released) for the library threads inside Python, 10 s at most.
//
// What never happens: a thread taking the interpreter lock back while the
// interpreter finalizes (take_lock, ensure_lock, and call_method in
// directors.h, keep it where it is); an object destroyed by the module once
// the exit left library threads inside Python.
//
// Lock order: module/runtime/README.md.

#include <atomic>
#include <chrono>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pelkar_frame {

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#elif PY_VERSION_HEX >= 0x03070000
    return _Py_IsFinalizing() != 0;
#else
    return _Py_Finalizing != NULL;
#endif
}

}  // namespace pelkar_frame

namespace pelkar_callbacks {

// The main interpreter's exit (the module's atexit function, which runs
// before the interpreter starts finalizing) sets exit_begun: from then on no
// library thread enters Python. The exit first waits (with the lock
// released, up to 10 s) for the library threads that are inside Python to
// leave; if some are still inside when it stops waiting, exit_stuck is set
// and the module destroys nothing any more (a destruction could wait for
// such a thread for good: it is left to the end of the process). An exit
// without the exit function (a program took it away with atexit._clear())
// waits for nobody: the module destroys nothing once the interpreter
// finalizes with library threads inside (exit_left_threads).
//
// A sub-interpreter's exit marks only that interpreter: the directors whose
// Python objects live there are no longer called, and they are orphans,
// whose library objects the module destroys itself once no place holds
// them (directors.h), unless the main interpreter is going away by then.
// Only the real end of an interpreter marks it (see mark_capsule_gone). A
// module that starts again (an embedding program that finalizes and
// initializes Python again) clears both marks and forgets the orphans.
//
// Once the interpreter is finalizing, CPython ends any other thread that
// takes the lock back (pthread_exit); the unwinding that starts would have
// to pass the C++ frames of the module and of the library, which it must not
// (a destructor or a catch-all there aborts the process). take_lock and
// ensure_lock keep such a thread where it is until the process ends, as
// CPython itself does from 3.14 on.

class InterpreterGone : public std::runtime_error {
public:
    InterpreterGone() : std::runtime_error("the Python interpreter is shutting down") {}
};

std::atomic<bool> exit_begun(false);
std::atomic<bool> exit_stuck(false);

// Library threads (threads without a Python thread state of their own)
// inside Python now, counted before they look at the marks.
std::atomic<int> library_threads_inside(0);

// Changes when the main interpreter ends and when the module starts: a
// thread state kept under an earlier value belongs to an interpreter that
// is gone and is never touched again.
std::atomic<unsigned> main_generation(0);

// Library threads keep their thread state (see KeptState) once the module
// is used in the main interpreter.
std::atomic<bool> keep_states(false);

[[noreturn]] void stay_forever() {
    for (;;)
        pause();
}

void take_lock(PyThreadState *state) {
    try {
        PyEval_RestoreThread(state);
    } catch (abi::__forced_unwind &) {
        stay_forever();
    }
}

PyGILState_STATE ensure_lock() {
    try {
        return PyGILState_Ensure();
    } catch (abi::__forced_unwind &) {
        stay_forever();
    }
}

PyInterpreterState *main_interpreter() {
#if PY_VERSION_HEX >= 0x03070000
    return PyInterpreterState_Main();
#else
    PyInterpreterState *interp = PyInterpreterState_Head();
    while (interp && PyInterpreterState_Next(interp))
        interp = PyInterpreterState_Next(interp);
    return interp;
#endif
}

bool python_gone() { return exit_begun.load() || !Py_IsInitialized() || pelkar_frame::interpreter_finalizing(); }

// Whether the exit left library threads inside Python, which can never
// leave: the exit function found them when it stopped waiting, or, when it
// did not run (a program took it away with atexit._clear()), the
// interpreter finalizes while they are inside.
bool exit_left_threads() {
    return exit_stuck.load() || (library_threads_inside.load() > 0 && pelkar_frame::interpreter_finalizing());
}

// One per interpreter in which the module's exit function is registered.
struct InterpreterMark {
    std::atomic<bool> ended{false};
};

struct Hooked {
    PyInterpreterState *interp;
    std::shared_ptr<InterpreterMark> mark;
};

std::mutex &marks_mutex() {
    static std::mutex *m = new std::mutex();
    return *m;
}

std::vector<Hooked> &hooked() {
    static std::vector<Hooked> *h = new std::vector<Hooked>();
    return *h;
}

PyObject *note_exit(PyObject *, PyObject *);
PyMethodDef note_exit_def = {"_pelkar_exit", note_exit, METH_NOARGS, NULL};

// Directors (directors.h): those of an ended sub-interpreter are orphans,
// which the module destroys itself; none is left from an earlier start.
void directors_orphaned(InterpreterMark *mark);
void orphans_forgotten();

// `mark`'s interpreter has ended: its directors are no longer called (and
// are orphans), and an interpreter made later at the same address gets a
// mark of its own.
void mark_ended(InterpreterMark *mark) {
    {
        std::lock_guard<std::mutex> lock(marks_mutex());
        std::vector<Hooked> &h = hooked();
        for (auto it = h.begin(); it != h.end(); ++it)
            if (it->mark.get() == mark) {
                h.erase(it);
                break;
            }
    }
    if (!mark->ended.exchange(true))
        directors_orphaned(mark);
}

// An interpreter's mark is also kept by a capsule in its `sys` module
// (sys._pelkar_interpreter_mark), which the interpreter frees only when it
// ends and wipes `sys`. CPython 3.6 runs no exit function when a
// sub-interpreter ends, and an interpreter whose exit functions a program
// took away (atexit._clear()) runs none either: this is how the end is
// noticed there (elsewhere the exit function has marked it already). A
// capsule that goes while its interpreter lives on (a program deleted the
// attribute) marks nothing and is put back, unless another mark's capsule
// took its place. (Each module built from these files has names of its
// own.)
char const mark_capsule_name[] = SWIG_name ".interpreter_mark";
char const mark_attribute[] = SWIG_name "_interpreter_mark";

void mark_capsule_gone(PyObject *capsule);

PyObject *mark_capsule(std::shared_ptr<InterpreterMark> const &mark) {
    std::shared_ptr<InterpreterMark> *held;
    try {
        held = new std::shared_ptr<InterpreterMark>(mark);
    } catch (...) {
        return nullptr;
    }
    PyObject *capsule = PyCapsule_New(held, mark_capsule_name, mark_capsule_gone);
    if (!capsule)
        delete held;
    return capsule;
}

// The mark that sys._pelkar_interpreter_mark of the current interpreter
// carries, or null.
InterpreterMark *anchored_mark() {
    PyObject *capsule = PySys_GetObject(mark_attribute);  // borrowed; sets no error
    if (!capsule || !PyCapsule_IsValid(capsule, mark_capsule_name))
        return nullptr;
    return ((std::shared_ptr<InterpreterMark> *)PyCapsule_GetPointer(capsule, mark_capsule_name))->get();
}

// Keeps `mark` in the current interpreter's `sys`. False when it cannot.
bool anchor_mark(std::shared_ptr<InterpreterMark> const &mark) {
    if (anchored_mark() == mark.get())
        return true;
    PyObject *capsule = mark_capsule(mark);
    bool done = capsule && PySys_SetObject(mark_attribute, capsule) == 0;
    Py_XDECREF(capsule);
    return done;
}

// Whether the current interpreter is ending: the main one finalizes, or
// its modules are gone (the end of a sub-interpreter wipes `sys` after
// emptying sys.modules). An interpreter that runs has always some modules.
bool interpreter_ending() {
    if (!Py_IsInitialized() || pelkar_frame::interpreter_finalizing())
        return true;
    PyObject *modules = PySys_GetObject("modules");  // borrowed; sets no error
    return !modules || (PyDict_Check(modules) && PyDict_Size(modules) == 0);
}

// The capsule goes (with the interpreter lock).
void mark_capsule_gone(PyObject *capsule) {
    auto *mark = (std::shared_ptr<InterpreterMark> *)PyCapsule_GetPointer(capsule, mark_capsule_name);
    if (!mark) {
        PyErr_Clear();
        return;
    }
    if (interpreter_ending()) {
        mark_ended(mark->get());
    } else {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        if (!anchored_mark())  // not replaced by another mark's capsule
            anchor_mark(*mark);
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    delete mark;
}

// With the lock held: the mark of the current interpreter, registering the
// exit function there first. Null when that cannot be done (the caller goes
// on without a mark).
std::shared_ptr<InterpreterMark> interpreter_mark() {
    PyInterpreterState *interp = PyThreadState_Get()->interp;
    {
        std::lock_guard<std::mutex> lock(marks_mutex());
        for (Hooked const &h : hooked())
            if (h.interp == interp)
                return h.mark;
    }
    std::shared_ptr<InterpreterMark> mark;
    try {
        mark = std::make_shared<InterpreterMark>();
    } catch (...) {
        return mark;
    }
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject *atexit = PyImport_ImportModule("atexit");
    PyObject *function = atexit && anchor_mark(mark) ? PyCFunction_New(&note_exit_def, NULL) : NULL;
    PyObject *result = function ? PyObject_CallMethod(atexit, "register", "O", function) : NULL;
    if (result) {
        try {
            std::lock_guard<std::mutex> lock(marks_mutex());
            hooked().push_back(Hooked{interp, mark});
        } catch (...) {
            mark.reset();
        }
        if (mark && interp == main_interpreter())
            keep_states.store(true);
    } else {
        mark.reset();
    }
    Py_XDECREF(result);
    Py_XDECREF(function);
    Py_XDECREF(atexit);
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return mark;
}

// The exit function (atexit) of an interpreter in which the module is used.
PyObject *note_exit(PyObject *, PyObject *) {
    PyInterpreterState *interp = PyThreadState_Get()->interp;
    std::shared_ptr<InterpreterMark> mark;
    {
        std::lock_guard<std::mutex> lock(marks_mutex());
        std::vector<Hooked> &h = hooked();
        for (auto it = h.begin(); it != h.end(); ++it)
            if (it->interp == interp) {
                mark = it->mark;
                h.erase(it);
                break;
            }
    }
    bool ended_now = mark && !mark->ended.exchange(true);
    if (interp != main_interpreter()) {
        if (ended_now)
            directors_orphaned(mark.get());
        Py_RETURN_NONE;
    }
    exit_begun.store(true);
    keep_states.store(false);
    main_generation.fetch_add(1);
    // Let the library threads that are inside Python finish, before the
    // interpreter starts to stop threads that want the lock back.
    PyThreadState *save = PyEval_SaveThread();
    for (int i = 0; i < 10000 && library_threads_inside.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    take_lock(save);
    if (library_threads_inside.load() > 0)
        exit_stuck.store(true);
    Py_RETURN_NONE;
}

// The module starts (in whichever interpreter imports it first).
void module_started() {
    orphans_forgotten();
    exit_begun.store(false);
    exit_stuck.store(false);
    main_generation.fetch_add(1);
    interpreter_mark();
}

}  // namespace pelkar_callbacks
