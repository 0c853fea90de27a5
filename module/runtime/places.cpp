// Where callback objects are enabled: the places, the callback records and
// the camera records (places.h says what holds). Plain C++: built once into
// a static library that every module links, and the tests.

#include "runtime/places.h"

#include <memory>
#include <utility>

namespace pelkar_callbacks {

// ---- what the places ask of the module -------------------------------------

namespace {

std::atomic<bool (*)()> library_side_hook(nullptr);
std::atomic<void (*)(std::function<void()>)> reap_hook(nullptr);
std::atomic<void (*)(void const *, void const *, void (*)(void const *))> finish_destroy_hook(nullptr);
std::atomic<void (*)(void const *)> let_go_hook(nullptr);

bool on_library_side() { return library_side_hook.load(std::memory_order_relaxed)(); }

void reap(std::function<void()> job) { reap_hook.load(std::memory_order_relaxed)(std::move(job)); }

void finish_destroy(void const *callback, void const *director, void (*remove)(void const *)) {
    finish_destroy_hook.load(std::memory_order_relaxed)(callback, director, remove);
}

void let_go(void const *callback) {
    if (void (*hook)(void const *) = let_go_hook.load(std::memory_order_relaxed))
        hook(callback);
}

}  // namespace

// Set again when the module starts again (an embedding program that
// initializes Python once more) while the module's own thread may run a
// job: hence atomics.
void set_place_hooks(PlaceHooks const &hooks) {
    library_side_hook.store(hooks.on_library_side, std::memory_order_relaxed);
    reap_hook.store(hooks.reap, std::memory_order_relaxed);
    finish_destroy_hook.store(hooks.finish_destroy, std::memory_order_relaxed);
    let_go_hook.store(hooks.let_go, std::memory_order_relaxed);
}

// ---- places -----------------------------------------------------------------

Places &places() {
    static Places *p = new Places();  // never destroyed: callbacks may be destroyed at static destruction
    return *p;
}

std::atomic<unsigned long> &numbers() {
    static auto *n = new std::atomic<unsigned long>(1);
    return *n;
}

// The place of `key`, made if need be, held by the caller until release().
Place *place_acquire(PlaceKey const &key) {
    PlaceShard &ps = places().of(key);
    std::lock_guard<std::mutex> lock(ps.mutex);
    Place *&p = ps.map[key];
    if (!p) {
        try {
            p = new Place(key);
        } catch (...) {
            ps.map.erase(key);  // no null place left in the list
            throw;
        }
    }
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

CallbackRecords &callback_records() {
    static auto *r = new CallbackRecords();
    return *r;
}

namespace {

// The first entry of `r` for which `match` holds, or null.
template <class Match>
ReplacedAt *replaced_where(CallbackRecord &r, Match match) {
    if (r.replaced.place && match(r.replaced))
        return &r.replaced;
    if (r.more)
        for (ReplacedAt &e : r.more->replaced)
            if (match(e))
                return &e;
    return nullptr;
}

}  // namespace

ReplacedAt *CallbackRecord::numbered(unsigned long number) {
    return replaced_where(*this, [number](ReplacedAt const &e) { return e.number == number; });
}

ReplacedAt *CallbackRecord::replaced_at(Place const *p) {
    return replaced_where(*this, [p](ReplacedAt const &e) { return e.place == p; });
}

void CallbackRecord::add_replaced(Place *p, unsigned long number) {
    if (!replaced.place) {
        replaced = ReplacedAt{p, number};
        return;
    }
    more_parts().replaced.push_back(ReplacedAt{p, number});
}

bool CallbackRecord::take_replaced(unsigned long number) {
    if (replaced.place && replaced.number == number) {
        replaced.place = nullptr;
    } else {
        if (!more)
            return false;
        auto &rest = more->replaced;
        auto it = rest.begin();
        while (it != rest.end() && it->number != number)
            ++it;
        if (it == rest.end())
            return false;
        rest.erase(it);
    }
    tidy();
    return true;
}

CallbackRecord::More &CallbackRecord::more_parts() {
    if (!more)
        more = new More();
    return *more;
}

void CallbackRecord::tidy() {
    if (!more)
        return;
    if (!one && !more->places.empty()) {
        one = more->places.back();
        more->places.pop_back();
    }
    if (!replaced.place && !more->replaced.empty()) {
        replaced = more->replaced.back();
        more->replaced.pop_back();
    }
    if (more->places.empty() && more->replaced.empty()) {
        delete more;
        more = nullptr;
    }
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

// With the shard's mutex: forgets the record when it holds nothing, and
// tells the module (let_go).
void record_tidy(CallbackShard &shard, void const *callback, CallbackRecord &r) {
    if (r.empty()) {
        shard.map.erase(callback);
        let_go(callback);
    }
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
        for (Place *q : r.more->places)
            if (q == p)
                return;
    if (!r.one) {
        r.one = p;
    } else {
        try {
            r.more_parts().places.push_back(p);
        } catch (...) {
            r.tidy();
            throw;
        }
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
        auto &places = r->more->places;
        for (auto it = places.begin(); it != places.end(); ++it)
            if (*it == p) {
                places.erase(it);
                found = true;
                break;
            }
    }
    r->tidy();
    if (found)
        p->refs--;
    record_tidy(shard, callback, *r);
}

// With p->mutex held: whether the entry is live (its callback's record
// names it).
bool replaced_live(Place *p, Replaced const &e) {
    CallbackShard &shard = callback_records().of(e.callback);
    std::lock_guard<std::mutex> lock(shard.mutex);
    CallbackRecord *r = shard.map.find(e.callback);
    ReplacedAt *at = r ? r->replaced_at(p) : nullptr;
    return at && at->number == e.number;
}

// With p->mutex held: drops the stale entries of p's list once more than
// half of it (and more than 16 entries) went stale since this last ran. It
// then costs the length of the list: a replacement costs the same however
// many came before.
void compact_replaced(Place *p) {
    if (p->stale <= 16 || p->stale * 2 <= p->replaced.size())
        return;
    try {
        std::deque<Replaced> live;
        for (Replaced const &e : p->replaced)
            if (replaced_live(p, e))
                live.push_back(e);
        p->replaced.swap(live);
        p->stale = 0;
    } catch (...) {
        // Out of memory: the stale entries stay (they unpark nothing).
    }
}

// With p->mutex held: `callback` was replaced at p now. Its entry there
// (one per callback and place) takes a new number at the end of the list.
// Throws std::bad_alloc (nothing changed then).
void place_replaced(Place *p, void const *callback) {
    unsigned long number = numbers().fetch_add(1);
    p->replaced.push_back(Replaced{callback, number});
    {
        CallbackShard &shard = callback_records().of(callback);
        std::lock_guard<std::mutex> lock(shard.mutex);
        try {
            CallbackRecord &r = record_of(shard, callback);
            if (ReplacedAt *at = r.replaced_at(p)) {
                at->number = number;
                p->stale++;
            } else {
                try {
                    r.add_replaced(p, number);
                } catch (...) {
                    record_tidy(shard, callback, r);
                    throw;
                }
            }
        } catch (...) {
            p->replaced.pop_back();
            throw;
        }
    }
    compact_replaced(p);
}

// place_replaced, except that out of memory the callback is not kept as
// replaced: its destruction then waits for no call on its way.
void keep_replaced(Place *p, void const *callback) noexcept {
    try {
        place_replaced(p, callback);
    } catch (...) {
    }
}

// With to->mutex held: the live entries of `moved` (taken from another
// place's list, in the order of their numbers) become entries of `to`, as
// replaced there now. An entry that cannot be added stays parked to the
// end of the process (out of memory).
void move_replaced(Place *to, std::deque<Replaced> const &moved) {
    for (Replaced const &e : moved) {
        unsigned long number = numbers().fetch_add(1);
        CallbackShard &shard = callback_records().of(e.callback);
        std::lock_guard<std::mutex> lock(shard.mutex);
        CallbackRecord *r = shard.map.find(e.callback);
        ReplacedAt *from = r ? r->numbered(e.number) : nullptr;
        if (!from)
            continue;  // stale
        try {
            to->replaced.push_back(Replaced{e.callback, number});
        } catch (...) {
            continue;
        }
        if (ReplacedAt *at = r->replaced_at(to)) {
            at->number = number;
            to->stale++;
            r->take_replaced(e.number);
        } else {
            *from = ReplacedAt{to, number};
        }
    }
    compact_replaced(to);
}

// With p->mutex held, after a disable of p that began when the count of
// numbers stood at `seq` has returned: the callbacks replaced there before
// are called from there no more. Their entries are moved to `quiet` (all
// at once when all of them are, the common case), for unpark.
void place_quiet(Place *p, unsigned long seq, std::deque<Replaced> &quiet) {
    if (p->replaced.empty() || p->replaced.front().number >= seq)
        return;
    if (p->replaced.back().number < seq && quiet.empty()) {
        quiet.swap(p->replaced);
        p->stale = 0;
        return;
    }
    while (!p->replaced.empty() && p->replaced.front().number < seq) {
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
// destruction in *u, when no place may call its callback any more. A
// stale entry changes nothing.
bool record_quiet(Replaced const &e, Unparked *u) {
    CallbackShard &shard = callback_records().of(e.callback);
    std::lock_guard<std::mutex> lock(shard.mutex);
    CallbackRecord *r = shard.map.find(e.callback);
    if (!r || !r->take_replaced(e.number))
        return false;
    bool ready = !r->is_replaced() && r->remove;
    if (ready) {
        *u = Unparked{e.callback, nullptr, r->remove};
        r->remove = nullptr;
        auto director = shard.directors.find(e.callback);
        if (director != shard.directors.end()) {
            u->director = director->second;
            shard.directors.erase(director);
        }
    }
    record_tidy(shard, e.callback, *r);
    return ready;
}

// The records of the quiet entries learn it, and the parked destructions
// that no place may reach any more are carried out, by the module's own
// thread (the thread of a disable may be on the library side), in one job:
// a disable costs the same however many entries it makes quiet.
void unpark(std::deque<Replaced> &quiet) {
    if (quiet.empty())
        return;
    std::shared_ptr<std::deque<Replaced>> batch;
    try {
        batch = std::make_shared<std::deque<Replaced>>();
        batch->swap(quiet);
        reap([batch] {
            Unparked u;
            for (Replaced const &e : *batch)
                if (record_quiet(e, &u))
                    finish_destroy(u.callback, u.director, u.remove);
        });
    } catch (...) {
        // No thread to hand them to: the records learn it here, and the
        // parked objects stay to the end of the process.
        Unparked u;
        for (Replaced const &e : batch ? *batch : quiet)
            record_quiet(e, &u);
    }
}

// ---- cameras ---------------------------------------------------------------

Shards<CameraRecord> &camera_records() {
    static auto *r = new Shards<CameraRecord>();
    return *r;
}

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

CameraUse::CameraUse(void const *camera, bool quiet) : m_camera(camera), m_counted(false), m_reach(reach_unknown) {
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
    m_connects = found->second.connects;
    found->second.uses++;
    m_counted = true;
}

CameraUse::~CameraUse() {
    if (!m_counted)
        return;
    auto &shard = camera_records().of(m_camera);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto found = shard.map.find(m_camera);
    if (found != shard.map.end() && --found->second.uses == 0)
        shard.changed.notify_all();
}

void CameraUse::learned(std::string const &device) {
    m_reach = reach_device;
    m_device = device;
    if (!m_counted)
        return;
    auto &shard = camera_records().of(m_camera);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto found = shard.map.find(m_camera);
    if (found != shard.map.end() && found->second.reach != reach_none) {
        try {
            found->second.device = device;
            found->second.reach = reach_device;
        } catch (...) {
        }
    }
}

CameraChange::CameraChange(void const *camera) : m_camera(camera), m_counted(false) {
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

void CameraChange::end(bool changed, Reach reach, std::string const &device) {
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
        r.connects++;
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

PlaceChange::PlaceChange(std::string const &device, int kind, std::string const &name, void const *incoming)
    : m_place(place_acquire(PlaceKey{device, kind, name})), m_incoming(incoming), m_start(0), m_number(0) {
    Place *p = m_place;
    try {
        std::unique_lock<std::mutex> lock(p->mutex);
        place_turn(p, lock);
        if (incoming) {
            record_hold(incoming, p);
            p->enabling = true;
            p->incoming = incoming;
            m_number = numbers().fetch_add(1);
        } else {
            p->disabling++;
            m_number = numbers().load();
        }
        m_start = p->enables;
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

void PlaceChange::enabled(void const *callback, void *owner, SlotDisable disable, unsigned long connects) {
    Place *p = m_place;
    std::lock_guard<std::mutex> lock(p->mutex);
    void const *before = p->callback;
    if (before && before != callback)
        keep_replaced(p, before);
    p->callback = callback;
    p->owner = owner;
    p->owner_connects = connects;
    p->disable = disable;
    p->number = m_number;
    p->enables++;
    record_update(before, p);
}

void PlaceChange::disabled() {
    Place *p = m_place;
    std::deque<Replaced> ready;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        if (p->enables == m_start) {
            // No enable ended while this disable ran.
            void const *before = p->callback;
            p->callback = nullptr;
            p->owner = nullptr;
            record_update(before, p);
        }
        place_quiet(p, m_number, ready);
    }
    unpark(ready);
}

OwnDisable::~OwnDisable() {
    if (m_moved)
        place_release(m_moved);
}

bool OwnDisable::begin(void *owner) {
    Place *p = m_at;
    std::unique_lock<std::mutex> lock(p->mutex);
    place_turn(p, lock);
    if (p->callback != m_callback || (owner && p->owner != owner))
        return false;
    m_through = p->owner;
    m_connects = p->owner_connects;
    m_disable = p->disable;
    m_number = p->number;
    m_start = p->enables;
    m_count = numbers().load();
    own_disable_begin(m_through);
    p->disabling++;
    m_at_turn = true;
    return true;
}

bool OwnDisable::admitted(CameraUse &use, std::string (*question)(void const *camera)) {
    if (use.reach() == reach_none)
        return false;
    bool seen = use.reach() == reach_device;
    if (seen && use.connects() != m_connects && use.device() != device())
        return false;  // connected to another camera since the enable
    // Asked even when the device the module knows is the place's: the
    // camera may have been renamed since, and the library may then hold a
    // callback enabled later through an object connected by the new
    // identifier, which only the move to that place can tell.
    try {
        use.learned(question(use.camera()));
    } catch (...) {
        return false;
    }
    return admit(use.device(), seen);
}

bool OwnDisable::admit(std::string const &now, bool seen) {
    if (now == m_at->key.device)
        return true;
    if (!seen || now.empty())
        return false;  // connected elsewhere, or not known to be renamed: not disabled
    return move_to(now);
}

bool OwnDisable::move_to(std::string const &device) {
    Place *x = m_at;
    m_moved = place_acquire(PlaceKey{device, x->key.kind, x->key.name});
    Place *y = m_moved;
    std::deque<Replaced> moved;
    {
        std::lock_guard<std::mutex> lock(x->mutex);
        if (x->enables == m_start) {
            x->callback = nullptr;
            x->owner = nullptr;
            m_at_left = true;
        }
        moved.swap(x->replaced);
        x->stale = 0;
        x->disabling--;
        m_at_turn = false;
        x->turn.notify_all();
    }
    std::unique_lock<std::mutex> lock(y->mutex);
    place_turn(y, lock);
    move_replaced(y, moved);
    if (y->callback == m_callback)
        return false;  // enabled at Y too: held there
    if (y->callback && y->number > m_number) {
        keep_replaced(y, m_callback);
        return false;
    }
    if (y->callback) {
        void const *older = y->callback;
        keep_replaced(y, older);
        y->callback = nullptr;
        y->owner = nullptr;
        record_update(older, y);
    }
    m_moved_count = numbers().load();
    y->disabling++;
    m_moved_turn = true;
    return true;
}

// With p->mutex held: a disable's turn at p ends. When the library's
// disable was made, the callbacks replaced there before the count of
// numbers stood at `count` are quiet (into `ready`).
void turn_ended(Place *p, bool made, unsigned long count, std::deque<Replaced> &ready) {
    if (made)
        place_quiet(p, count, ready);
    p->disabling--;
    p->turn.notify_all();
}

void OwnDisable::finish(bool made) {
    std::deque<Replaced> ready;
    if (m_at_turn) {
        Place *p = m_at;
        std::lock_guard<std::mutex> lock(p->mutex);
        if (p->enables == m_start) {
            p->callback = nullptr;
            p->owner = nullptr;
            record_update(m_callback, p);
        }
        turn_ended(p, made, m_count, ready);
        m_at_turn = false;
    }
    if (m_moved_turn) {
        Place *p = m_moved;
        std::lock_guard<std::mutex> lock(p->mutex);
        turn_ended(p, made, m_moved_count, ready);
        m_moved_turn = false;
    }
    if (m_at_left) {
        Place *p = m_at;
        std::lock_guard<std::mutex> lock(p->mutex);
        record_update(m_callback, p);
        m_at_left = false;
    }
    unpark(ready);
}

// Disables p, held by the caller, through the object noted there, if its
// note still names `callback` (and `owner`, when given); see OwnDisable.
// The note goes with the disable, whether the library could make it or not
// (the object noted is not connected to the device any more, say: the
// callback class's destructor then takes the object out).
void disable_noted(Place *p, void const *callback, void *owner) {
    OwnDisable step(p, callback);
    if (!step.begin(owner))
        return;
    bool made = false;
    try {
        made = step.disable()(step.through(), step);
    } catch (...) {
    }
    step.finish(made);
    if (void (*destroy)(void *) = own_disable_end(step.through()))
        destroy(step.through());
}

void camera_gone(void *owner, void (*destroy)(void *)) {
    if (!owner)
        return;
    std::vector<std::pair<Place *, void const *>> found;
    try {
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
    } catch (...) {
        // Out of memory: nothing disabled, the holds taken given back, and
        // the camera object not destroyed (the caller raises).
        for (auto const &place : found)
            place_release(place.first);
        throw;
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
                found.insert(found.end(), r->more->places.begin(), r->more->places.end());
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

bool park_destroy(void const *callback, void const *director, void (*remove)(void const *)) {
    CallbackShard &shard = callback_records().of(callback);
    std::lock_guard<std::mutex> lock(shard.mutex);
    CallbackRecord *r = shard.map.find(callback);
    if (!r)
        return false;
    if (!r->is_replaced()) {
        record_tidy(shard, callback, *r);
        return false;
    }
    if (director)
        shard.directors[callback] = director;
    r->remove = remove;
    return true;
}

}  // namespace pelkar_callbacks
