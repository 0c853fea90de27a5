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
// object is read or its count changed; the list of orphans (Orphans): its
// own mutex, taken after calls_mutex or inside the places' let_go hook,
// and held while no other lock is taken; its count is read without it.
//
// The interpreter of a director is the one whose code made its Python
// object: interpreter_mark() of the thread that binds it (director_bound),
// except inside a director's call on the main interpreter's thread state
// (a library thread runs every call so, see threads.h): there it is the
// calling director's own (calling_home, by calling_director), so that a
// callback object that a sub-interpreter's callback makes stops with that
// interpreter.
//
// Orphans: the directors of a sub-interpreter that has ended (and those
// made by a call of its code still running at the end). Their interpreter
// may never destroy them: its end can leave their Python objects alive
// (3.12: a callback object made on a library thread is tracked by the main
// interpreter's collector, the rest of its cycle by the ended one's, so
// neither ever frees it; 3.6: a call running at the end holds one through
// the ended interpreter's last collection, and only a later collection in
// the main interpreter frees it), and calling or releasing them would run
// a dead interpreter's code. So the module destroys an orphan's
// library object itself, on its own thread (retire): at the end, or once
// the places let it go (PlaceHooks::let_go), when no place holds it or may
// call it, no wrapper holds its pointer object and its destruction has not
// begun. Of the dead interpreter's objects it then touches only the owning
// pointer object, with the interpreter lock held: it reads its count, and
// makes it point at nothing and own nothing. The Python object and the
// weak reference are left alone (the director's destructor releases
// nothing: retiring_self); a later death of that Python object destroys
// nothing, and a call through it is the argument-1 TypeError.
//
// Why that pointer object is valid memory: an interpreter that uses the
// module shares the main interpreter's lock and object allocator (3.6 to
// 3.12; the module has single-phase initialization, which 3.12 refuses in
// an interpreter with an allocator of its own, and one with a lock of its
// own but the shared allocator is not supported). Its end frees an object
// only through the object's deallocation, and the deallocation of an
// owning pointer object clears its entry in the owned objects (owned.h,
// pointer_gone; its pointer goes to null only where the entry goes at
// once): an entry that names a pointer object names a live one, whose
// count and fields change only under that one lock.
//
// What it waits for: destroy_callback waits for an enable of the object
// under way at a place, and for the library's disable operations (which
// wait for the library's running calls, except calls whose threads wait in
// the library for this one); then (parked until a disable returned where it
// was replaced) finish_destroy waits for the calls of the director running
// on other threads. finish_destroy never runs on the library side (a
// library thread, or any thread inside a director call): a destruction
// asked for there is carried out by the module's own thread (reap), and so
// is the destruction of an orphan (retire). Nothing waits for an orphan:
// the end of an interpreter only lists its orphans and hands their retire
// to the reaper, and retire waits only on the reaper, like finish_destroy.
//
// The module's own thread (the reaper): started by the first job handed to
// it (reap), it runs the jobs one at a time in the order they came, never
// inside a callback, and lives to the end of the process (detached; the
// Reaper is never destroyed). Reaper::mutex guards the jobs and `started`:
// held by reap to add a job (also by the places' let_go hook, with their
// mutexes held) and by the thread to take the next one, never while a job
// runs, and no other lock is taken while it is held; the thread waits on
// Reaper::wake with it, for a job. A child of fork() makes the Reaper
// afresh (fork.h): its first job starts a thread of its own.
//
// What never happens: a call admitted into a director whose destruction has
// begun, whose Python object is dead, or whose interpreter has ended; a
// director's record erased while the director lives, or kept after its
// memory is freed; a thread waiting for a job of the reaper (so the
// reaper's own waits, for the director calls of other threads, wait for no
// thread that waits for it); an orphan destroyed while a place holds it or
// may call it, while a wrapper holds its pointer object, or once the main
// interpreter is going away; an orphan's Python object or weak reference
// released or called by the module.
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
#include "runtime/owned.h"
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
//   begun (`dying`): no call is admitted from then on;
// - its library object and how to delete it, and whether it is an orphan.
// Guarded by calls_mutex. Weak references that records give up are dropped
// with the lock held (release_weak).

struct DirectorRecord {
    PyObject *self = nullptr;  // borrowed: the director's own reference
    PyObject *weak = nullptr;  // new reference to a weak reference to self, or null
    std::shared_ptr<InterpreterMark> home;
    bool dying = false;
    bool orphan = false;  // listed in orphans()
    std::vector<std::thread::id> running;
    void const *callback = nullptr;  // the library object
    void (*remove)(void const *) = nullptr;  // deletes it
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

// The orphans by their library object (the places know only that), with
// their director; `count`: their number, read without the mutex (0: no
// orphan anywhere, the common case). The mutex is taken last: after
// calls_mutex, or in the let_go hook after a callback record's shard mutex.
struct Orphans {
    std::mutex mutex;
    std::unordered_map<void const *, void const *> directors;
    std::atomic<size_t> count{0};
};

Orphans &orphans() {
    static auto *o = new Orphans();  // never destroyed, like the records
    return *o;
}

// calls_mutex held: the director of `record` is an orphan from now on. False
// when it is one already, was never bound, or cannot be listed (out of
// memory: it stays to the end of the process).
bool orphan_note(void const *director, DirectorRecord &record) {
    if (record.orphan || !record.callback || !record.remove)
        return false;
    Orphans &o = orphans();
    std::lock_guard<std::mutex> lock(o.mutex);
    try {
        o.directors[record.callback] = director;
    } catch (...) {
        return false;
    }
    o.count.store(o.directors.size());
    record.orphan = true;
    return true;
}

// The module starts again: an orphan of an earlier start belongs to a
// Python that was finalized, and is never retired.
void orphans_forgotten() {
    Orphans &o = orphans();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.directors.clear();
    o.count.store(0);
}

void retire_later(void const *callback);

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
    if (it->second.orphan) {
        Orphans &o = orphans();
        std::lock_guard<std::mutex> lock(o.mutex);
        o.directors.erase(it->second.callback);
        o.count.store(o.directors.size());
    }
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

// With the lock held: the interpreter of the director whose call this
// thread runs, when the call runs under the main interpreter's thread state
// (the code it runs is of the director's interpreter); else null.
std::shared_ptr<InterpreterMark> calling_home() {
    if (!calling_director || PyThreadState_Get()->interp != main_interpreter())
        return nullptr;
    std::lock_guard<std::mutex> lock(calls_mutex());
    auto found = director_records().find(calling_director);
    return found == director_records().end() ? nullptr : found->second.home;
}

// new_<Class> of a callback class, with the lock held, after the
// construction: the weak reference and the interpreter of `self`, and the
// library object `callback` with the function that deletes it. An object
// that cannot be weakly referenced is then trusted to outlive its director.
// Made by the code of an interpreter that has ended (a call of it that was
// running at the end), the director is an orphan at once.
void director_bound(void const *director, PyObject *self, void const *callback, void (*remove)(void const *)) {
    release_weak();
    if (!director)
        return;
    PyObject *weak = PyWeakref_NewRef(self, NULL);
    if (!weak)
        PyErr_Clear();
    std::shared_ptr<InterpreterMark> home = calling_home();
    if (!home)
        home = interpreter_mark();
    bool orphan = false;
    {
        std::lock_guard<std::mutex> lock(calls_mutex());
        auto found = director_records().find(director);
        if (found == director_records().end()) {
            Py_XDECREF(weak);
            return;
        }
        found->second.weak = weak;
        found->second.home = home;
        found->second.callback = callback;
        found->second.remove = remove;
        orphan = home && home->ended.load() && orphan_note(director, found->second);
    }
    if (orphan)
        retire_later(callback);
}

// `mark`'s sub-interpreter has ended (the lock held): its directors are
// orphans, and each is handed to retire, which destroys those that no place
// holds. Nothing once the main interpreter is going away. Reads every
// director record once per interpreter end.
void directors_orphaned(InterpreterMark *mark) {
    if (python_gone())
        return;
    std::vector<void const *> callbacks;
    {
        std::lock_guard<std::mutex> lock(calls_mutex());
        for (auto &entry : director_records()) {
            DirectorRecord &record = entry.second;
            if (record.home.get() != mark || record.dying || !orphan_note(entry.first, record))
                continue;
            try {
                callbacks.push_back(record.callback);
            } catch (...) {
                // retired once a place lets go of it
            }
        }
    }
    for (void const *callback : callbacks)
        retire_later(callback);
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

// The Python object of the orphan that retire destroys on this thread: of
// an interpreter that has ended, never released.
thread_local PyObject *retiring_self = nullptr;

// A disowned director drops its reference to its Python object (its
// destructor, through the post-processing): with the lock when this thread
// holds it, else taking it; left alone when the interpreter is going away,
// and for an orphan.
void release_self(PyObject *self) {
    if (self == retiring_self)
        return;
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

// Destroys the library object of the orphan `callback` (see Orphans
// above), on the module's own thread. With the interpreter lock, when no
// place holds it or may call it (it comes back here when the places let it
// go), it is still an orphan whose destruction has not begun, and no
// wrapper holds its owning pointer object (whose count is then 1, the
// proxy's reference: a wrapper that converted it holds another until it
// returns, and only such a wrapper can make a place hold it), the pointer
// object is made to point at nothing and own nothing, and the director to
// admit no call. Then, with the lock released, the director's calls still
// running are waited for and the object is deleted, releasing neither its
// Python object nor its weak reference. Left alone: an orphan whose
// pointer object something else holds at that moment (back here only if a
// place holds it and lets it go again). Nothing once the interpreter is
// going away.
void retire(void const *callback) {
    void const *director;
    void (*remove)(void const *);
    PyObject *self;
    {
        bool entered = false;
        ThreadBlock block(&entered);
        if (!entered || exit_left_threads())
            return;
        {
            CallbackShard &shard = callback_records().of(callback);
            std::lock_guard<std::mutex> lock(shard.mutex);
            if (shard.map.find(callback))
                return;
        }
        std::lock_guard<std::mutex> lock(calls_mutex());
        {
            Orphans &o = orphans();
            std::lock_guard<std::mutex> orphans_lock(o.mutex);
            auto found = o.directors.find(callback);
            if (found == o.directors.end())
                return;
            director = found->second;
        }
        auto found = director_records().find(director);
        if (found == director_records().end() || !found->second.orphan || found->second.dying ||
            found->second.callback != callback)
            return;
        SwigPyObject **owner = pelkar_frame::owned_objects().find(callback);
        if (!owner)
            return;  // its destruction through the module has begun
        if (SwigPyObject *pointer = *owner) {
            if (Py_REFCNT((PyObject *)pointer) != 1)
                return;
            pointer->ptr = 0;
            pointer->own = 0;
        }
        pelkar_frame::owned_objects().erase(callback);
        pelkar_frame::close_epoch++;
        found->second.dying = true;
        found->second.weak = nullptr;  // left to the interpreter that ended
        remove = found->second.remove;
        self = found->second.self;
    }
    retiring_self = self;
    try {
        finish_destroy(callback, director, remove);
    } catch (...) {
    }
    retiring_self = nullptr;
}

void retire_later(void const *callback) {
    try {
        reap([callback] { retire(callback); });
    } catch (...) {
        // No thread to hand it to: it stays to the end of the process.
    }
}

// PlaceHooks::let_go: no place holds `callback` or may call it any more.
// An orphan is retired. With a callback record's shard mutex held (and
// maybe a place's): takes only the orphans' mutex and the reaper's.
void orphan_let_go(void const *callback) {
    Orphans &o = orphans();
    if (!o.count.load(std::memory_order_relaxed))
        return;
    {
        std::lock_guard<std::mutex> lock(o.mutex);
        if (o.directors.find(callback) == o.directors.end())
            return;
    }
    retire_later(callback);
}

// The places (places.h) learn what only the module knows: the side a
// thread is on, its own thread, how a parked destruction ends, and which
// callbacks they let go of matter (orphans).
void hook_places() { set_place_hooks(PlaceHooks{on_library_side, reap, finish_destroy, orphan_let_go}); }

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
    m_outer = calling_director;
    calling_director = director;
    ++static_cast<KeptState *>(m_thread)->library;
    return true;
}

}  // namespace pelkar_callbacks
