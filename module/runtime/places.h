#pragma once
// Where callback objects are enabled: the callback places, the records of
// the callbacks they hold or replaced, and the records of camera objects.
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
// and only while that object still reaches the device of the place.
//
// The device of a camera object is what the module saw (Cameras below),
// never asked of the library by the enable and disable wrappers: an enable
// is made only where the module knows the device (otherwise it raises and
// enables nothing), so every callback the library holds is noted at some
// place. A camera's identifier can change in the library, though, unseen:
// objects connected before still reach the camera's places under the old
// identifier, objects connected after reach them under the new one, and
// the library keeps one callback for both. So a disable of the module's
// own at a camera's place asks the library what the object noted reaches
// now (OwnDisable::admitted), unless the module knows that the object
// reaches nothing or was connected to another camera since the enable
// (then it disables nothing). When the answer is another device (Y)
// although the object was not connected elsewhere, the note is stale and
// goes. Every enable takes a number from one count of the process
// (numbers()), which its note keeps: if Y notes a callback enabled later,
// the library holds that one and the callback noted counts as replaced at
// Y, else the disable is made through the object as a change of Y (whose
// older note then counts as replaced). The question and the disable are
// two calls of the library: only a rename that the library makes between
// them goes unseen, and the disable then takes out what the camera holds,
// a callback enabled meanwhile through an object connected by the new
// identifier included. Enables at one camera under its two identifiers at
// the same time count in the order in which they began: the library orders
// those.
//
// A replacement waits for no call of the callback it replaces, so a call
// that the library began before may still be on its way to it; the next
// disable of that place waits for such calls. The place keeps each
// callback replaced there since a disable once, with the number of its
// latest replacement there (numbers()), in the order of those numbers (a
// disable that began when the count stood at S quiets the entries below
// S, a prefix), until a disable there has returned. Replaced there again,
// a callback gets a new entry and its older one goes stale (its record
// names only the latest); stale entries are dropped once they are more
// than 16 and half of the list (compact_replaced), so a place keeps at
// most twice as many entries as callbacks replaced there, plus 16, however
// often they alternate, and a replacement costs the same however many came
// before. A callback object destroyed meanwhile is parked (park_destroy):
// its director admits no call from the start of its destruction, its
// Python object and its director's record go at once, and only the
// library object stays (with a small record here) until no place that
// replaced it may call it any more.
//
// A camera object that such a disable calls through is not destroyed under
// it: its destruction waits for the disable, or, on the library side (which
// must not wait for it), leaves the deletion to the thread of the last such
// disable (camera_gone).
//
// Who may touch what: a place is found, made and forgotten with the mutex
// of its shard of the place list held, and read or changed with its own
// mutex; the records of the callbacks that places hold and of the camera
// objects (what each reaches, the calls through it) with the mutex of the
// record's shard. The library is never called with any of them held. The
// hooks (PlaceHooks) are atomics, set when a module starts.
//
// What it waits for (each wait holding only its own mutex):
// - place_turn: an enable under way at the same place, and off the library
//   side a disable there too (an enable waits for no running call in the
//   library; a disable may, so the library side never waits for one); a
//   disable of the module's own waits for its turn at one place at a time
//   (one that moves on to the camera's new identifier gives up its turn at
//   the old one first), so two cameras that swap identifiers never hold
//   each other up;
// - CameraUse and CameraChange, off the library side only: a connect or
//   disconnect through the same camera object, and the enables and
//   disables through it (on the library side they raise instead);
// - camera_gone: the library's disable operations, then a disable of the
//   module's own through that camera on another thread (not on the library
//   side: the deletion is then left to that thread).
//
// What never happens: a disable of the module's own reaching a place whose
// callback is not the one it is for, or a camera object that has been
// destroyed; a place freed while a thread or a callback record holds it.
//
// Holds on a place (Place::refs): every thread that uses a place outside
// its shard's mutex holds it, and so does every callback record that names
// it (CallbackRecord::one and ::more->places: the callback is noted there,
// or being enabled there, or its note there went with a disable of the
// module's own that moved on to the camera's new identifier and has not
// finished). A record's entries in replaced lists (ReplacedAt) hold no
// place. A record that is forgotten lets its callback go (PlaceHooks).
// - A thread takes its hold with the mutex of the place's shard of the
//   place list (place_acquire; camera_gone, which also holds the place's
//   mutex to read its note), or from a record that holds the place, with
//   the mutex of the record's shard (disable_everywhere): the record's own
//   hold keeps the count above 0 until the thread's is taken.
// - A record takes its hold (record_hold) and gives it back (record_update)
//   with the place's mutex, by a thread that holds the place itself: the
//   record's hold never takes the count to 0.
// - A thread gives its hold back with the mutex of the place's shard
//   (place_release) and uses the place no more. The hold that takes the
//   count to 0 forgets and frees the place when it notes nothing (idle:
//   no callback, no change under way, no replaced callbacks); a place that
//   still keeps replaced callbacks stays in the list with no hold, and is
//   found again by its key. With the count at 0 no thread changes the
//   place, so idle() is read there without the place's mutex.
//
// Locks: module/runtime/README.md states their order. Work at one place
// never waits for another place, and nothing done per enable or disable
// looks at other places or at other callbacks' entries, with two
// exceptions: a disable of the module's own that finds its camera under a
// new identifier leaves its place and goes on at the other one; and the
// compaction of a place's replaced list reads the records of the callbacks
// in it once more than half of them went stale (amortised over the
// replacements that made them stale).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/pointer_map.h"

namespace pelkar_callbacks {

// ---- what the places ask of the module -------------------------------------
//
// The places use no Python API: what only the module knows comes through
// these hooks, which it sets when it starts, before any place is used
// (frame/lifetime.i; the tests set their own):
// - on_library_side: whether the calling thread runs Python code for the
//   library (a library thread, or any thread inside a director call);
//   such a thread never waits for a change under way at a place, nor for a
//   connect through a camera object;
// - reap: hands a job to the module's own thread, which runs its jobs in
//   order and is never inside a callback; throws when it cannot;
// - finish_destroy: carries out a parked destruction (waits for the
//   director's calls on other threads, then deletes the callback with
//   `remove`); never called on the library side;
// - let_go: the record of a callback is forgotten: no place holds it, is
//   enabling it or keeps it as replaced (a live entry; stale entries name
//   it no more), and no destruction of it is parked. So the library begins
//   no call of it any more (unless memory ran out where it was to be kept
//   as replaced); a call already running may still end (the disable that
//   let it go waits for none on its own thread). Called with the mutex of
//   the record's shard held, and sometimes a place's: it takes only
//   mutexes that are leaves (module/runtime/README.md), never waits and
//   never calls the library. The callback may be held again later, and let
//   go again. Null: nothing to tell.
// The disable of a place through the object noted there (SlotDisable) is
// given with each enable, and the question where a camera object reaches
// now with each disable of the module's own (OwnDisable::admitted).
struct PlaceHooks {
    bool (*on_library_side)();
    void (*reap)(std::function<void()> job);
    void (*finish_destroy)(void const *callback, void const *director, void (*remove)(void const *));
    void (*let_go)(void const *callback);
};
void set_place_hooks(PlaceHooks const &hooks);

enum SlotKind { slot_image, slot_event, slot_camera_pnp, slot_list_pnp, slot_trace };

class OwnDisable;

// Disables the callback of a place through `owner`, the object noted there,
// once `step` admits it (for a camera object, OwnDisable::admitted); a
// place of the whole library disables without asking. True when the
// library's disable was made.
typedef bool (*SlotDisable)(void *owner, OwnDisable &step);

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

// The numbers of enables and of replacements: one count for the process,
// so that numbers of different places compare, an entry made at a place
// after a disable there read the count is numbered at least that, and no
// number is taken twice. An atomic that nothing waits for.
std::atomic<unsigned long> &numbers();

// An entry of a place's list of replaced callbacks.
struct Replaced {
    void const *callback;
    unsigned long number;  // of its latest replacement there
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
    unsigned long owner_connects = 0;  // the connects and disconnects made through it before
    SlotDisable disable = nullptr;
    unsigned long number = 0;  // the number of the enable noted
    unsigned long enables = 0;  // enables noted here so far
    int disabling = 0;  // disables under way
    bool enabling = false;  // an enable under way
    void const *incoming = nullptr;  // the callback it enables
    // Callbacks replaced here since a disable, in the order of their
    // numbers: a call of one that the library began before may still be on
    // its way (a replacement waits for none); the next disable here waits
    // for it. An entry is live while its callback's record names it (the
    // same place and number); a later replacement here makes it stale.
    std::deque<Replaced> replaced;
    size_t stale = 0;  // entries made stale since the list was last compacted or emptied (at most)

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
    // The key's hash keeps the kind in its low bits: mixed first (the
    // finalizer of murmur3), so that the places of one kind spread over
    // all shards.
    static size_t shard_of(PlaceKey const &key) {
        uint64_t h = PlaceKeyHash()(key);
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return (size_t)(h % count);
    }
    PlaceShard &of(PlaceKey const &key) { return shards[shard_of(key)]; }
};

Places &places();

// ---- records of the callbacks that places hold or replaced ----------------

// An entry of a callback in a place's replaced list, as its record keeps
// it. The place is only compared, never reached through: a place whose
// list is emptied may be forgotten before the record learns it (numbers
// are never taken twice, so an entry of a later place at that address
// differs in its number).
struct ReplacedAt {
    Place *place;
    unsigned long number;
};

// The record of a callback that some place notes, is enabling or has
// replaced, or of one parked until no place may call it any more. Kept
// small (40 bytes): a program that replaces callbacks without disabling
// has one per callback replaced and not yet quiet, with one entry per
// place that replaced it.
struct CallbackRecord {
    // What a callback at more than one place has beyond the first (rare).
    struct More {
        std::vector<Place *> places;  // further places that note it or enable it, held
        std::vector<ReplacedAt> replaced;  // further entries, one per place
    };
    Place *one = nullptr;  // a place that notes it or is enabling it, held
    More *more = nullptr;
    void (*remove)(void const *) = nullptr;  // its parked destruction
    ReplacedAt replaced{nullptr, 0};  // its entry in a place's replaced list (place null: none)

    bool is_replaced() const { return replaced.place || (more && !more->replaced.empty()); }
    bool empty() const { return !one && !more && !replaced.place && !remove; }
    // Its entry at `p`, or null.
    ReplacedAt *replaced_at(Place const *p);
    // Its entry numbered `number`, or null.
    ReplacedAt *numbered(unsigned long number);
    // Adds an entry (none at that place yet). Throws std::bad_alloc.
    void add_replaced(Place *p, unsigned long number);
    // Removes the entry numbered `number`; false when there is none.
    bool take_replaced(unsigned long number);
    // `more`, made if need be. Throws std::bad_alloc.
    More &more_parts();
    // Keeps the first place and the first entry in the record itself, and
    // `more` only while it holds something.
    void tidy();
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

CallbackRecords &callback_records();

// ---- cameras ---------------------------------------------------------------
//
// The device a camera object reaches, as the module saw it: none for a new
// object and after a disconnect; after a connect, the device's identifier,
// asked once of the library right after the connect; a copy reaches what
// its source reached. A connect or disconnect that fails leaves what was
// noted (the object stays where it was, or reaches nothing, but no other
// device). An object that the module did not make, or whose device could
// not be asked after its connect, is "unknown": an enable through it asks
// then, and raises when it cannot. A disable of the module's own keeps the
// answer of its question too (OwnDisable::admitted): the camera's
// identifier may have changed since the connect. The record counts the
// connects and disconnects made through the object, so that such a disable
// tells an object connected elsewhere since the enable (it asks nothing
// then) from one whose camera was renamed.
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
    unsigned long connects = 0;  // connects and disconnects made through it
    int uses = 0;  // enables and disables through it under way
    bool changing = false;  // a connect or disconnect under way
    int own_disables = 0;  // disables of the module's own through it under way
    void (*destroy)(void *) = nullptr;  // its deletion, left to the last of them
};

Shards<CameraRecord> &camera_records();

// A camera object made by the module (its constructor), as a copy of
// `from` when given.
void camera_made(void const *camera, void const *from);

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
    CameraUse(void const *camera, bool quiet = false);
    ~CameraUse();
    CameraUse(CameraUse const &) = delete;
    CameraUse &operator=(CameraUse const &) = delete;

    void const *camera() const { return m_camera; }
    Reach reach() const { return m_reach; }
    std::string const &device() const { return m_device; }
    // The connects and disconnects made through the object so far.
    unsigned long connects() const { return m_connects; }
    // The device was asked of the library now: kept when the module made
    // the object (it reached no other device by what the module saw, or
    // that camera's identifier changed since).
    void learned(std::string const &device);

private:
    void const *m_camera;
    bool m_counted;
    Reach m_reach;
    std::string m_device;
    unsigned long m_connects = 0;
};

// A connect or disconnect through a camera object, for its length. Off the
// library side it waits until no enable or disable through the object is
// under way; on the library side it throws CameraBusy then. Unless told
// the outcome, the call failed: the object is taken to stay where it was
// (or to reach nothing, but no other device).
class CameraChange {
public:
    explicit CameraChange(void const *camera);
    ~CameraChange() { end(false, reach_none, std::string()); }
    CameraChange(CameraChange const &) = delete;
    CameraChange &operator=(CameraChange const &) = delete;

    // The library connected the object, to `device` ("" when it could not
    // be named).
    void connected(std::string const &device) { end(true, device.empty() ? reach_unknown : reach_device, device); }
    // The library disconnected the object.
    void disconnected() { end(true, reach_none, std::string()); }

private:
    void end(bool changed, Reach reach, std::string const &device);

    void const *m_camera;
    bool m_counted;
};

// ---- changes of a place -----------------------------------------------------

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
    // The library enabled `callback` through `owner` (a camera object
    // after `connects` connects and disconnects through it).
    void enabled(void const *callback, void *owner, SlotDisable disable, unsigned long connects = 0);
    // The library disabled the place.
    void disabled();

private:
    Place *m_place;
    void const *m_incoming;  // null for a disable
    unsigned long m_start;  // the place's enables when this change began
    unsigned long m_number;  // an enable's number; for a disable, the count of numbers when it began
};

// A disable of the module's own (disable_noted) of the callback noted at a
// place (X), through the object noted there. begin() takes this thread's
// turn at X; the slot's disable function then tells admit() (through
// admitted(), for a camera object) what the object reaches now, and makes
// the library's disable only when admitted; finish() tells the places the
// outcome and ends the turn.
//
// When the object reaches another device Y although it was not connected
// elsewhere (the camera's identifier changed in the library), the note at
// X is stale: it goes, X's replaced entries move to
// Y (they were replaced at the same camera), and the turn at X ends before
// this thread waits for its turn at Y, so that it never waits at one place
// while holding up another (the callback's record gives up X only in
// finish(), see m_at_left). At Y: a callback noted there that was enabled
// after the one noted at X is what the library holds, and the callback of
// X counts as replaced at Y (nothing is disabled); otherwise the library
// holds the callback of X, Y's older note (if any) counts as replaced
// there, and the disable is made through the object as a change of Y.
class OwnDisable {
public:
    OwnDisable(Place *p, void const *callback) : m_at(p), m_callback(callback) {}
    ~OwnDisable();
    OwnDisable(OwnDisable const &) = delete;
    OwnDisable &operator=(OwnDisable const &) = delete;

    // Takes the turn at the place when its note still names the callback
    // (and `owner`, when given); false (nothing taken) when not.
    bool begin(void *owner);
    void *through() const { return m_through; }
    SlotDisable disable() const { return m_disable; }
    // The place's device and event name.
    std::string const &device() const { return m_at->key.device; }
    std::string const &name() const { return m_at->key.name; }
    // The connects and disconnects made through the object before the
    // enable noted.
    unsigned long connects() const { return m_connects; }
    // For a camera object (`use` of it, quiet): whether the disable is to
    // be made through it. Not when the module knows that the object
    // reaches nothing, or that it was connected or disconnected since the
    // enable and reaches another device now; else `question` is asked
    // where it reaches now (with no mutex of the places held), the answer
    // kept (CameraUse::learned) and given to admit(). A question that fails
    // (throws) disables nothing.
    bool admitted(CameraUse &use, std::string (*question)(void const *camera));
    // The object reaches device `now`; `seen`: the module knows its device
    // and that it was not connected elsewhere since the enable noted (no
    // connect or disconnect through it since, or it reached the place's
    // device again), so that another device is the camera's new
    // identifier. True when the disable is to be made through it.
    bool admit(std::string const &now, bool seen);
    // The library's disable was made or not.
    void finish(bool made);

private:
    bool move_to(std::string const &device);

    Place *m_at;  // X; its turn held while m_at_turn
    void const *m_callback;
    void *m_through = nullptr;
    SlotDisable m_disable = nullptr;
    unsigned long m_number = 0;  // the number of the enable noted
    unsigned long m_connects = 0;
    bool m_at_turn = false;
    unsigned long m_start = 0, m_count = 0;  // X's enables, the count of numbers, at the start
    // X's note went when the disable moved to Y, but the callback's record
    // keeps its hold on X until finish(): the library may hold the
    // callback at Y until the disable made there has returned, and a
    // record that went meanwhile would let it go (PlaceHooks::let_go).
    bool m_at_left = false;
    Place *m_moved = nullptr;  // Y, held; its turn held while m_moved_turn
    bool m_moved_turn = false;
    unsigned long m_moved_count = 0;  // the count of numbers when the turn at Y began
};

// A camera object is destroyed through the module (lock released): the
// callbacks last enabled through it are disabled through it first (the
// library keeps them with the camera, which other objects and its own end
// still raise events on). `destroy` then deletes it once no disable of the
// module's own on another thread calls through it: after that disable has
// ended, or, on the library side, by that disable's thread when it ends.
// Null (delete_<Class> destroys nothing) disables nothing: the places of the
// whole library are noted without an object. Throws std::bad_alloc (out of
// memory before any disable: nothing changed, the object not destroyed).
void camera_gone(void *owner, void (*destroy)(void *));

// Disables `callback` wherever the library holds it, and where an enable of
// it is under way (the library may call it already: a callback that deletes
// itself, say), once that enable has ended.
void disable_everywhere(void const *callback);

// After disable_everywhere: when a place may still call `callback` (it was
// replaced there, and no disable there has returned since), its destruction
// (finish_destroy with `director`, null when no call of the director was
// running, and `remove`) is parked until one has; true then.
bool park_destroy(void const *callback, void const *director, void (*remove)(void const *));

}  // namespace pelkar_callbacks
