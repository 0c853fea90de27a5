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
#include "runtime/directors.h"
%}

%{
namespace pelkar_callbacks {

// ===========================================================================
// Where callback objects are enabled
// ===========================================================================
//
// The library keeps one callback per place: a camera (its device, whichever
// camera object reaches it: a copy and another connection to that camera
// share its places) with a kind and an event name, or a setting of the
// whole library (the camera list's plug-and-play callback, the log
// callback). An enable through any object replaces the callback of its
// place; a disable through any object clears it. The library takes a
// callback object out of its places only in the callback class's
// destructor, after a director's own part is gone, so destroying a callback
// object disables it first wherever the library holds it, as a program must
// before it deletes the object; and a camera object destroyed through the
// module disables the callbacks last enabled through it.
//
// So the module notes per place the callback the library holds there and
// the object it was enabled through. The enable and disable wrappers change
// a place one call at a time (PlaceChange), so that the note is what the
// library holds whenever no change is under way there. One exception: a
// change on the library side (see on_library_side) does not wait for a
// disable under way at its place, which may itself be waiting for this very
// thread's callback; an enable that ends meanwhile stays noted, as the
// library then holds either that callback or nothing. A disable of the
// module's own (disable_noted) reaches only a place whose note still names
// the callback (and the object) it is meant for, through the object noted,
// and only while that object still reaches the noted device.
//
// The device of a camera object is what the module saw (Cameras below),
// never asked of the library by these wrappers: an enable is made only
// where the module knows the device (otherwise it raises and enables
// nothing), so every callback the library holds is noted at its place. A
// note can only go stale towards "nothing" (a disable whose place was not
// known), and a disable of the module's own at such a place finds it
// empty.
//
// A replacement waits for no call of the callback it replaces, so a call
// that the library began before may still be on its way to it; the next
// disable of that place waits for such calls. The place keeps the callbacks
// replaced there, in order, until a disable there has returned; a callback
// object destroyed meanwhile is parked (park_destroy): its director admits
// no call from the start of its destruction, its Python object and its
// director's record go at once, and only the library object stays (with a
// small record here) until no place that replaced it may call it any more.
//
// A camera object that such a disable calls through is not destroyed under
// it: its destruction waits for the disable, or, on the library side (which
// must not wait for it), leaves the deletion to the thread of the last such
// disable (camera_gone).
//
// Locks, innermost last: a shard of the place list (held only to find,
// make and forget a place), a place's own mutex, then the mutex of one
// shard of the callback or camera records. Nothing waits with one held but
// on its own condition, and the library is never called with any of them.
// Work at one place never waits for another place, and nothing done per
// enable or disable looks at other places or at other callbacks' entries.

enum SlotKind { slot_image, slot_event, slot_camera_pnp, slot_list_pnp, slot_trace };

// Disables the callback of a place through `owner`, the object noted
// there; does nothing when `owner` no longer reaches `device`. True when the
// library's disable was made.
typedef bool (*SlotDisable)(void *owner, std::string const &device, std::string const &name);

struct PlaceKey {
    std::string device;  // "" for a setting of the whole library
    int kind;
    std::string name;
    bool operator==(PlaceKey const &o) const { return kind == o.kind && device == o.device && name == o.name; }
};

struct PlaceKeyHash {
    size_t operator()(PlaceKey const &k) const {
        std::hash<std::string> h;
        return (h(k.device) * 31 + h(k.name)) * 8 + (size_t)k.kind;
    }
};

struct Place {
    explicit Place(PlaceKey const &k) : key(k) {}
    PlaceKey const key;
    std::mutex mutex;
    std::condition_variable turn;  // a change here ended
    // Holders: threads using the place, and the records of the callbacks
    // noted or being enabled here. Goes to 0 only with the mutex of the
    // place list's shard held.
    std::atomic<long> refs{0};
    void const *callback = nullptr;  // what the library holds here; null: nothing
    void *owner = nullptr;  // the object it was enabled through
    SlotDisable disable = nullptr;
    unsigned long enables = 0;  // enables noted here so far
    int disabling = 0;  // disables under way
    bool enabling = false;  // an enable under way
    void const *incoming = nullptr;  // the callback it enables
    // Callbacks replaced here since a disable, oldest first: a call of one
    // that the library began before may still be on its way (a
    // replacement waits for none); the next disable here waits for it.
    // Each has its number: next_seq less its distance from the end.
    std::deque<void const *> replaced;
    unsigned long next_seq = 0;

    bool idle() const { return !callback && !enabling && disabling == 0 && replaced.empty(); }
};

// The places, cut into shards by their key, each with its own mutex.
struct PlaceShard {
    std::mutex mutex;
    std::unordered_map<PlaceKey, Place *, PlaceKeyHash> map;
};

struct Places {
    static constexpr size_t count = 16;
    PlaceShard shards[count];
    PlaceShard &of(PlaceKey const &key) { return shards[PlaceKeyHash()(key) % count]; }
};

Places &places() {
    static Places *p = new Places();  // never destroyed: callbacks may be destroyed at static destruction
    return *p;
}

// The place of `key`, made if need be, held by the caller until release().
Place *place_acquire(PlaceKey const &key) {
    PlaceShard &ps = places().of(key);
    std::lock_guard<std::mutex> lock(ps.mutex);
    Place *&p = ps.map[key];
    if (!p)
        p = new Place(key);
    p->refs++;
    return p;
}

// Gives up a hold on `p`; a place that nobody holds and that notes nothing
// is forgotten.
void place_release(Place *p) {
    PlaceShard &ps = places().of(p->key);
    std::lock_guard<std::mutex> lock(ps.mutex);
    if (--p->refs == 0 && p->idle()) {
        ps.map.erase(p->key);
        delete p;
    }
}

// ---- records of the callbacks that places hold or replaced ----------------

// The record of a callback that some place notes, is enabling or has
// replaced, or of one parked until no place may call it any more. Kept
// small: a program that replaces callbacks without disabling has one per
// replaced callback until the next disable of that place.
struct CallbackRecord {
    Place *one = nullptr;  // a place that notes it or is enabling it, held
    std::vector<Place *> *more = nullptr;  // further such places (rare), held
    void (*remove)(void const *) = nullptr;  // its parked destruction
    unsigned long replaced = 0;  // its entries in places' replaced lists

    bool empty() const { return !one && !more && replaced == 0 && !remove; }
};

// The records, cut into shards by the callback's address, each with its own
// mutex, so that work on one callback never waits for work on callbacks of
// other shards. A parked callback whose director was still running calls
// when it was parked keeps that director in `directors`, for the wait of
// its destruction.
struct CallbackShard {
    std::mutex mutex;
    pelkar_frame::PointerMap<CallbackRecord> map;
    std::unordered_map<void const *, void const *> directors;
};

struct CallbackRecords {
    static constexpr size_t count = 64;
    CallbackShard shards[count];
    CallbackRecords() {
        // A program that replaces callbacks without disabling grows every
        // shard at the same pace: each doubles at its own share of use.
        for (size_t i = 0; i < count; i++)
            shards[i].map.set_growth(8 + (unsigned)(i % 6));
    }
    CallbackShard &of(void const *key) { return shards[(reinterpret_cast<uintptr_t>(key) >> 4) % count]; }
};

CallbackRecords &callback_records() {
    static auto *r = new CallbackRecords();
    return *r;
}

// With the shard's mutex: the record of `callback`, made if need be
// (throws std::bad_alloc).
CallbackRecord &record_of(CallbackShard &shard, void const *callback) {
    CallbackRecord *r = shard.map.find(callback);
    if (!r) {
        shard.map.set(const_cast<void *>(callback), CallbackRecord());
        r = shard.map.find(callback);
    }
    return *r;
}

// With the shard's mutex: forgets the record when it holds nothing.
void record_tidy(CallbackShard &shard, void const *callback, CallbackRecord &r) {
    if (r.empty())
        shard.map.erase(callback);
}

// With p->mutex held and a hold on p: `callback` is now noted or being
// enabled at p. The record's hold on p never takes its count to 0 (the
// caller holds it too). Throws std::bad_alloc.
void record_hold(void const *callback, Place *p) {
    CallbackShard &shard = callback_records().of(callback);
    std::lock_guard<std::mutex> lock(shard.mutex);
    CallbackRecord &r = record_of(shard, callback);
    if (r.one == p)
        return;
    if (r.more)
        for (Place *q : *r.more)
            if (q == p)
                return;
    if (!r.one) {
        r.one = p;
    } else {
        std::unique_ptr<std::vector<Place *>> more(r.more ? nullptr : new std::vector<Place *>());
        (r.more ? r.more : more.get())->push_back(p);
        if (more)
            r.more = more.release();
    }
    p->refs++;
}

// With p->mutex held: whether p still notes or enables `callback`; the
// record lets go of p when not.
void record_update(void const *callback, Place *p) {
    if (!callback || p->callback == callback || p->incoming == callback)
        return;
    CallbackShard &shard = callback_records().of(callback);
    std::lock_guard<std::mutex> lock(shard.mutex);
    CallbackRecord *r = shard.map.find(callback);
    if (!r)
        return;
    bool found = false;
    if (r->one == p) {
        r->one = nullptr;
        found = true;
    } else if (r->more) {
        for (auto it = r->more->begin(); it != r->more->end(); ++it)
            if (*it == p) {
                r->more->erase(it);
                found = true;
                break;
            }
    }
    if (r->more && !r->one) {
        r->one = r->more->back();
        r->more->pop_back();
    }
    if (r->more && r->more->empty()) {
        delete r->more;
        r->more = nullptr;
    }
    if (found)
        p->refs--;
    record_tidy(shard, callback, *r);
}

// With p->mutex held: `callback` was replaced at p. Throws std::bad_alloc.
void record_replaced(void const *callback) {
    CallbackShard &shard = callback_records().of(callback);
    std::lock_guard<std::mutex> lock(shard.mutex);
    record_of(shard, callback).replaced++;
}

// With p->mutex held, after a disable of p that began when its next
// replacement number was `seq` has returned: the callbacks replaced there
// before are called from there no more. They are moved to `quiet` (all at
// once when all of them are, the common case), for unpark.
void place_quiet(Place *p, unsigned long seq, std::deque<void const *> &quiet) {
    unsigned long first = p->next_seq - p->replaced.size();  // the number of the oldest entry
    if (seq <= first)
        return;
    size_t before = seq - first;  // entries numbered below seq
    if (before >= p->replaced.size() && quiet.empty()) {
        quiet.swap(p->replaced);
        return;
    }
    for (; before > 0 && !p->replaced.empty(); before--) {
        quiet.push_back(p->replaced.front());
        p->replaced.pop_front();
    }
}

// A parked destruction that no place may reach any more.
struct Unparked {
    void const *callback;
    void const *director;
    void (*remove)(void const *);
};

// An entry of a place's replaced list is quiet: true, with the parked
// destruction in *u, when no place may call its callback any more.
bool record_quiet(void const *callback, Unparked *u) {
    CallbackShard &shard = callback_records().of(callback);
    std::lock_guard<std::mutex> lock(shard.mutex);
    CallbackRecord *r = shard.map.find(callback);
    if (!r)
        return false;
    if (r->replaced == 0)
        return false;
    bool ready = --r->replaced == 0 && r->remove;
    if (ready) {
        *u = Unparked{callback, nullptr, r->remove};
        r->remove = nullptr;
        auto director = shard.directors.find(callback);
        if (director != shard.directors.end()) {
            u->director = director->second;
            shard.directors.erase(director);
        }
    }
    record_tidy(shard, callback, *r);
    return ready;
}

void finish_destroy(void const *callback, void const *director, void (*remove)(void const *));

// The records of the quiet entries learn it, and the parked destructions
// that no place may reach any more are carried out, by the module's own
// thread (the thread of a disable may be on the library side), in one job:
// a disable costs the same however many entries it makes quiet.
void unpark(std::deque<void const *> &quiet) {
    if (quiet.empty())
        return;
    std::shared_ptr<std::deque<void const *>> batch;
    try {
        batch = std::make_shared<std::deque<void const *>>();
        batch->swap(quiet);
        reap([batch] {
            Unparked u;
            for (void const *callback : *batch)
                if (record_quiet(callback, &u))
                    finish_destroy(u.callback, u.director, u.remove);
        });
    } catch (...) {
        // No thread to hand them to: the records learn it here, and the
        // parked objects stay to the end of the process.
        Unparked u;
        for (void const *callback : batch ? *batch : quiet)
            record_quiet(callback, &u);
    }
}

// ---- cameras ---------------------------------------------------------------
//
// The device a camera object reaches, as the module saw it: none for a new
// object and after a disconnect; after a connect, the device's identifier,
// asked once of the library right after the connect (the only call of the
// library that the module adds for places); a copy reaches what its source
// reached. A connect or disconnect that fails leaves what was noted (the
// object stays where it was, or reaches nothing, but no other device). An
// object that the module did not make, or whose device could not be asked
// after its connect, is "unknown": an enable through it asks then, and
// raises when it cannot.
//
// A connect or disconnect through an object waits until no enable or
// disable through it (the module's own included) is under way, and they
// wait for it, so that the device noted is the one the library call
// reached. On the library side, neither waits (the other side may be
// waiting for this thread's callback): a wrapper that would have to raises
// instead, and a disable of the module's own does not call through an
// object that is being connected.

enum Reach { reach_none, reach_device, reach_unknown };

// Maps from an object's address, cut into shards, each with its own mutex
// and a condition for waits on its entries, so that work on one object
// never waits for work on objects of other shards.
template <class V>
struct Shards {
    struct Shard {
        std::mutex mutex;
        std::condition_variable changed;
        std::unordered_map<void const *, V> map;
    };
    static constexpr size_t count = 64;
    Shard shards[count];
    Shard &of(void const *key) { return shards[(reinterpret_cast<uintptr_t>(key) >> 4) % count]; }
};

struct CameraRecord {
    Reach reach = reach_none;
    std::string device;  // "camera <identifier>" when reach_device
    int uses = 0;  // enables and disables through it under way
    bool changing = false;  // a connect or disconnect under way
    int own_disables = 0;  // disables of the module's own through it under way
    void (*destroy)(void *) = nullptr;  // its deletion, left to the last of them
};

Shards<CameraRecord> &camera_records() {
    static auto *r = new Shards<CameraRecord>();
    return *r;
}

// A camera object made by the module (its constructor), as a copy of
// `from` when given.
void camera_made(void const *camera, void const *from) {
    try {
        CameraRecord made;
        if (from) {
            made.reach = reach_unknown;
            auto &shard = camera_records().of(from);
            std::lock_guard<std::mutex> lock(shard.mutex);
            auto found = shard.map.find(from);
            if (found != shard.map.end() && !found->second.changing) {
                made.device = found->second.device;
                made.reach = found->second.reach;
            }
        }
        auto &shard = camera_records().of(camera);
        std::lock_guard<std::mutex> lock(shard.mutex);
        shard.map[camera] = std::move(made);
    } catch (...) {
        // No record: the object counts as one the module did not make.
    }
}

// The camera object is being connected elsewhere on another thread, and
// this thread may not wait for it.
class CameraBusy : public std::runtime_error {
public:
    CameraBusy()
        : std::runtime_error("The camera object is being connected or disconnected, or its callbacks changed, "
                             "on another thread") {}
};

// An enable or disable through a camera object, for its length: what the
// object reaches. Off the library side it waits for a connect under way
// through the object; on the library side it throws CameraBusy then (or,
// with `quiet`, sees the object as reaching nothing).
class CameraUse {
public:
    CameraUse(void const *camera, bool quiet = false) : m_camera(camera), m_counted(false), m_reach(reach_unknown) {
        auto &shard = camera_records().of(camera);
        std::unique_lock<std::mutex> lock(shard.mutex);
        auto found = shard.map.find(camera);
        if (found == shard.map.end())
            return;  // not made by the module
        if (found->second.changing) {
            if (on_library_side()) {
                if (quiet) {
                    m_reach = reach_none;
                    return;
                }
                throw CameraBusy();
            }
            shard.changed.wait(lock, [&] {
                found = shard.map.find(camera);
                return found == shard.map.end() || !found->second.changing;
            });
            if (found == shard.map.end())
                return;
        }
        m_device = found->second.device;
        m_reach = found->second.reach;
        found->second.uses++;
        m_counted = true;
    }
    ~CameraUse() {
        if (!m_counted)
            return;
        auto &shard = camera_records().of(m_camera);
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto found = shard.map.find(m_camera);
        if (found != shard.map.end() && --found->second.uses == 0)
            shard.changed.notify_all();
    }
    CameraUse(CameraUse const &) = delete;
    CameraUse &operator=(CameraUse const &) = delete;

    Reach reach() const { return m_reach; }
    std::string const &device() const { return m_device; }
    // The device was asked of the library now: kept when the module made
    // the object.
    void learned(std::string const &device) {
        m_reach = reach_device;
        m_device = device;
        if (!m_counted)
            return;
        auto &shard = camera_records().of(m_camera);
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto found = shard.map.find(m_camera);
        if (found != shard.map.end() && found->second.reach == reach_unknown) {
            try {
                found->second.device = device;
                found->second.reach = reach_device;
            } catch (...) {
            }
        }
    }

private:
    void const *m_camera;
    bool m_counted;
    Reach m_reach;
    std::string m_device;
};

// A connect or disconnect through a camera object, for its length. Off the
// library side it waits until no enable or disable through the object is
// under way; on the library side it throws CameraBusy then. Unless told
// the outcome, the call failed: the object is taken to stay where it was
// (or to reach nothing, but no other device).
class CameraChange {
public:
    explicit CameraChange(void const *camera) : m_camera(camera), m_counted(false) {
        auto &shard = camera_records().of(camera);
        std::unique_lock<std::mutex> lock(shard.mutex);
        auto found = shard.map.find(camera);
        if (found == shard.map.end())
            return;
        auto busy = [&] { return found->second.changing || found->second.uses > 0; };
        if (busy()) {
            if (on_library_side())
                throw CameraBusy();
            shard.changed.wait(lock, [&] {
                found = shard.map.find(camera);
                return found == shard.map.end() || !busy();
            });
            if (found == shard.map.end())
                return;
        }
        found->second.changing = true;
        m_counted = true;
    }
    ~CameraChange() { end(false, reach_none, std::string()); }
    CameraChange(CameraChange const &) = delete;
    CameraChange &operator=(CameraChange const &) = delete;

    // The library connected the object, to `device` ("" when it could not
    // be named).
    void connected(std::string const &device) { end(true, device.empty() ? reach_unknown : reach_device, device); }
    // The library disconnected the object.
    void disconnected() { end(true, reach_none, std::string()); }

private:
    void end(bool changed, Reach reach, std::string const &device) {
        if (!m_counted)
            return;
        m_counted = false;
        auto &shard = camera_records().of(m_camera);
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto found = shard.map.find(m_camera);
        if (found == shard.map.end())
            return;
        CameraRecord &r = found->second;
        if (changed) {
            try {
                r.device = device;
                r.reach = reach;
            } catch (...) {
                r.device.clear();
                r.reach = reach_unknown;
            }
        }
        r.changing = false;
        shard.changed.notify_all();
    }

    void const *m_camera;
    bool m_counted;
};

// A disable of the module's own calls through `owner`.
void own_disable_begin(void *owner) {
    if (!owner)
        return;
    auto &shard = camera_records().of(owner);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto found = shard.map.find(owner);
    if (found != shard.map.end())
        found->second.own_disables++;
}

// It ended: the deletion of `owner` when it was left to this thread.
void (*own_disable_end(void *owner))(void *) {
    if (!owner)
        return nullptr;
    auto &shard = camera_records().of(owner);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto found = shard.map.find(owner);
    if (found == shard.map.end() || --found->second.own_disables > 0)
        return nullptr;
    void (*destroy)(void *) = found->second.destroy;
    if (destroy)
        shard.map.erase(found);
    shard.changed.notify_all();
    return destroy;
}

// ---- changes of a place -----------------------------------------------------

// With p->mutex: waits until this thread may change the place (no enable
// under way there; off the library side, no disable either).
void place_turn(Place *p, std::unique_lock<std::mutex> &lock) {
    bool library = on_library_side();
    p->turn.wait(lock, [&] { return !p->enabling && (library || p->disabling == 0); });
}

// One enable or disable of a place by a wrapper, around its library call:
// made before the call (waiting for this thread's turn at the place, see
// place_turn), told the outcome after it, ended when it goes.
class PlaceChange {
public:
    // `incoming`: the callback that an enable is about to enable; null for a
    // disable.
    PlaceChange(std::string const &device, int kind, std::string const &name, void const *incoming);
    ~PlaceChange();
    PlaceChange(PlaceChange const &) = delete;
    PlaceChange &operator=(PlaceChange const &) = delete;
    // The library enabled `callback` through `owner`.
    void enabled(void const *callback, void *owner, SlotDisable disable);
    // The library disabled the place.
    void disabled();

private:
    Place *m_place;
    void const *m_incoming;  // null for a disable
    unsigned long m_start;  // the place's enables when this change began
    unsigned long m_seq;  // the place's next replacement number then
};

PlaceChange::PlaceChange(std::string const &device, int kind, std::string const &name, void const *incoming)
    : m_place(place_acquire(PlaceKey{device, kind, name})), m_incoming(incoming), m_start(0), m_seq(0) {
    Place *p = m_place;
    try {
        std::unique_lock<std::mutex> lock(p->mutex);
        place_turn(p, lock);
        if (incoming) {
            record_hold(incoming, p);
            p->enabling = true;
            p->incoming = incoming;
        } else {
            p->disabling++;
        }
        m_start = p->enables;
        m_seq = p->next_seq;
    } catch (...) {
        place_release(p);
        throw;
    }
}

PlaceChange::~PlaceChange() {
    Place *p = m_place;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        if (m_incoming) {
            p->enabling = false;
            p->incoming = nullptr;
            record_update(m_incoming, p);
        } else {
            p->disabling--;
        }
        p->turn.notify_all();
    }
    place_release(p);
}

void PlaceChange::enabled(void const *callback, void *owner, SlotDisable disable) {
    Place *p = m_place;
    std::lock_guard<std::mutex> lock(p->mutex);
    void const *before = p->callback;
    if (before && before != callback) {
        try {
            record_replaced(before);
            p->replaced.push_back(before);
            p->next_seq++;
        } catch (...) {
            // Not kept as replaced: its destruction then waits for no call on its way.
        }
    }
    p->callback = callback;
    p->owner = owner;
    p->disable = disable;
    p->enables++;
    record_update(before, p);
}

void PlaceChange::disabled() {
    Place *p = m_place;
    std::deque<void const *> ready;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        if (p->enables == m_start) {
            // No enable ended while this disable ran.
            void const *before = p->callback;
            p->callback = nullptr;
            p->owner = nullptr;
            record_update(before, p);
        }
        place_quiet(p, m_seq, ready);
    }
    unpark(ready);
}

// Disables p, held by the caller, through the object noted there, if its
// note still names `callback` (and `owner`, when given). The lock is
// released. The note goes with the disable, whether the library could make
// it or not (the object noted is not connected to the device any more, say:
// the callback class's destructor then takes the object out).
void disable_noted(Place *p, void const *callback, void *owner) {
    void *through;
    SlotDisable disable;
    unsigned long start, seq;
    {
        std::unique_lock<std::mutex> lock(p->mutex);
        place_turn(p, lock);
        if (p->callback != callback || (owner && p->owner != owner))
            return;
        through = p->owner;
        disable = p->disable;
        start = p->enables;
        seq = p->next_seq;
        own_disable_begin(through);
        p->disabling++;
    }
    bool made = false;
    try {
        made = disable(through, p->key.device, p->key.name);
    } catch (...) {
    }
    void (*destroy)(void *) = nullptr;
    std::deque<void const *> ready;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        if (p->enables == start) {
            p->callback = nullptr;
            p->owner = nullptr;
            record_update(callback, p);
        }
        if (made)
            place_quiet(p, seq, ready);
        p->disabling--;
        destroy = own_disable_end(through);
        p->turn.notify_all();
    }
    unpark(ready);
    if (destroy)
        destroy(through);
}

// A camera object is destroyed through the module (lock released): the
// callbacks last enabled through it are disabled through it first (the
// library keeps them with the camera, which other objects and its own end
// still raise events on). `destroy` then deletes it once no disable of the
// module's own on another thread calls through it: after that disable has
// ended, or, on the library side, by that disable's thread when it ends.
// Null (delete_<Class> destroys nothing) disables nothing: the places of the
// whole library are noted without an object.
void camera_gone(void *owner, void (*destroy)(void *)) {
    if (!owner)
        return;
    std::vector<std::pair<Place *, void const *>> found;
    {
        for (PlaceShard &ps : places().shards) {
            std::lock_guard<std::mutex> lock(ps.mutex);
            for (auto const &entry : ps.map) {
                Place *p = entry.second;
                std::lock_guard<std::mutex> place_lock(p->mutex);
                if (p->owner == owner && p->callback) {
                    found.emplace_back(p, p->callback);
                    p->refs++;
                }
            }
        }
    }
    for (auto const &place : found) {
        disable_noted(place.first, place.second, owner);
        place_release(place.first);
    }
    {
        auto &shard = camera_records().of(owner);
        std::unique_lock<std::mutex> lock(shard.mutex);
        auto used = [&] {
            auto it = shard.map.find(owner);
            return it != shard.map.end() && it->second.own_disables > 0;
        };
        if (used()) {
            if (on_library_side()) {
                shard.map.find(owner)->second.destroy = destroy;
                return;
            }
            shard.changed.wait(lock, [&] { return !used(); });
        }
        shard.map.erase(owner);
    }
    destroy(owner);
}

// Disables `callback` wherever the library holds it, and where an enable of
// it is under way (the library may call it already: a callback that deletes
// itself, say), once that enable has ended.
void disable_everywhere(void const *callback) {
    std::vector<Place *> found;
    {
        CallbackShard &shard = callback_records().of(callback);
        std::lock_guard<std::mutex> lock(shard.mutex);
        CallbackRecord *r = shard.map.find(callback);
        if (!r)
            return;
        try {
            if (r->one)
                found.push_back(r->one);
            if (r->more)
                found.insert(found.end(), r->more->begin(), r->more->end());
        } catch (...) {
            // Out of memory: the places not taken keep it; the callback
            // class's destructor takes it out of them.
        }
        for (Place *p : found)
            p->refs++;
    }
    for (Place *p : found) {
        disable_noted(p, callback, nullptr);
        place_release(p);
    }
}

// After disable_everywhere: when a place may still call `callback` (it was
// replaced there, and no disable there has returned since), its destruction
// (finish_destroy with `director`, null when no call of the director was
// running, and `remove`) is parked until one has; true then.
bool park_destroy(void const *callback, void const *director, void (*remove)(void const *)) {
    CallbackShard &shard = callback_records().of(callback);
    std::lock_guard<std::mutex> lock(shard.mutex);
    CallbackRecord *r = shard.map.find(callback);
    if (!r)
        return false;
    if (r->replaced == 0) {
        record_tidy(shard, callback, *r);
        return false;
    }
    if (director)
        shard.directors[callback] = director;
    r->remove = remove;
    return true;
}

}  // namespace pelkar_callbacks
%}

%init %{
pelkar_callbacks::module_started();
%}

%{
#include "runtime/fork.h"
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

