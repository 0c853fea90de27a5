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

namespace pelkar_callbacks {
bool exit_left_threads();
void take_lock(PyThreadState *state);
}

namespace pelkar_frame {

// A map from pointers (never null) to small values, in one array probed
// linearly: no allocation per entry, and it shrinks again when entries go.
template <class V>
class PointerMap {
public:
    PointerMap() = default;
    PointerMap(PointerMap const &) = delete;
    PointerMap &operator=(PointerMap const &) = delete;

    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }

    template <class F>
    void each(F f) const {
        for (Slot const &slot : slots_)
            if (slot.key)
                f(slot.value);
    }

    void swap(PointerMap &other) {
        slots_.swap(other.slots_);
        std::swap(capacity_, other.capacity_);
        std::swap(mask_, other.mask_);
        std::swap(count_, other.count_);
    }

    V *find(void const *key) {
        if (count_ == 0 || !key)
            return nullptr;
        for (size_t i = slot_of(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key)
                return &slots_[i].value;
            if (!slots_[i].key)
                return nullptr;
        }
    }

    // The share of the slots in use (in sixteenths, 8 to 13; 12 unless
    // set) beyond which the array doubles. Maps that grow together (the
    // shards of one map) each set their own, so that they do not all
    // double at the same time.
    void set_growth(unsigned sixteenths) { grow16_ = sixteenths; }

    // Adds or replaces the entry of `key`. Throws std::bad_alloc.
    void set(void *key, V const &value) {
        if ((count_ + 1) * 16 > capacity_ * grow16_)
            resize(capacity_ ? capacity_ * 2 : 16);
        size_t i = slot_of(key);
        while (slots_[i].key && slots_[i].key != key)
            i = (i + 1) & mask_;
        if (!slots_[i].key) {
            slots_[i].key = key;
            count_++;
        }
        slots_[i].value = value;
    }

    void erase(void const *key) { take(key, nullptr); }

    // Removes the entry of `key`, storing its value in *value (when given).
    // False when there is none.
    bool take(void const *key, V *value) {
        if (count_ == 0 || !key)
            return false;
        size_t i = slot_of(key);
        while (slots_[i].key != key) {
            if (!slots_[i].key)
                return false;
            i = (i + 1) & mask_;
        }
        if (value)
            *value = slots_[i].value;
        // Moves back the entries that follow, so that no probe sequence
        // breaks at the freed slot.
        for (size_t j = (i + 1) & mask_; slots_[j].key; j = (j + 1) & mask_) {
            size_t home = slot_of(slots_[j].key);
            bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i].key = nullptr;
        count_--;
        if (capacity_ > 64 && count_ * 8 < capacity_) {
            try {
                resize(capacity_ / 2);
            } catch (...) {
            }
        }
        return true;
    }

private:
    struct Slot {
        void *key;
        V value;
    };

    size_t slot_of(void const *key) const {
        uint64_t x = (uint64_t)(uintptr_t)key;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return (size_t)x & mask_;
    }

    void resize(size_t capacity) {
        std::vector<Slot> old(capacity, Slot{nullptr, V()});
        old.swap(slots_);
        capacity_ = capacity;
        mask_ = capacity - 1;
        count_ = 0;
        for (Slot &slot : old) {
            if (slot.key) {
                size_t i = slot_of(slot.key);
                while (slots_[i].key)
                    i = (i + 1) & mask_;
                slots_[i] = slot;
                count_++;
            }
        }
    }

    std::vector<Slot> slots_;
    size_t capacity_ = 0;
    size_t mask_ = 0;
    size_t count_ = 0;
    unsigned grow16_ = 12;
};

// Objects the module itself made (constructors, owned copies, exception
// copies), each with the pointer object made to own it (null once that
// pointer object is gone). delete_<Class> destroys only such objects, and
// each once: a borrowed proxy can never destroy an object that its owner
// still holds. Touched only with the interpreter lock held.
PointerMap<SwigPyObject *> &owned_objects() {
    static PointerMap<SwigPyObject *> *objects = new PointerMap<SwigPyObject *>();
    return *objects;
}

// `owner`: the owning pointer object just made for `object`.
void owned_add(void *object, PyObject *owner) {
    if (object) {
        try {
            owned_objects().set(object, (SwigPyObject *)owner);
        } catch (...) {
        }
    }
}

// A pointer object is being freed: if it is the recorded owner of its
// object, the object has no owner any more.
void pointer_gone(SwigPyObject *pointer) {
    if (!pointer->ptr)
        return;
    SwigPyObject **owner = owned_objects().find(pointer->ptr);
    if (owner && *owner == pointer)
        *owner = nullptr;
}

// The object whose owning pointer object is being destroyed on this thread
// (set around the call of its __swig_destroy__).
thread_local void *dying_object = nullptr;

void *dying_swap(void *object) {
    void *previous = dying_object;
    dying_object = object;
    return previous;
}

extern unsigned long close_epoch;

// Decides whether delete_<Class> may destroy `object`, which the matched
// pointer object held (`own`: its own flag before the conversion cleared
// it). Only an object that the module made and has not destroyed yet; and
// through a pointer object that does not own it only while no other
// pointer object owns it (a disowned object, or one whose owner is gone),
// or while its owning pointer object is being destroyed (not another
// pointer object that was made owning later and is being freed). The
// owning pointer object, when it is still there, then no longer points at
// the object. Returns the object, or null to destroy nothing.
void *delete_allowed(void *object, int own) {
    if (!object || pelkar_callbacks::exit_left_threads())
        return nullptr;
    SwigPyObject **entry = owned_objects().find(object);
    if (!entry)
        return nullptr;
    SwigPyObject *owner = *entry;
    // The owner is being freed: its count is 0 in SwigPyObject_dealloc.
    bool owner_dying = owner && Py_REFCNT(owner) == 0;
    if (!(own & SWIG_POINTER_OWN) && !(object == dying_object && owner_dying) && owner && owner->own)
        return nullptr;  // a borrowed proxy; the owner still holds the object
    owned_objects().erase(object);
    if (owner) {
        owner->ptr = 0;
        // An owner being freed gives its reference to the runtime's capsule
        // back in SwigPyObject_dealloc, once its destroy function has
        // returned.
        if (owner_dying)
            owner->own = 0;
        else
            SWIG_Python_SetOwn(owner, 0);
    }
    close_epoch++;
    return object;
}

// The reference that keeps the pointer object found by a lookup of `this`
// alive while it is used (SWIG_Python_GetSwigThisHeld); given back at the
// end of the scope, with the interpreter lock held.
struct HeldThis {
    PyObject *ref = nullptr;
    HeldThis() = default;
    HeldThis(HeldThis const &) = delete;
    HeldThis &operator=(HeldThis const &) = delete;
    ~HeldThis() { Py_XDECREF(ref); }
};

// After delete_<Class>: the pointer objects of `obj` that held `object` no
// longer point at it, so a later call through this proxy is refused instead
// of reaching a destroyed object.
void forget_pointer(PyObject *obj, void *object) {
    HeldThis held;
    for (SwigPyObject *sobj = SWIG_Python_GetSwigThisHeld(obj, &held.ref); sobj; sobj = (SwigPyObject *)sobj->next)
        if (sobj->ptr == object)
            sobj->ptr = 0;
}

// ---- Borrowed proxies and their owners ----
//
// A borrowed proxy (a reference or a member that a wrapper returns) points
// at memory that someone else owns. When that owner is an object that the
// module made, the proxy's pointer object is recorded in the owner's
// region; when the owner is destroyed through the module, the pointer
// objects recorded there are cleared first, so a later call through them
// raises the TypeError of any deleted proxy instead of reaching freed
// memory. A pointer object leaves its region when it dies, and a region goes
// with its owner, so the records never hold more than the live proxies and
// objects.
//
// The owner of a borrowed result:
// - an address inside a named feature set (the set and its members): the
//   set's owner, its camera for the set of Cam__f, the set itself for one
//   made by new_FeatureAccess. The region then holds the set's memory, and
//   every borrowed pointer object made for an address inside it is recorded
//   there, whichever wrapper made it;
// - any other reference or member that a method returns (borrowed_result):
//   the owner of the method's object, argument 1: the object itself when
//   the module made it, else the owner that its proxy is recorded with. So
//   what a setter returns, a member (the matrix of a ConverterSettings, the
//   positions of an Iterator), an item of a FeatureList copy and the chunk
//   list of an Image all go with the object they came from;
// - what an object hands out of the memory it looks at: a feature that a
//   walk over a list hands out (Iterator___next__,
//   FeatureListIterator___ref__) belongs to the owner of the list; a list of
//   a feature (its entries, the features it selects) to the owner of the
//   camera or image whose feature it is. The walks, positions, feature
//   accessors and Feature copies that the module makes remember that owner
//   (source_set): the owner of the list or feature they were made from, or
//   the camera they were made for;
// - the camera descriptions of the process-wide camera list: nobody, they
//   stay valid for the life of the process.
// A region is made when the first borrowed result is recorded with its
// owner, or when a feature set is first reached.
//
// A call through a proxy into a region pins the region for the length of
// the call (the classes that declare PELKAR_PINNED_SELF); the owner's
// destruction waits (interpreter lock released) until no call of another
// thread is pinned, so a call running on another thread ends before the
// memory it uses goes away. A call of the destroying thread itself has left
// the library already (the owner can only be destroyed from Python code that
// the call's result conversion runs, such as a garbage collection) and uses
// the memory no more; its result, recorded before any Python code can run,
// is cleared with the region.
//
// Touched only with the interpreter lock held.

struct Region {
    char *begin;  // the memory of a feature set, or null
    char *end;
    void *owner;
    long pins;
    long waiters;
    long holds;  // objects that look at memory of the owner (sources)
    bool closed;
    std::vector<SwigPyObject *> proxies;  // the recorded pointer objects
};

struct Record {
    SwigPyObject *sobj;  // null: a free entry
    Region *region;
    size_t index;  // in region->proxies; of a free entry: the next free one + 1
};

// The recorded pointer objects, each with its region and its place in the
// region's list, in one array. A pointer object carries its place in the
// array (pelkar_record, 0 for none), so it is found without a search; one
// that another module made may carry anything there, and an entry counts
// only when it names that very pointer object. The array shrinks again when
// entries go.
class Records {
public:
    bool empty() const { return count_ == 0; }

    Record *find(SwigPyObject *sobj) {
        if (!sobj)
            return nullptr;
        size_t i = (size_t)(unsigned)sobj->pelkar_record;
        if (i == 0 || i > entries_.size())
            return nullptr;
        Record &e = entries_[i - 1];
        return e.sobj == sobj ? &e : nullptr;
    }

    // Records `sobj` (not recorded yet). Throws std::bad_alloc.
    void add(SwigPyObject *sobj, Region *region, size_t index) {
        size_t i;
        if (free_) {
            i = free_ - 1;
            free_ = entries_[i].index;
        } else {
            if (entries_.size() >= (size_t)INT_MAX)
                throw std::bad_alloc();
            entries_.push_back(Record{nullptr, nullptr, 0});
            i = entries_.size() - 1;
        }
        entries_[i] = Record{sobj, region, index};
        sobj->pelkar_record = (int)(i + 1);
        count_++;
    }

    // Forgets `sobj`, storing its entry in *entry (when given). False when
    // it is not recorded.
    bool take(SwigPyObject *sobj, Record *entry) {
        Record *e = find(sobj);
        if (!e)
            return false;
        if (entry)
            *entry = *e;
        size_t i = (size_t)(e - entries_.data());
        e->sobj = nullptr;
        e->region = nullptr;
        e->index = free_;
        free_ = i + 1;
        sobj->pelkar_record = 0;
        count_--;
        if (entries_.size() > 64 && count_ * 4 < entries_.size())
            compact();
        return true;
    }

    void erase(SwigPyObject *sobj) { take(sobj, nullptr); }

private:
    // Moves the entries to the front of an array of their size.
    void compact() {
        std::vector<Record> dense;
        try {
            dense.reserve(count_);
        } catch (...) {
            return;
        }
        for (Record const &e : entries_) {
            if (e.sobj) {
                dense.push_back(e);
                e.sobj->pelkar_record = (int)dense.size();
            }
        }
        entries_.swap(dense);
        free_ = 0;
    }

    std::vector<Record> entries_;
    size_t free_ = 0;  // the first free entry + 1, or 0
    size_t count_ = 0;
};

// The regions that hold memory, found by an address inside them in
// constant time, however many there are. The address space is cut into
// blocks of 2^bits bytes, no larger than the smallest of these regions; each
// block that a region touches maps to it. Live regions never overlap, so a
// block is touched by at most two: one that covers its first byte, and one
// that begins inside it (and, being no smaller than a block, reaches past
// its end).
struct Block {
    Region *first;  // covers the block's first byte, or null
    Region *later;  // begins after the block's first byte, or null
};

class Placed {
public:
    bool empty() const { return count_ == 0; }

    // The region whose memory holds `address`, or null.
    Region *find(void const *address) {
        if (count_ == 0)
            return nullptr;
        char const *p = (char const *)address;
        Block *block = blocks_.find(key((uintptr_t)p >> bits_));
        if (!block)
            return nullptr;
        if (block->later && p >= block->later->begin)
            return block->later;
        if (block->first && p < block->first->end)
            return block->first;
        return nullptr;
    }

    // A region that shares memory with [begin, end), or null. Looks at every
    // block of the range: as many as the range is larger than the smallest
    // region, whatever the number of regions.
    Region *overlapping(char *begin, char *end) {
        if (count_ == 0 || begin >= end)
            return nullptr;
        uintptr_t const last = (uintptr_t)(end - 1) >> bits_;
        for (uintptr_t i = (uintptr_t)begin >> bits_; i <= last; ++i) {
            if (Block *block = blocks_.find(key(i))) {
                if (block->first && block->first->begin < end && begin < block->first->end)
                    return block->first;
                if (block->later && block->later->begin < end && begin < block->later->end)
                    return block->later;
            }
        }
        return nullptr;
    }

    // Adds a region whose memory overlaps no other's. False when it cannot
    // be recorded (nothing is then recorded).
    bool add(Region *r) {
        size_t size = (size_t)(r->end - r->begin);
        if (size == 0)
            return false;
        try {
            if (count_ == 0)
                bits_ = floor_log2(size);
            else if (((size_t)1 << bits_) > size)
                rebuild(floor_log2(size));
            place(r);
        } catch (...) {
            remove(r);
            return false;
        }
        count_++;
        return true;
    }

    void remove_placed(Region *r) {
        remove(r);
        count_--;
    }

private:
    static void *key(uintptr_t index) { return (void *)(index + 1); }

    static unsigned floor_log2(size_t n) {
        unsigned bits = 0;
        while (n >>= 1)
            bits++;
        return bits;
    }

    void place(Region *r) {
        uintptr_t const first = (uintptr_t)r->begin >> bits_;
        uintptr_t const last = (uintptr_t)(r->end - 1) >> bits_;
        for (uintptr_t i = first; i <= last; ++i) {
            Block *block = blocks_.find(key(i));
            Block updated = block ? *block : Block{nullptr, nullptr};
            if (i == first && ((uintptr_t)r->begin & (((uintptr_t)1 << bits_) - 1)) != 0)
                updated.later = r;
            else
                updated.first = r;
            blocks_.set(key(i), updated);
        }
    }

    // Takes `r` out of every block it touches (never allocates).
    void remove(Region *r) {
        uintptr_t const first = (uintptr_t)r->begin >> bits_;
        uintptr_t const last = (uintptr_t)(r->end - 1) >> bits_;
        for (uintptr_t i = first; i <= last; ++i) {
            Block *block = blocks_.find(key(i));
            if (!block)
                continue;
            if (block->first == r)
                block->first = nullptr;
            if (block->later == r)
                block->later = nullptr;
            if (!block->first && !block->later)
                blocks_.erase(key(i));
        }
    }

    // Blocks of 2^bits bytes for a region smaller than the current blocks.
    // Throws std::bad_alloc, leaving the regions placed as they were.
    void rebuild(unsigned bits) {
        std::vector<Region *> all;
        blocks_.each([&](Block const &block) {
            if (block.first)
                all.push_back(block.first);
            if (block.later)
                all.push_back(block.later);
        });
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        PointerMap<Block> previous;
        previous.swap(blocks_);
        unsigned const previous_bits = bits_;
        bits_ = bits;
        try {
            for (Region *r : all)
                place(r);
        } catch (...) {
            previous.swap(blocks_);
            bits_ = previous_bits;
            throw;
        }
    }

    PointerMap<Block> blocks_;
    unsigned bits_ = 0;
    size_t count_ = 0;
};

struct Regions {
    Placed placed;  // the regions that hold memory
    PointerMap<Region *> by_owner;
    Records records;
    // An object that the module made and that looks at memory of another
    // (a position or a walk: a list; a feature accessor or a Feature copy:
    // the features of a camera or of an image) -> the region of that owner.
    PointerMap<Region *> sources;
};

// Made when the module is loaded, never destroyed (objects freed at exit
// still find it).
Regions &the_regions = *new Regions();

inline Regions &regions() { return the_regions; }

// Counts closed regions and destroyed objects: a wrapper that sees it
// unchanged since its start knows that no proxy was cleared while its
// arguments were converted.
unsigned long close_epoch = 0;

// Signals the owners waiting for pinned calls to end.
std::mutex &pin_mutex() {
    static std::mutex *m = new std::mutex();
    return *m;
}
std::condition_variable &pin_signal() {
    static std::condition_variable *c = new std::condition_variable();
    return *c;
}
unsigned long pin_generation = 0;  // guarded by pin_mutex()

// The regions pinned by calls of this thread, innermost last.
thread_local std::vector<Region *> own_pins;

// The region whose memory holds `address` (a feature set), or null.
inline Region *region_of(void const *address) { return regions().placed.find(address); }

void region_free_if_unused(Region *r) {
    if (r->closed && r->pins == 0 && r->waiters == 0 && r->holds == 0)
        delete r;
}

// A new region of `owner`, without memory; null when it cannot be made.
Region *region_new(void *owner) {
    Region *r = nullptr;
    try {
        r = new Region{nullptr, nullptr, owner, 0, 0, 0, false, {}};
        regions().by_owner.set(owner, r);
    } catch (...) {
        delete r;
        return nullptr;
    }
    return r;
}

// Clears every pointer object recorded in the region and forgets it.
void region_close(Region *r) {
    Regions &rs = regions();
    for (SwigPyObject *sobj : r->proxies) {
        sobj->ptr = 0;
        rs.records.erase(sobj);
    }
    std::vector<SwigPyObject *>().swap(r->proxies);
    Region **owned = rs.by_owner.find(r->owner);
    if (owned && *owned == r)
        rs.by_owner.erase(r->owner);
    if (r->begin)
        rs.placed.remove_placed(r);
    r->closed = true;
    close_epoch++;
    region_free_if_unused(r);
}

// Records [begin, begin + size) as memory of `owner`; an existing region of
// the same place and owner is kept, and a region of the owner without
// memory takes it. Regions that overlap it, or hold other memory of the
// owner, belong to objects that are gone (live objects never overlap): they
// are closed. Returns the region, or null when the record cannot be made.
Region *region_open(void *begin, size_t size, void *owner) {
    Regions &rs = regions();
    char *b = (char *)begin;
    char *e = b + size;
    Region *same = rs.placed.find(b);
    if (same && same->begin == b && same->end == e && same->owner == owner)
        return same;
    Region *r = nullptr;
    if (Region **previous = rs.by_owner.find(owner)) {
        if ((*previous)->begin)
            region_close(*previous);
        else
            r = *previous;
    }
    while (Region *old = rs.placed.overlapping(b, e))
        region_close(old);
    if (!r && !(r = region_new(owner)))
        return nullptr;
    r->begin = b;
    r->end = e;
    if (!rs.placed.add(r)) {
        r->begin = r->end = nullptr;
        return nullptr;
    }
    return r;
}

// The region of [begin, begin + size): `known` when it is that region (the
// one a call pinned), else the one placed there, else a new one owned by
// `owner`. Null when the record cannot be made.
Region *region_ensure(void *begin, size_t size, void *owner, Region *known = nullptr) {
    Region *r = known;
    if (!r || r->begin != (char *)begin)
        r = region_of(begin);
    if (r && r->begin == (char *)begin && r->end == (char *)begin + size)
        return r;
    return region_open(begin, size, owner);
}

// Records `sobj` in `r`. A pointer object whose owner is gone already, or
// that cannot be recorded, is cleared at once rather than left to outlive
// its object unnoticed.
void record(SwigPyObject *sobj, Region *r) {
    if (r->closed) {
        sobj->ptr = 0;
        return;
    }
    Regions &rs = regions();
    try {
        r->proxies.push_back(sobj);
        try {
            rs.records.add(sobj, r, r->proxies.size() - 1);
        } catch (...) {
            r->proxies.pop_back();
            throw;
        }
    } catch (...) {
        sobj->ptr = 0;
    }
}

// The owner that the next borrowed pointer object belongs to, set by
// borrowed_in around the making of a wrapper's result (the interpreter lock
// is held all the while).
Region *next_owner = nullptr;

// A new borrowed pointer object (SWIG_Python_NewPointerObj): recorded with
// the owner that its wrapper named, else in the region whose memory holds
// its address. Nothing else can run in between: no Python code runs before
// it is recorded. (The wrappers that hand out memory of a feature set name
// the set's region: Cam__f, the member getters, and the methods of a
// member, whose object is recorded there.)
void borrowed_add(SwigPyObject *sobj) {
    Region *r = next_owner;
    next_owner = nullptr;
    if (!r)
        r = region_of(sobj->ptr);
    if (r)
        record(sobj, r);
}

// A pointer object dies (SwigPyObject_dealloc): it leaves its region.
// Returns whether it was recorded there (a borrowed pointer object, which
// owns no object).
bool borrowed_forget(SwigPyObject *sobj) {
    Regions &rs = regions();
    Record record;
    if (!rs.records.take(sobj, &record))
        return false;
    Region *r = record.region;
    size_t i = record.index;
    std::vector<SwigPyObject *> &v = r->proxies;
    if (i + 1 < v.size()) {
        v[i] = v.back();
        if (Record *moved = rs.records.find(v[i]))
            moved->index = i;
    }
    v.pop_back();
    return true;
}

// The type of the module's pointer objects, once the module has started.
PyTypeObject *pointer_type = nullptr;

// The pointer object of `obj` (a proxy or a pointer object) that holds
// `ptr`, or null; `held` keeps it alive while the caller uses it.
inline SwigPyObject *pointer_of(PyObject *obj, void *ptr, HeldThis &held) {
    if (!ptr)
        return nullptr;
    if (Py_TYPE(obj) == pointer_type && ((SwigPyObject *)obj)->ptr == ptr)
        return (SwigPyObject *)obj;  // the pointer object itself, as most wrappers are given
    Py_CLEAR(held.ref);
    for (SwigPyObject *sobj = SWIG_Python_GetSwigThisHeld(obj, &held.ref); sobj; sobj = (SwigPyObject *)sobj->next)
        if (sobj->ptr == ptr)
            return sobj;
    return nullptr;
}

// The region of `ptr` as an owner: its own when the module made it (made
// now if it has none yet), else null. Throws std::bad_alloc when the region
// cannot be made.
Region *own_region(void *ptr) {
    Regions &rs = regions();
    if (Region **mine = rs.by_owner.find(ptr))
        return *mine;
    if (!owned_objects().find(ptr))
        return nullptr;
    Region *r = region_new(ptr);
    if (!r)
        throw std::bad_alloc();
    return r;
}

// The region of the owner of `ptr`, the object of a call that `obj` gave:
// the region its proxy is recorded in, the feature set it lies in, or its
// own when the module made it (made now if it has none yet). Null for an
// object that no module-made object owns. Throws std::bad_alloc when the
// region cannot be made.
Region *owner_region(PyObject *obj, void *ptr) {
    Regions &rs = regions();
    if (!rs.records.empty()) {
        HeldThis held;
        if (Record *record = rs.records.find(pointer_of(obj, ptr, held)))
            return record->region;
    }
    if (Region *r = region_of(ptr))
        return r;
    return own_region(ptr);
}

// The region of the owner of the object `self` of a call, once the call
// has pinned (pin_self): the region it pinned (where the proxy of `self` is
// recorded, or the feature set that `self` lies in), else the region of
// `self` itself. `pinned` is null for a class without PELKAR_PINNED_SELF:
// its objects are never borrowed results. Throws std::bad_alloc.
inline Region *self_owner(void *pinned, void *self) {
    return pinned ? (Region *)pinned : own_region(self);
}

// A borrowed proxy of `result` (of `type`) that belongs to `owner` (a
// region, or null for nobody); null with the Python error set.
PyObject *borrowed_in(Region *owner, void *result, swig_type_info *type) {
    next_owner = owner;
    PyObject *proxy = SWIG_NewPointerObj(result, type, 0);
    next_owner = nullptr;
    return proxy;
}

// The borrowed result of a method: it belongs to the owner of the method's
// object `self` (`pinned`: what the call pinned for it, see self_owner).
PyObject *borrowed_result(void *pinned, void *self, void *result, swig_type_info *type) {
    Region *owner;
    try {
        owner = self_owner(pinned, self);
    } catch (...) {
        PyErr_NoMemory();
        return nullptr;
    }
    return borrowed_in(owner, result, type);
}

// The region of the owner of what `object` looks at, or null.
Region *source_of(void *object) {
    Region **owner = regions().sources.find(object);
    return owner ? *owner : nullptr;
}

// `object` now looks at something of `owner` (null: of nobody). Throws
// std::bad_alloc when it cannot be recorded.
void source_set(void *object, Region *owner) {
    Regions &rs = regions();
    Region **entry = rs.sources.find(object);
    Region *previous = entry ? *entry : nullptr;
    if (owner) {
        rs.sources.set(object, owner);
        owner->holds++;
    } else if (previous) {
        rs.sources.erase(object);
    }
    if (previous) {
        previous->holds--;
        region_free_if_unused(previous);
    }
}

// `object` is destroyed.
void source_forget(void *object) { source_set(object, nullptr); }

// `object` was made from `from` (given by `obj`): it looks at what `from`
// looks at, which for an object that the module did not make is something
// of its owner. False, with the Python error set, when that cannot be
// recorded (the object then looks at nothing of anybody's).
bool source_from(void *object, PyObject *obj, void *from) {
    try {
        Region *owner = source_of(from);
        source_set(object, owner ? owner : owner_region(obj, from));
    } catch (...) {
        source_forget(object);
        PyErr_NoMemory();
        return false;
    }
    return true;
}

// `object` was made for `camera` (given by `obj`): it looks at something of
// the camera's owner.
bool source_for(void *object, PyObject *obj, void *camera) {
    try {
        source_set(object, owner_region(obj, camera));
    } catch (...) {
        source_forget(object);
        PyErr_NoMemory();
        return false;
    }
    return true;
}

// A borrowed result that `self` hands out of what it looks at: it belongs
// to the owner of that, or, when the module does not know it, to the owner
// of `self` (`pinned`: what the call pinned for it).
PyObject *viewed_result(void *pinned, void *self, void *result, swig_type_info *type) {
    if (Region *owner = source_of(self))
        return borrowed_in(owner, result, type);
    return borrowed_result(pinned, self, result, type);
}

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#elif PY_VERSION_HEX >= 0x03070000
    return _Py_IsFinalizing() != 0;
#else
    return _Py_Finalizing != NULL;
#endif
}

// `owner` is about to be destroyed through the module: waits until no call
// is pinned in its region, then clears the borrowed pointer objects
// recorded there. False only when calls still run on its memory while the
// interpreter is shutting down (they can no longer finish): the owner must
// then be left alone.
bool owner_gone(void *owner) {
    Regions &rs = regions();
    for (;;) {
        Region **mine = rs.by_owner.find(owner);
        if (!mine)
            return true;
        Region *r = *mine;
        long own = (long)std::count(own_pins.begin(), own_pins.end(), r);
        if (r->pins == own) {
            region_close(r);
            return true;
        }
        if (interpreter_finalizing())
            return false;
        unsigned long seen;
        {
            std::lock_guard<std::mutex> lock(pin_mutex());
            seen = pin_generation;
        }
        r->waiters++;
        PyThreadState *save = PyEval_SaveThread();
        {
            std::unique_lock<std::mutex> lock(pin_mutex());
            pin_signal().wait(lock, [&] { return pin_generation != seen; });
        }
        pelkar_callbacks::take_lock(save);
        r->waiters--;
        if (r->closed) {
            region_free_if_unused(r);
            return true;
        }
    }
}

constexpr bool is_deleter(char const *name) {
    return name[0] == 'd' && name[1] == 'e' && name[2] == 'l' && name[3] == 'e' && name[4] == 't' &&
           name[5] == 'e' && name[6] == '_';
}

// Pins `r` for a call of this thread.
__attribute__((noinline)) Region *pin(Region *r) {
    try {
        own_pins.push_back(r);
    } catch (...) {
    }
    r->pins++;
    return r;
}

// The object of a method call, once all arguments are converted. If a
// region was closed or an object destroyed meanwhile (Python code run by the
// conversion of a later argument can do that), its proxy must still carry
// the pointer. A call through a proxy into a region pins it (*pinned): the
// region its proxy is recorded in, else, for a class whose objects can lie
// in a feature set (`in_sets`), the set it lies in. False when the proxy was
// cleared.
bool pin_self_slow(PyObject *obj, void *ptr, unsigned long epoch, void **pinned, bool in_sets) {
    Regions &rs = regions();
    bool changed = epoch != close_epoch;
    if (!changed && rs.records.empty() && (!in_sets || rs.placed.empty()))
        return true;
    HeldThis held;
    SwigPyObject *sobj = nullptr;
    if (changed && !(sobj = pointer_of(obj, ptr, held)))
        return false;
    Region *r = nullptr;
    if (!rs.records.empty()) {
        if (!sobj)
            sobj = pointer_of(obj, ptr, held);
        if (Record *record = rs.records.find(sobj))
            r = record->region;
    }
    if (!r && in_sets)
        r = region_of(ptr);
    if (r)
        *pinned = pin(r);
    return true;
}

// The common case in the wrapper itself: nothing changed, and the pointer
// object given carries no record (and its object lies in no feature set).
inline bool pin_self(PyObject *obj, void *ptr, unsigned long epoch, void **pinned, bool in_sets) {
    *pinned = nullptr;
    if (epoch == close_epoch) {
        Regions &rs = regions();
        if (rs.records.empty() && (!in_sets || rs.placed.empty()))
            return true;
        if (!in_sets && Py_TYPE(obj) == pointer_type && ((SwigPyObject *)obj)->ptr == ptr &&
            ((SwigPyObject *)obj)->pelkar_record == 0)
            return true;
    }
    return pin_self_slow(obj, ptr, epoch, pinned, in_sets);
}

void unpin(void *pinned) {
    Region *r = (Region *)pinned;
    if (!r)
        return;
    for (size_t i = own_pins.size(); i-- > 0;) {
        if (own_pins[i] == r) {
            own_pins.erase(own_pins.begin() + (std::ptrdiff_t)i);
            break;
        }
    }
    --r->pins;
    // A deleter waits until the pins left are its own: woken at every
    // unpin, not only at the last.
    if (r->waiters > 0) {
        {
            std::lock_guard<std::mutex> lock(pin_mutex());
            pin_generation++;
        }
        pin_signal().notify_all();
    }
    if (r->pins == 0)
        region_free_if_unused(r);
}

}  // namespace pelkar_frame
%}

%{
namespace pelkar_callbacks {

// ===========================================================================
// The end of the interpreter
// ===========================================================================
//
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
// Python objects live there are no longer called. Only the real end of an
// interpreter marks it (see mark_capsule_gone). A module that starts again
// (an embedding program that finalizes and initializes Python again) clears
// both marks.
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

// `mark`'s interpreter has ended: its directors are no longer called, and
// an interpreter made later at the same address gets a mark of its own.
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
    mark->ended.store(true);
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
    if (mark)
        mark->ended.store(true);
    if (interp != main_interpreter())
        Py_RETURN_NONE;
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
    exit_begun.store(false);
    exit_stuck.store(false);
    main_generation.fetch_add(1);
    interpreter_mark();
}

// ===========================================================================
// Threads
// ===========================================================================
//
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

// ===========================================================================
// Directors
// ===========================================================================
//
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

void disable_everywhere(void const *callback);
bool park_destroy(void const *callback, void const *director, void (*remove)(void const *));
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

// ---- the guards ----------------------------------------------------------

ThreadBlock::ThreadBlock()
    : m_status(false), m_held(false), m_counted(false), m_kept(false), m_state(0), m_thread(nullptr),
      m_director(nullptr), m_self(nullptr) {
    if (!enter())
        throw InterpreterGone();
}

ThreadBlock::ThreadBlock(bool *entered)
    : m_status(false), m_held(false), m_counted(false), m_kept(false), m_state(0), m_thread(nullptr),
      m_director(nullptr), m_self(nullptr) {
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

void ThreadBlock::end() {
    if (!m_status)
        return;
    m_status = false;
    KeptState &k = *static_cast<KeptState *>(m_thread);
    if (m_self) {
        PyObject *self = m_self;
        m_self = nullptr;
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
namespace pelkar_callbacks {

// ===========================================================================
// A child of fork()
// ===========================================================================
//
// Only the forking thread goes on in the child. The library threads the
// module counted, the calls it waits for, the thread that carries out
// destructions and whatever those threads held are not there; so the child
// starts its bookkeeping afresh (forked_child, which runs before Python's
// own after-fork work and touches no Python object):
// - no library thread is inside Python, except the forking thread itself
//   when a callback forked: the child's exit waits for nobody;
// - the module's locks and waits are made afresh;
// - the objects that the module made before the fork are forgotten: the
//   child never destroys them, never disables their callbacks and never
//   waits for their calls; their directors are never called there (no
//   record admits them). Their memory stays as it was until the child
//   ends. The regions go with them: the record number that a borrowed
//   pointer object of the parent carries names no entry any more.
// The old containers are left as they are, never freed: a thread of the
// parent may have been changing them when it forked.

void forked_child() {
    KeptState &k = kept;
    library_threads_inside.store(k.library_thread && k.depth > 0 ? 1 : 0);

    new (&marks_mutex()) std::mutex();
    new (&calls_mutex()) std::mutex();
    new (&calls_done()) std::condition_variable();
    new (&director_records()) std::unordered_map<void const *, DirectorRecord>();
    new (&released_weak()) std::vector<PyObject *>();
    weak_released.store(false);
    new (&reaper()) Reaper();
    new (&places()) Places();
    new (&callback_records()) CallbackRecords();
    new (&camera_records()) Shards<CameraRecord>();

    new (&pelkar_frame::pin_mutex()) std::mutex();
    new (&pelkar_frame::pin_signal()) std::condition_variable();
    new (&pelkar_frame::owned_objects()) pelkar_frame::PointerMap<SwigPyObject *>();
    new (&pelkar_frame::the_regions) pelkar_frame::Regions();
    pelkar_frame::close_epoch++;
}

// Once per process, whichever interpreter imports the module first.
void watch_forks() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, forked_child); });
}

}  // namespace pelkar_callbacks
%}

%init %{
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
