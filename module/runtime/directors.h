#pragma once
// Directors: the record of each director, which admits the calls of the
// library into its Python object, the destruction of callback objects, and
// the module's own thread that carries out destructions asked for on the
// library side.
//
// Included into the wrapper's translation unit (frame/lifetime.i) after
// threads.h.
//
// Who may touch what: director records and the weak references they gave
// up: calls_mutex, plus the interpreter lock wherever a record's Python
// object is read or its count changed.
//
// What it waits for: destroy_callback waits for an enable of the object
// under way at a place, and for the library's disable operations (which
// wait for the library's running calls, except calls whose threads wait in
// the library for this one); then (parked until a disable returned where it
// was replaced) finish_destroy waits for the calls of the director running
// on other threads. finish_destroy never runs on the library side (a
// library thread, or any thread inside a director call): a destruction
// asked for there is carried out by the module's own thread (reap).
//
// The module's own thread (the reaper): started by the first job handed to
// it (reap), it runs the jobs one at a time in the order they came, never
// inside a callback, and lives to the end of the process (detached; the
// Reaper is never destroyed). Reaper::mutex guards the jobs and `started`:
// held by reap to add a job and by the thread to take the next one, never
// while a job runs and never with another lock; the thread waits on
// Reaper::wake with it, for a job. A child of fork() makes the Reaper
// afresh (fork.h): its first job starts a thread of its own.
//
// What never happens: a call admitted into a director whose destruction has
// begun, whose Python object is dead, or whose interpreter has ended; a
// director's record erased while the director lives, or kept after its
// memory is freed; a thread waiting for a job of the reaper (so the
// reaper's own waits, for the director calls of other threads, wait for no
// thread that waits for it).
//
// Lock order: module/runtime/README.md.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/interpreter_end.h"
#include "runtime/places.h"
#include "runtime/threads.h"

namespace pelkar_callbacks {

// A record per director, keyed by its Swig::Director address: made by its
// constructor (director_born), completed with the lock held right after
// (director_bound), erased by its destruction before the memory is freed (so
// a director made later at the same address never meets it). It holds:
// - a weak reference to the director's Python object (the director itself
//   holds only a borrowed one): a call is admitted only while the object
//   lives, so a director that outlives its Python object (the proxy's `this`
//   kept elsewhere) is never called;
// - the mark of the interpreter the object lives in;
// - the threads running a call of it now, and whether its destruction has
//   begun (`dying`): no call is admitted from then on.
// Guarded by calls_mutex. Weak references that records give up are dropped
// with the lock held (release_weak).

struct DirectorRecord {
    PyObject *self = nullptr;  // borrowed: the director's own reference
    PyObject *weak = nullptr;  // new reference to a weak reference to self, or null
    std::shared_ptr<InterpreterMark> home;
    bool dying = false;
    std::vector<std::thread::id> running;
};

std::mutex &calls_mutex() {
    static std::mutex *m = new std::mutex();
    return *m;
}

std::condition_variable &calls_done() {
    static std::condition_variable *c = new std::condition_variable();
    return *c;
}

std::unordered_map<void const *, DirectorRecord> &director_records() {
    static auto *records = new std::unordered_map<void const *, DirectorRecord>;  // never destroyed
    return *records;
}

// Weak references given up by records, dropped when the lock is next held.
std::vector<PyObject *> &released_weak() {
    static auto *released = new std::vector<PyObject *>;
    return *released;
}
std::atomic<bool> weak_released(false);

// With the interpreter lock held.
void release_weak() {
    if (!weak_released.load(std::memory_order_relaxed))
        return;
    std::vector<PyObject *> drop;
    {
        std::lock_guard<std::mutex> lock(calls_mutex());
        drop.swap(released_weak());
        weak_released.store(false, std::memory_order_relaxed);
    }
    for (PyObject *weak : drop)
        Py_DECREF(weak);
}

// Erases the record of `director` (calls_mutex held).
void erase_record(std::unordered_map<void const *, DirectorRecord>::iterator it) {
    if (it->second.weak) {
        try {
            released_weak().push_back(it->second.weak);
            weak_released.store(true, std::memory_order_relaxed);
        } catch (...) {
            // the weak reference is leaked
        }
    }
    director_records().erase(it);
}

// A director's constructor (added to SWIG's by the post-processing); the
// lock may be released.
void director_born(void const *director, PyObject *self) {
    std::lock_guard<std::mutex> lock(calls_mutex());
    DirectorRecord &record = director_records()[director];
    record = DirectorRecord();
    record.self = self;
}

// new_<Class> of a callback class, with the lock held, after the
// construction: the weak reference and the interpreter of `self`. An object
// that cannot be weakly referenced is then trusted to outlive its director.
void director_bound(void const *director, PyObject *self) {
    release_weak();
    if (!director)
        return;
    PyObject *weak = PyWeakref_NewRef(self, NULL);
    if (!weak)
        PyErr_Clear();
    std::shared_ptr<InterpreterMark> home = interpreter_mark();
    std::lock_guard<std::mutex> lock(calls_mutex());
    auto found = director_records().find(director);
    if (found == director_records().end()) {
        Py_XDECREF(weak);
        return;
    }
    found->second.weak = weak;
    found->second.home = home;
}

// The Python object of `director` if it is alive, else null (calls_mutex
// and the interpreter lock held).
PyObject *living_self(DirectorRecord const &record) {
    if (record.home && record.home->ended.load())
        return nullptr;
    PyObject *self = record.self;
    if (record.weak) {
        self = PyWeakref_GET_OBJECT(record.weak);
        if (self == Py_None)
            return nullptr;
    }
    // A count of 0: the object is being freed.
    return self && Py_REFCNT(self) > 0 ? self : nullptr;
}

// disown_<Class>: whether the director's Python object still lives (only
// then may the director take a reference to it). Lock held.
bool self_alive(void const *director) {
    std::lock_guard<std::mutex> lock(calls_mutex());
    auto found = director_records().find(director);
    return found == director_records().end() || living_self(found->second) != nullptr;
}

// A call of `director` on this thread ends.
void leave_director(void const *director) {
    std::lock_guard<std::mutex> lock(calls_mutex());
    auto found = director_records().find(director);
    if (found == director_records().end())
        return;
    auto &running = found->second.running;
    for (auto it = running.begin(); it != running.end(); ++it)
        if (*it == std::this_thread::get_id()) {
            running.erase(it);
            break;
        }
    if (found->second.dying)
        calls_done().notify_all();
}

bool others_running(DirectorRecord const &record) {
    auto const self = std::this_thread::get_id();
    for (auto const &id : record.running)
        if (id != self)
            return true;
    return false;
}

void reap(std::function<void()> job);

// Destroys a callback object that no place holds any more: waits for the
// director's calls on other threads, erases its record, then deletes it.
// The lock is released.
void finish_destroy(void const *callback, void const *director, void (*remove)(void const *)) {
    if (director) {
        std::unique_lock<std::mutex> lock(calls_mutex());
        calls_done().wait(lock, [&] {
            auto it = director_records().find(director);
            return it == director_records().end() || !others_running(it->second);
        });
        auto found = director_records().find(director);
        if (found != director_records().end())
            erase_record(found);
    }
    remove(callback);
}

// Destructions asked for on the library side, carried out in order on a
// thread of the module's own, which is never inside a callback: its wait
// for the director's calls waits for no thread that could be waiting for
// it.
struct Reaper {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool started = false;
};

Reaper &reaper() {
    static Reaper *r = new Reaper();  // never destroyed: its thread may outlive static destruction
    return *r;
}

void reap(std::function<void()> job) {
    Reaper &r = reaper();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.started) {
        std::thread([] {
            Reaper &r = reaper();
            std::unique_lock<std::mutex> lock(r.mutex);
            for (;;) {
                r.wake.wait(lock, [&] { return !r.jobs.empty(); });
                std::function<void()> next = std::move(r.jobs.front());
                r.jobs.pop_front();
                lock.unlock();
                try {
                    next();
                } catch (...) {
                }
                next = nullptr;
                lock.lock();
            }
        }).detach();
        r.started = true;
    }
    r.jobs.push_back(std::move(job));
    r.wake.notify_one();
}

// delete_<Class> of a callback class, with the lock released. `callback`
// is the library object, `director` its director part or null, `remove`
// deletes it. From now on no call of the director is admitted, and the
// object is disabled wherever the module saw it enabled (the library itself
// would take it out only in the callback class's destructor, after a
// director's own part is gone, which a call arriving meanwhile would meet).
// On the library side (see on_library_side) this thread must not wait for
// the director's calls on other threads (they may be waiting for this one):
// the rest is left to the module's own thread, so that the object is not
// destroyed under a call of it on another thread. An object that cannot be
// handed over (no thread can be started) is left alone.
void destroy_callback(void const *callback, void const *director, void (*remove)(void const *)) {
    if (director) {
        // With no call of it running, the record (and the weak reference
        // to the Python object) goes now: a call that the library begins
        // later finds none and is refused.
        std::lock_guard<std::mutex> lock(calls_mutex());
        auto found = director_records().find(director);
        if (found == director_records().end() || found->second.running.empty()) {
            if (found != director_records().end())
                erase_record(found);
            director = nullptr;
        } else {
            found->second.dying = true;
        }
    }
    disable_everywhere(callback);
    try {
        if (park_destroy(callback, director, remove))
            return;  // only the library object stays
    } catch (...) {
    }
    if (on_library_side()) {
        try {
            reap([callback, director, remove] { finish_destroy(callback, director, remove); });
        } catch (...) {
        }
        return;
    }
    finish_destroy(callback, director, remove);
}

// A disowned director drops its reference to its Python object (its
// destructor, through the post-processing): with the lock when this thread
// holds it, else taking it; left alone when the interpreter is going away.
void release_self(PyObject *self) {
    if (holds_lock()) {
        Py_DECREF(self);
        return;
    }
    bool entered = false;
    ThreadBlock block(&entered);
    if (entered)
        Py_DECREF(self);
}

// The Python method of a director's call. A library thread that runs it
// while the interpreter starts finalizing (the exit stopped waiting for it)
// is kept here when CPython ends it (see take_lock).
PyObject *call_method(PyObject *self, PyObject *name, PyObject *argument) {
    try {
        return PyObject_CallMethodObjArgs(self, name, argument, NULL);
    } catch (abi::__forced_unwind &) {
        stay_forever();
    }
}

// The places (places.h) learn what only the module knows: the side a
// thread is on, its own thread, and how a parked destruction ends.
void hook_places() { set_place_hooks(PlaceHooks{on_library_side, reap, finish_destroy}); }

// A director's call on this thread (the guard of threads.h): admitted
// only while the director's record allows it (see DirectorRecord), with its
// Python object held and the call counted until the guard ends.
bool ThreadBlock::admit(void const *director) {
    PyObject *self;
    {
        std::lock_guard<std::mutex> lock(calls_mutex());
        auto found = director_records().find(director);
        if (found == director_records().end())
            return false;  // destroyed already
        DirectorRecord &record = found->second;
        if (!record.self)
            return true;  // SWIG's own check reports it
        if (record.dying || !(self = living_self(record)))
            return false;
        record.running.push_back(std::this_thread::get_id());
    }
    Py_INCREF(self);
    m_director = director;
    m_self = self;
    ++static_cast<KeptState *>(m_thread)->library;
    return true;
}

}  // namespace pelkar_callbacks
