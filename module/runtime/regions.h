#pragma once
// Borrowed proxies and the owners they belong to (regions), and the calls
// pinned on an owner's memory.
//
// Included into the wrapper's translation unit (frame/lifetime.i) after
// SWIG's runtime and owned.h: it uses SWIG's pointer objects (and the
// record mark that the post-processing adds to them).
//
// Who may touch what: the regions with their records, sources and pins,
// close_epoch and next_owner only threads holding the interpreter lock;
// pin_generation: pin_mutex; own_pins: its thread.
//
// What it waits for: owner_gone (the interpreter lock released, pin_mutex
// held only on its own condition) for the calls of other threads pinned in
// the owner's region; woken at every unpin; it gives up once the
// interpreter finalizes.
//
// What never happens: a borrowed pointer object left pointing at an owner
// that the module destroyed; an owner destroyed while a call of another
// thread is pinned in its region.
//
// Lock order: module/runtime/README.md.

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/interpreter_end.h"
#include "runtime/owned.h"
#include "runtime/pointer_map.h"

namespace pelkar_frame {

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
