// The module's callback places, callback records and camera records
// (module/runtime/places.h), driven directly against a fake library that
// keeps one callback per place and whose disable a test can hold. The
// module's hooks are fakes too: the side a thread is on is the test's to
// say, and the jobs for the module's own thread wait in a queue until the
// test runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/places.h"

namespace pc = pelkar_callbacks;

// ---- allocations on the counting thread ------------------------------------

namespace {
thread_local bool counting = false;
thread_local size_t allocations = 0;
thread_local size_t allocated = 0;
thread_local size_t failing = 0;  // the next allocation of this size fails
}  // namespace

void *operator new(std::size_t size) {
    if (failing && size == failing) {
        failing = 0;
        throw std::bad_alloc();
    }
    if (counting) {
        allocations++;
        allocated += size;
    }
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr auto kLong = std::chrono::seconds(60);

// ---- the fake library and the module's hooks --------------------------------

// A camera object, as the places see it: an address the callbacks are
// enabled through. Only one made a camera (see connect) has a camera record
// and is connected to a camera of the library; the others are taken to
// reach whatever place they are noted at.
struct Owner {
    std::string name;
    bool camera = false;
};

// Waits inside the fake library until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;

    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    }
    bool wait_entered() {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, kLong, [&] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        cv.notify_all();
    }
};

// One callback per camera and kind (image and event callbacks), as the
// library keeps it, and every disable that reached it. A camera is named
// by its first identifier; one renamed is reached by its new identifier
// too, and a camera object connected to it answers the new one.
struct Library {
    std::mutex mutex;
    std::map<std::string, void const *> held;  // by slot()
    std::vector<std::string> disables;  // "<slot> via <owner>"
    std::string gate_device;  // a disable of this device waits at `gate`
    Gate *gate = nullptr;
    bool gate_first = false;  // before it takes the callback out (else after)
    std::map<std::string, std::string> renamed;  // a new identifier -> the camera
    std::map<std::string, std::string> ids;  // a renamed camera -> its identifier now
    std::map<void const *, std::string> connected;  // a camera object -> its camera
    std::vector<std::string> asked;  // the camera objects asked where they reach
    bool questions_fail = false;
    bool check_unlocked = false;  // whether a question checks that no mutex of the places is held
    size_t asked_locked = 0;  // questions asked with one held
};

Library &library() {
    static Library *l = new Library();
    return *l;
}

// With the library's mutex: the camera of an identifier, and the slot of
// one of its callbacks.
std::string camera_of(std::string const &id) {
    auto found = library().renamed.find(id);
    return found == library().renamed.end() ? id : found->second;
}
std::string slot(std::string const &camera, int kind) { return kind == pc::slot_event ? camera + " event" : camera; }

// Whether another thread can take every mutex of the places now: the
// shards of the place list, the places, the shards of the callback and
// camera records. Only where no other thread uses the places.
bool places_unlocked() {
    auto all_free = [] {
        auto free = [](std::mutex &m) {
            std::unique_lock<std::mutex> lock(m, std::try_to_lock);
            return lock.owns_lock();
        };
        for (pc::PlaceShard &ps : pc::places().shards) {
            std::unique_lock<std::mutex> lock(ps.mutex, std::try_to_lock);
            if (!lock.owns_lock())
                return false;
            for (auto const &entry : ps.map)
                if (!free(entry.second->mutex))
                    return false;
        }
        for (pc::CallbackShard &shard : pc::callback_records().shards)
            if (!free(shard.mutex))
                return false;
        for (auto &shard : pc::camera_records().shards)
            if (!free(shard.mutex))
                return false;
        return true;
    };
    return std::async(std::launch::async, all_free).get();
}

// The question where a camera object reaches now.
std::string ask_library(void const *camera) {
    Library &lib = library();
    bool check;
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        check = lib.check_unlocked;
    }
    bool const unlocked = !check || places_unlocked();
    std::lock_guard<std::mutex> lock(lib.mutex);
    lib.asked.push_back(static_cast<Owner const *>(camera)->name);
    if (!unlocked)
        lib.asked_locked++;
    auto found = lib.connected.find(camera);
    if (lib.questions_fail || found == lib.connected.end())
        throw std::runtime_error("not connected");
    auto now = lib.ids.find(found->second);
    return now == lib.ids.end() ? found->second : now->second;
}

// The library call of a disable of the module's own (a SlotDisable),
// through a camera object as the module's disable functions make it.
bool disable_through(void *owner, pc::OwnDisable &step, int kind) {
    Library &lib = library();
    Owner *o = static_cast<Owner *>(owner);
    if (o->camera) {
        pc::CameraUse use(o, true);
        if (!step.admitted(use, ask_library))
            return false;
    }
    Gate *gate = nullptr;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        if (step.device() == lib.gate_device) {
            gate = lib.gate;
            first = lib.gate_first;
        }
    }
    if (gate && first)
        gate->pass();
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        std::string camera = o->camera ? lib.connected.at(o) : camera_of(step.device());
        lib.disables.push_back(slot(camera, kind) + " via " + o->name);
        lib.held.erase(slot(camera, kind));
    }
    if (gate && !first)
        gate->pass();
    return true;
}
bool library_disable(void *owner, pc::OwnDisable &step) { return disable_through(owner, step, pc::slot_image); }
bool library_disable_event(void *owner, pc::OwnDisable &step) { return disable_through(owner, step, pc::slot_event); }

// Says once that a thread reached the point where it is told which side it
// is on (a change of a place asks just before it waits for its turn there).
struct Signal {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;

    void notify() {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        cv.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, kLong, [&] { return done; });
    }
};

thread_local bool library_side = false;
thread_local Signal *asked_side = nullptr;
thread_local int asked_side_after = 0;  // the asks to let pass before the signal

bool fake_library_side() {
    if (Signal *s = asked_side) {
        if (asked_side_after > 0) {
            asked_side_after--;
        } else {
            asked_side = nullptr;
            s->notify();
        }
    }
    return library_side;
}

struct Reaped {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    size_t handed = 0;
    std::vector<void const *> removed;  // callbacks whose destruction ended
};

Reaped &reaped() {
    static Reaped *r = new Reaped();
    return *r;
}

void fake_reap(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(reaped().mutex);
    reaped().jobs.push_back(std::move(job));
    reaped().handed++;
}

void fake_finish_destroy(void const *callback, void const *, void (*remove)(void const *)) { remove(callback); }

// The callbacks that the places let go of, in order, and those of them
// that the fake library still held at that moment.
struct LetGo {
    std::mutex mutex;
    std::vector<void const *> events;
    std::vector<void const *> while_held;
};

LetGo &let_go() {
    static LetGo *l = new LetGo();
    return *l;
}

void fake_let_go(void const *callback) {
    bool held_now = false;
    {
        std::lock_guard<std::mutex> lock(library().mutex);
        for (auto const &slot_held : library().held)
            held_now = held_now || slot_held.second == callback;
    }
    std::lock_guard<std::mutex> lock(let_go().mutex);
    let_go().events.push_back(callback);
    if (held_now)
        let_go().while_held.push_back(callback);
}

void remove_callback(void const *callback) {
    std::lock_guard<std::mutex> lock(reaped().mutex);
    reaped().removed.push_back(callback);
}

// How many jobs were handed to the module's own thread so far.
size_t handed() {
    std::lock_guard<std::mutex> lock(reaped().mutex);
    return reaped().handed;
}

// Runs the jobs handed to the module's own thread, as that thread would.
void run_reaped() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(reaped().mutex);
            if (reaped().jobs.empty())
                return;
            job = std::move(reaped().jobs.front());
            reaped().jobs.pop_front();
        }
        job();
    }
}

class Places : public ::testing::Test {
protected:
    void SetUp() override {
        pc::set_place_hooks(pc::PlaceHooks{fake_library_side, fake_reap, fake_finish_destroy, fake_let_go});
        std::lock_guard<std::mutex> lock(library().mutex);
        library().disables.clear();
        library().asked.clear();
        library().questions_fail = false;
        library().check_unlocked = false;
        library().asked_locked = 0;
    }
};

// ---- what the module's wrappers do around the library's calls ---------------

void enable(std::string const &device, void const *callback, Owner *owner) {
    pc::PlaceChange change(device, pc::slot_image, std::string(), callback);
    {
        std::lock_guard<std::mutex> lock(library().mutex);
        library().held[device] = callback;
    }
    change.enabled(callback, owner, library_disable);
}

void disable(std::string const &device, Gate *inside = nullptr) {
    pc::PlaceChange change(device, pc::slot_image, std::string(), nullptr);
    {
        std::lock_guard<std::mutex> lock(library().mutex);
        library().held.erase(device);
    }
    if (inside)
        inside->pass();
    change.disabled();
}

// The part of a callback object's destruction that the places see.
void drop(void const *callback) {
    pc::disable_everywhere(callback);
    if (!pc::park_destroy(callback, nullptr, remove_callback))
        remove_callback(callback);
}

// ---- camera objects, as the module's camera wrappers use them ------------

std::string event_name(int kind) { return kind == pc::slot_event ? "FrameStart" : ""; }

// A camera object that no other test uses (its record lives to the end).
Owner *new_owner(std::string const &name) {
    static auto *owners = new std::deque<Owner>();
    owners->push_back(Owner{name});
    return &owners->back();
}

// Connects `o` (made a camera the first time) to the camera of identifier
// `id`; the module learns the identifier given.
void connect(Owner *o, std::string const &id) {
    if (!o->camera) {
        o->camera = true;
        pc::camera_made(o, nullptr);
    }
    pc::CameraChange change(o);
    {
        std::lock_guard<std::mutex> lock(library().mutex);
        library().connected[o] = camera_of(id);
    }
    change.connected(id);
}

// Disconnects `o`, a camera object connected before.
void disconnect(Owner *o) {
    pc::CameraChange change(o);
    {
        std::lock_guard<std::mutex> lock(library().mutex);
        library().connected.erase(o);
    }
    change.disconnected();
}

bool is_connected(Owner *o) {
    std::lock_guard<std::mutex> lock(library().mutex);
    return library().connected.count(o) > 0;
}

// The camera of identifier `id` is known by `now` from here on.
void rename(std::string const &id, std::string const &now) {
    std::lock_guard<std::mutex> lock(library().mutex);
    std::string const camera = camera_of(id);
    library().ids[camera] = now;
    library().renamed[now] = camera;
}

void enable_through(Owner *o, int kind, void const *callback) {
    pc::CameraUse use(o);
    pc::PlaceChange change(use.device(), kind, event_name(kind), callback);
    {
        std::lock_guard<std::mutex> lock(library().mutex);
        library().held[slot(library().connected.at(o), kind)] = callback;
    }
    change.enabled(callback, o, kind == pc::slot_event ? library_disable_event : library_disable, use.connects());
}

void disable_through_program(Owner *o, int kind) {
    pc::CameraUse use(o);
    pc::PlaceChange change(use.device(), kind, event_name(kind), nullptr);
    {
        std::lock_guard<std::mutex> lock(library().mutex);
        library().held.erase(slot(library().connected.at(o), kind));
    }
    change.disabled();
}

// What the place of `device` notes, or null.
void const *noted(std::string const &device) {
    pc::PlaceKey key{device, pc::slot_image, std::string()};
    pc::PlaceShard &shard = pc::places().of(key);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto found = shard.map.find(key);
    if (found == shard.map.end())
        return nullptr;
    std::lock_guard<std::mutex> place_lock(found->second->mutex);
    return found->second->callback;
}

// Whether the place list has the place of `device`, and how many hold it.
bool listed(std::string const &device, long *refs = nullptr) {
    pc::PlaceKey key{device, pc::slot_image, std::string()};
    pc::PlaceShard &shard = pc::places().of(key);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto found = shard.map.find(key);
    if (found == shard.map.end())
        return false;
    if (refs)
        *refs = found->second ? found->second->refs.load() : -1;
    return true;
}

// How many entries the replaced list of the place of `device` has.
size_t replaced_entries(std::string const &device) {
    pc::PlaceKey key{device, pc::slot_image, std::string()};
    pc::PlaceShard &shard = pc::places().of(key);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto found = shard.map.find(key);
    if (found == shard.map.end())
        return 0;
    std::lock_guard<std::mutex> place_lock(found->second->mutex);
    return found->second->replaced.size();
}

// The record of `callback`: 0 when it has none, 1 when it keeps all in
// itself, 2 when it needs its `more` part.
int record_parts(void const *callback) {
    pc::CallbackShard &shard = pc::callback_records().of(callback);
    std::lock_guard<std::mutex> lock(shard.mutex);
    pc::CallbackRecord *r = shard.map.find(callback);
    return r ? (r->more ? 2 : 1) : 0;
}

void const *held(std::string const &device) {
    std::lock_guard<std::mutex> lock(library().mutex);
    auto found = library().held.find(device);
    return found == library().held.end() ? nullptr : found->second;
}

// The camera objects asked where they reach, sorted.
std::vector<std::string> asked() {
    std::lock_guard<std::mutex> lock(library().mutex);
    std::vector<std::string> names = library().asked;
    std::sort(names.begin(), names.end());
    return names;
}

size_t asked_locked() {
    std::lock_guard<std::mutex> lock(library().mutex);
    return library().asked_locked;
}

std::vector<std::string> disables() {
    std::lock_guard<std::mutex> lock(library().mutex);
    return library().disables;
}

// How many destructions of `callbacks` ended.
size_t removed_count(std::vector<void const *> const &callbacks) {
    std::set<void const *> const wanted(callbacks.begin(), callbacks.end());
    std::lock_guard<std::mutex> lock(reaped().mutex);
    size_t n = 0;
    for (void const *c : reaped().removed)
        n += wanted.count(c);
    return n;
}

// `count` callback addresses that no other test uses, 16 bytes apart (the
// places never read a callback; the memory lives to the end of the tests).
std::vector<void const *> callbacks(size_t count) {
    static auto *arenas = new std::vector<std::vector<char> *>();
    auto *arena = new std::vector<char>(count * 16);
    arenas->push_back(arena);
    std::vector<void const *> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(arena->data() + i * 16);
    return out;
}

// ---- a replacement costs the same however many came before ---------------

// What the replacements of a window allocated.
struct Window {
    size_t replacements = 0;
    size_t allocations = 0;
    size_t bytes = 0;
    double allocations_each() const { return (double)allocations / (double)replacements; }
    double bytes_each() const { return (double)bytes / (double)replacements; }
};

TEST_F(Places, AReplacementCostsTheSameHoweverManyCameBefore) {
    // One place, 65,536 replacements, each by a fresh callback (dropped
    // after it was replaced, as a callback that replaces itself does, or
    // kept). What the replacements allocate, in count and in bytes, is
    // compared between two windows of the same shape: the second half of
    // the first 8,192 and the second half of all 65,536. A replacement
    // whose work grew with the replacements before it (a copy, a search,
    // a new index of what was replaced) allocates eight times as much per
    // replacement in the later window; amortized growth of the records
    // (which double at staggered shares of use) is the same in both.
    struct Row {
        char const *what;
        bool drop_replaced;
    };
    for (Row const &row : {Row{"replaced callbacks kept", false}, Row{"replaced callbacks dropped", true}}) {
        SCOPED_TRACE(row.what);
        std::string const device = std::string("replaced ") + (row.drop_replaced ? "dropped" : "kept");
        constexpr size_t total = 1 << 16;
        std::vector<void const *> cbs = callbacks(total + 1);
        Owner cam{"cam"};
        enable(device, cbs[0], &cam);
        Window early, late;
        for (size_t i = 1; i <= total; ++i) {
            Window *window = (i > total / 16 && i <= total / 8) ? &early : (i > total / 2 ? &late : nullptr);
            allocations = allocated = 0;
            counting = window != nullptr;
            enable(device, cbs[i], &cam);
            if (row.drop_replaced)
                drop(cbs[i - 1]);
            counting = false;
            if (window) {
                window->replacements++;
                window->allocations += allocations;
                window->bytes += allocated;
            }
        }
        EXPECT_EQ(held(device), cbs[total]);
        EXPECT_EQ(noted(device), cbs[total]);
        EXPECT_TRUE(disables().empty());
        EXPECT_LE(late.allocations_each(), early.allocations_each() * 1.25 + 0.01)
            << "early " << early.allocations << " allocations, late " << late.allocations;
        EXPECT_LE(late.bytes_each(), early.bytes_each() * 1.25 + 16)
            << "early " << early.bytes << " bytes, late " << late.bytes;

        // The disable that makes them quiet hands the module's thread one
        // job, whatever their number; the dropped ones are destroyed there.
        size_t const jobs = handed();
        disable(device);
        EXPECT_EQ(handed(), jobs + 1);
        run_reaped();
        std::vector<void const *> dropped(cbs.begin(), cbs.end() - 1);
        EXPECT_EQ(removed_count(dropped), row.drop_replaced ? total : 0u);
        EXPECT_EQ(noted(device), nullptr);
    }
}

TEST_F(Places, CallbacksEnabledByTurnsKeepWhatIsBoundedByTheCallbacks) {
    // A few live callbacks enabled by turns at one place, never disabled
    // (after X, enabled once first and replaced, when given): the place's
    // replaced list stays within twice the callbacks replaced there plus
    // 16 (one live entry per callback, the stale ones dropped once they are
    // more than half), and each record keeps its one entry in itself. A
    // replaced one dropped then goes without a disable, and after a
    // disable of the place every dropped one is destroyed.
    struct Row {
        char const *what;
        size_t turns;  // callbacks enabled by turns
        bool first;  // X enabled before them
    };
    Row const rows[] = {
        {"two callbacks", 2, false},
        {"two callbacks after X", 2, true},
        {"five callbacks", 5, false},
    };
    constexpr size_t enables = 40000;
    int round = 0;
    for (Row const &row : rows) {
        SCOPED_TRACE(row.what);
        std::string const device = "turns " + std::to_string(++round);
        std::vector<void const *> cbs = callbacks(row.turns + 1);
        void const *x = cbs[row.turns];
        Owner cam{"cam"};
        if (row.first)
            enable(device, x, &cam);
        size_t const replaced_there = row.turns + (row.first ? 1 : 0);
        size_t longest = 0;
        for (size_t i = 0; i < enables; ++i) {
            enable(device, cbs[i % row.turns], &cam);
            longest = std::max(longest, replaced_entries(device));
        }
        EXPECT_LE(longest, 2 * replaced_there + 16);
        EXPECT_GE(longest, replaced_there - 1);
        for (void const *c : cbs)
            EXPECT_EQ(record_parts(c), row.first || c != x ? 1 : 0);
        void const *last = cbs[(enables - 1) % row.turns];
        EXPECT_EQ(held(device), last);

        // The callbacks replaced go without a disable; the one held stays.
        std::vector<void const *> dropped;
        for (void const *c : cbs)
            if (c != last && (row.first || c != x)) {
                drop(c);
                dropped.push_back(c);
            }
        EXPECT_TRUE(disables().empty());
        EXPECT_EQ(held(device), last);
        EXPECT_EQ(noted(device), last);
        run_reaped();
        EXPECT_EQ(removed_count(dropped), 0u);
        disable(device);
        run_reaped();
        EXPECT_EQ(removed_count(dropped), dropped.size());
        EXPECT_EQ(replaced_entries(device), 0u);
        for (void const *c : dropped)
            EXPECT_EQ(record_parts(c), 0);
    }
}

// ---- a disable of the module's own reaches only the callback held --------

TEST_F(Places, ADisableOfTheModulesOwnReachesOnlyTheCallbackHeldAtItsPlace) {
    // Steps on places P0..P2 with callbacks A..C through camera objects
    // O0..O2; then what reached the library's disable and what the library
    // holds (and the places note) at each place.
    enum Op { Enable, Disable, Drop, CameraGone };
    struct Step {
        Op op;
        int place;  // Enable, Disable
        int callback;  // Enable, Drop
        int owner;  // Enable, CameraGone
    };
    struct Case {
        char const *what;
        std::vector<Step> steps;
        std::set<std::string> disabled;  // "P<n> via O<n>"
        std::map<int, int> held;  // place -> callback afterwards
    };
    std::vector<Case> const cases = {
        {"the callback held at its place", {{Enable, 0, 0, 0}, {Drop, 0, 0, 0}}, {"P0 via O0"}, {}},
        {"a callback replaced at its place",
         {{Enable, 0, 0, 0}, {Enable, 0, 1, 1}, {Drop, 0, 0, 0}},
         {},
         {{0, 1}}},
        {"replaced at one place, held at another",
         {{Enable, 0, 0, 0}, {Enable, 1, 0, 0}, {Enable, 0, 1, 0}, {Drop, 0, 0, 0}},
         {"P1 via O0"},
         {{0, 1}}},
        {"the replacement dropped, then the callback it replaced",
         {{Enable, 0, 0, 0}, {Enable, 0, 1, 1}, {Drop, 0, 1, 0}, {Drop, 0, 0, 0}},
         {"P0 via O1"},
         {}},
        {"enabled again after its replacement, the replacement dropped",
         {{Enable, 0, 0, 0}, {Enable, 0, 1, 0}, {Enable, 0, 0, 0}, {Drop, 0, 1, 0}},
         {},
         {{0, 0}}},
        {"disabled by the program first", {{Enable, 0, 0, 0}, {Disable, 0, 0, 0}, {Drop, 0, 0, 0}}, {}, {}},
        {"a camera object gone, its callback replaced through another",
         {{Enable, 0, 0, 0}, {Enable, 0, 1, 1}, {CameraGone, 0, 0, 0}},
         {},
         {{0, 1}}},
        {"a camera object gone, the callback enabled again through another",
         {{Enable, 0, 0, 0}, {Enable, 0, 0, 1}, {CameraGone, 0, 0, 0}, {Drop, 0, 0, 0}},
         {"P0 via O1"},
         {}},
        {"a camera object gone, with its callbacks held at two places",
         {{Enable, 0, 0, 0}, {Enable, 1, 1, 0}, {Enable, 2, 2, 1}, {CameraGone, 0, 0, 0}},
         {"P0 via O0", "P1 via O0"},
         {{2, 2}}},
    };
    int round = 0;
    for (Case const &c : cases) {
        SCOPED_TRACE(c.what);
        round++;
        std::vector<std::string> places;
        for (int i = 0; i < 3; ++i)
            places.push_back("case " + std::to_string(round) + " P" + std::to_string(i));
        std::vector<void const *> cbs = callbacks(3);
        std::vector<Owner> owners = {{"O0"}, {"O1"}, {"O2"}};
        std::set<int> dropped;
        size_t const before = disables().size();
        for (Step const &s : c.steps) {
            switch (s.op) {
            case Enable:
                enable(places[s.place], cbs[s.callback], &owners[s.owner]);
                break;
            case Disable:
                disable(places[s.place]);
                break;
            case Drop:
                drop(cbs[s.callback]);
                dropped.insert(s.callback);
                break;
            case CameraGone:
                pc::camera_gone(&owners[s.owner], [](void *) {});
                break;
            }
        }
        std::set<std::string> seen;
        std::vector<std::string> all = disables();
        for (size_t i = before; i < all.size(); ++i) {
            std::string d = all[i];
            seen.insert(d.substr(d.rfind(" P") + 1));
        }
        EXPECT_EQ(seen, c.disabled);
        for (int i = 0; i < 3; ++i) {
            auto want = c.held.find(i);
            void const *expected = want == c.held.end() ? nullptr : cbs[want->second];
            EXPECT_EQ(held(places[i]), expected) << "the library at P" << i;
            EXPECT_EQ(noted(places[i]), expected) << "the note at P" << i;
        }
        // Every dropped callback is destroyed once its places were disabled.
        for (std::string const &p : places)
            disable(p);
        run_reaped();
        for (int d : dropped)
            EXPECT_EQ(removed_count({cbs[d]}), 1u) << "callback " << d;
    }
}

TEST_F(Places, ADisableOfTheModulesOwnWaitsForAnEnableUnderWayThenReachesOnlyWhatIsHeld) {
    // An enable under way at P (held inside the library) when a disable of
    // the module's own arrives there: the disable waits for its turn (it is
    // off the library side), then disables only when the place still holds
    // the callback (and object) that the disable is for.
    enum Own { DropCallback, CameraEnd };
    struct Row {
        char const *what;
        Own own;  // drop A, or the end of O0
        int initial, initial_owner;  // what P holds first: callback (0 A, 1 B, 2 C) through O<n>
        int incoming, through;  // the enable under way
        bool enable_fails;
        char const *disabled;  // "" or "via O<n>"
        int held;  // afterwards: -1 nothing, else the callback
    };
    Row const rows[] = {
        {"A dropped while its enable over B fails", DropCallback, 1, 1, 0, 0, true, "", 1},
        {"A dropped while its enable over B succeeds", DropCallback, 1, 1, 0, 0, false, "via O0", -1},
        {"O0 ends while C replaces its A through O1", CameraEnd, 0, 0, 2, 1, false, "", 2},
        {"O0 ends while an enable of C over its A fails", CameraEnd, 0, 0, 2, 1, true, "via O0", -1},
        {"O0 ends while its A is enabled again through O1", CameraEnd, 0, 0, 0, 1, false, "", 0},
    };
    int round = 0;
    for (Row const &row : rows) {
        SCOPED_TRACE(row.what);
        round++;
        std::string const place = "under way " + std::to_string(round);
        std::vector<void const *> cbs = callbacks(3);
        Owner owners[] = {{"O0"}, {"O1"}};
        enable(place, cbs[row.initial], &owners[row.initial_owner]);
        Gate gate;
        std::thread enabling([&] {
            void const *incoming = cbs[row.incoming];
            pc::PlaceChange change(place, pc::slot_image, std::string(), incoming);
            gate.pass();
            if (row.enable_fails)
                return;  // the library threw: nothing noted
            {
                std::lock_guard<std::mutex> lock(library().mutex);
                library().held[place] = incoming;
            }
            change.enabled(incoming, &owners[row.through], library_disable);
        });
        ASSERT_TRUE(gate.wait_entered());
        size_t const before = disables().size();
        Signal waiting;
        std::thread own([&] {
            asked_side = &waiting;
            if (row.own == DropCallback)
                drop(cbs[0]);
            else
                pc::camera_gone(&owners[0], [](void *) {});
            asked_side = nullptr;
        });
        EXPECT_TRUE(waiting.wait()) << "the disable of the module's own never came to the place";
        gate.release();
        enabling.join();
        own.join();
        std::vector<std::string> all = disables();
        std::string const expected = *row.disabled ? place + " " + row.disabled : std::string();
        std::vector<std::string> seen(all.begin() + (std::ptrdiff_t)before, all.end());
        EXPECT_EQ(seen, expected.empty() ? std::vector<std::string>() : std::vector<std::string>{expected});
        void const *want = row.held < 0 ? nullptr : cbs[row.held];
        EXPECT_EQ(held(place), want);
        EXPECT_EQ(noted(place), want);
        disable(place);
        run_reaped();
    }
}

TEST_F(Places, ADisableOfTheModulesOwnFollowsACameraWhoseIdentifierChanged) {
    // Camera X is renamed Y in the library ("rename"): objects connected
    // before reach its places under X, objects connected after under Y,
    // and the library keeps one callback per kind for both. Z is another
    // camera. Steps: "O1>X" connects O1 to the camera of X (again, when it
    // was connected before), "O1>-" disconnects it, "A1" enables A through
    // O1 for each kind of the row ("B2i", "C3e": the image or event kind
    // only), "-A" drops A (each kind), "-O1" ends camera object O1, "fail":
    // the library's answer to where an object reaches fails from then on.
    // Then: the disables that reached the library ("<camera>[ event] via
    // <object>"), what it holds at camera X, the camera objects asked where
    // they reach (each disable of the module's own asks the object noted
    // once, with no mutex of the places held, unless the module knows that
    // the object reaches nothing or another camera now), and the dropped
    // callbacks kept (as replaced) until the next disable at the camera,
    // after which every dropped one is destroyed once.
    struct Row {
        char const *steps;
        bool events;  // image and event callbacks, not image ones only
        std::set<std::string> disabled;
        char image, event;  // held at X afterwards: the callback, or '-'
        char const *asked;  // the objects asked, one word a question
        char const *kept;  // dropped callbacks kept until the next disable ("Ai": A's image callback only)
    };
    std::vector<Row> const rows = {
        // No rename: the object noted is asked all the same.
        {"O1>X A1 -A", false, {"X via O1"}, '-', '-', "O1", ""},
        // A replaced through O2 by B, then A or O1 gone: nothing disabled,
        // A kept as replaced under Y.
        {"O1>X A1 rename O2>Y B2 -A", false, {}, 'B', '-', "O1", "A"},
        {"O1>X A1 rename O2>Y B2 -O1", false, {}, 'B', '-', "O1", ""},
        {"O1>X A1 rename O2>Y B2 O3>Z C3 -A", false, {}, 'B', '-', "O1", "A"},
        // B, the callback held, dropped after A: disabled through O2, and
        // A goes with that disable.
        {"O1>X A1 rename O2>Y B2 -A -B", false, {"X via O2"}, '-', '-', "O1 O2", ""},
        // Nothing enabled under Y: A is disabled through O1.
        {"O1>X A1 rename -A", false, {"X via O1"}, '-', '-', "O1", ""},
        {"O1>X A1 rename O3>Z C3 -A", false, {"X via O1"}, '-', '-', "O1", ""},
        // A replaced B through O1 and is held: dropping A disables it, and
        // the module learns that B was replaced, which then goes without a
        // disable.
        {"O1>X rename O2>Y B2 A1 -A", false, {"X via O1"}, '-', '-', "O1", ""},
        {"O1>X rename O2>Y B2 A1 O3>Z C3 -A -B", false, {"X via O1"}, '-', '-', "O1", ""},
        // The question fails: nothing disabled.
        {"O1>X A1 rename O3>Z C3 fail -A", false, {}, 'A', '-', "O1", ""},
        // O1 connected again since the enable: to another camera, or
        // disconnected, nothing asked and nothing disabled; to the same
        // camera, asked, and followed when that camera was renamed after.
        {"O1>X A1 O1>Z -A", false, {}, 'A', '-', "", ""},
        {"O1>X A1 O1>- -A", false, {}, 'A', '-', "", ""},
        {"O1>X A1 O1>X -A", false, {"X via O1"}, '-', '-', "O1", ""},
        {"O1>X A1 O1>X rename O2>Y B2 -A", false, {}, 'B', '-', "O1", "A"},
        // One kind's question teaches O1's record the new identifier; the
        // other kind's note, made before, is still followed there.
        {"O1>X A1 rename O2>Y B2i O3>Z C3e -O1", true, {"X event via O1"}, 'B', '-', "O1 O1", ""},
        {"O1>X A1 rename O2>Y B2i -O1", true, {"X event via O1"}, 'B', '-', "O1 O1", ""},
        {"O1>X A1 rename O2>Y B2i -A", true, {"X event via O1"}, 'B', '-', "O1 O1", "Ai"},
    };
    int round = 0;
    for (Row const &row : rows) {
        SCOPED_TRACE(row.steps);
        std::string const prefix = "renamed " + std::to_string(++round) + " ";
        std::map<char, std::string> const ids = {{'X', prefix + "X"}, {'Y', prefix + "Y"}, {'Z', prefix + "Z"}};
        std::vector<int> kinds = {pc::slot_image};
        if (row.events)
            kinds.push_back(pc::slot_event);
        std::map<char, std::map<int, void const *>> cbs;  // callback, kind
        for (char c : std::string("ABC")) {
            std::vector<void const *> made = callbacks(2);
            cbs[c] = {{pc::slot_image, made[0]}, {pc::slot_event, made[1]}};
        }
        std::map<char, Owner *> owners;  // by digit
        std::set<char> dropped, gone;
        for (char c : std::string("123"))
            owners[c] = new_owner(std::string("O") + c);
        size_t const before = disables().size();
        {
            std::lock_guard<std::mutex> lock(library().mutex);
            library().asked.clear();
            library().questions_fail = false;
            library().check_unlocked = true;
        }

        std::istringstream steps(row.steps);
        for (std::string step; steps >> step;) {
            if (step == "rename") {
                rename(ids.at('X'), ids.at('Y'));
            } else if (step == "fail") {
                std::lock_guard<std::mutex> lock(library().mutex);
                library().questions_fail = true;
            } else if (step[0] == 'O' && step[3] == '-') {
                disconnect(owners.at(step[1]));
            } else if (step[0] == 'O') {
                connect(owners.at(step[1]), ids.at(step[3]));
            } else if (step[0] == '-' && step[1] == 'O') {
                pc::camera_gone(owners.at(step[2]), [](void *) {});
                gone.insert(step[2]);
            } else if (step[0] == '-') {
                for (int kind : kinds)
                    drop(cbs[step[1]][kind]);
                dropped.insert(step[1]);
            } else {
                for (int kind : kinds)
                    if (step.size() < 3 || (step[2] == 'i') == (kind == pc::slot_image))
                        enable_through(owners.at(step[1]), kind, cbs[step[0]][kind]);
            }
        }

        std::set<std::string> seen;
        std::vector<std::string> const all = disables();
        for (size_t i = before; i < all.size(); ++i) {
            std::string d = all[i];
            for (auto const &id : ids)
                if (d.compare(0, id.second.size(), id.second) == 0)
                    d = std::string(1, id.first) + d.substr(id.second.size());
            seen.insert(d);
        }
        EXPECT_EQ(seen, row.disabled);
        auto callback_of = [&](char c, int kind) { return c == '-' ? nullptr : cbs[c][kind]; };
        EXPECT_EQ(held(slot(ids.at('X'), pc::slot_image)), callback_of(row.image, pc::slot_image)) << "image";
        if (row.events)
            EXPECT_EQ(held(slot(ids.at('X'), pc::slot_event)), callback_of(row.event, pc::slot_event)) << "event";
        std::vector<std::string> expected_asked;
        std::istringstream asked_words(row.asked);
        for (std::string word; asked_words >> word;)
            expected_asked.push_back(word);
        EXPECT_EQ(asked(), expected_asked);
        EXPECT_EQ(asked_locked(), 0u) << "asked with a mutex of the places held";
        {
            std::lock_guard<std::mutex> lock(library().mutex);
            library().check_unlocked = false;
        }

        // The dropped callbacks not kept are destroyed now; the kept ones
        // after a disable at the camera.
        run_reaped();
        std::set<std::string> kept;
        std::istringstream kept_words(row.kept);
        for (std::string word; kept_words >> word;)
            kept.insert(word);
        for (char c : dropped)
            for (int kind : kinds) {
                std::string const one(1, c), both = one + (kind == pc::slot_image ? "i" : "e");
                bool const stays = kept.count(one) || kept.count(both);
                EXPECT_EQ(removed_count({cbs[c][kind]}), stays ? 0u : 1u) << c << " of kind " << kind;
            }
        for (char c : std::string("123"))
            if (!gone.count(c) && owners[c]->camera && is_connected(owners[c]))
                for (int kind : kinds)
                    disable_through_program(owners[c], kind);
        run_reaped();
        for (char c : dropped)
            for (int kind : kinds)
                EXPECT_EQ(removed_count({cbs[c][kind]}), 1u) << c << " of kind " << kind;
        for (char c : std::string("123"))
            if (!gone.count(c) && owners[c]->camera)
                pc::camera_gone(owners[c], [](void *) {});
    }
}

TEST_F(Places, ADisableOfTheModulesOwnTakesTurnsWithAnEnableUnderTheNewIdentifier) {
    // A enabled through O1 at camera X, which is then renamed Y; O2 is
    // connected by Y. A is dropped on one thread while B is enabled through
    // O2 on another, each held in turn inside the library: the disable of
    // the module's own asks O1 where it reaches, so it changes Y's place
    // and takes turns there with the enable. An enable under way comes
    // first (A then counts as replaced and nothing is disabled); one that
    // begins while the disable is in the library waits for it. Either way
    // B is what the library holds afterwards.
    enum Held { EnableInLibrary, DisableInLibrary };
    struct Row {
        char const *what;
        Held held;
        std::vector<std::string> disabled;
        bool a_kept;  // A kept as replaced until the next disable at the camera
    };
    Row const rows[] = {
        {"the enable of B under way when A is dropped", EnableInLibrary, {}, true},
        {"B enabled while the disable of A is in the library", DisableInLibrary, {"X via O1"}, false},
    };
    int round = 0;
    for (Row const &row : rows) {
        SCOPED_TRACE(row.what);
        std::string const prefix = "turns " + std::to_string(++round) + " ";
        std::string const x = prefix + "X", y = prefix + "Y";
        std::vector<void const *> cbs = callbacks(2);
        void const *a = cbs[0], *b = cbs[1];
        Owner *o1 = new_owner("O1"), *o2 = new_owner("O2");
        connect(o1, x);
        enable_through(o1, pc::slot_image, a);
        rename(x, y);
        connect(o2, y);
        size_t const before = disables().size();
        {
            std::lock_guard<std::mutex> lock(library().mutex);
            library().asked.clear();
        }

        Gate gate;
        Signal waiting;  // the other thread came to its turn at Y
        auto enable_b = [&] {
            pc::CameraUse use(o2);
            pc::PlaceChange change(use.device(), pc::slot_image, std::string(), b);
            if (row.held == EnableInLibrary)
                gate.pass();
            {
                std::lock_guard<std::mutex> lock(library().mutex);
                library().held[slot(library().connected.at(o2), pc::slot_image)] = b;
            }
            change.enabled(b, o2, library_disable, use.connects());
        };
        std::thread first, second;
        if (row.held == EnableInLibrary) {
            first = std::thread(enable_b);
            ASSERT_TRUE(gate.wait_entered());
            second = std::thread([&] {
                asked_side = &waiting;
                asked_side_after = 1;  // the turn at X, then the one at Y
                drop(a);
                asked_side = nullptr;
            });
        } else {
            {
                std::lock_guard<std::mutex> lock(library().mutex);
                library().gate_device = x;
                library().gate = &gate;
                library().gate_first = true;
            }
            first = std::thread([&] { drop(a); });
            ASSERT_TRUE(gate.wait_entered());
            second = std::thread([&] {
                asked_side = &waiting;
                enable_b();
                asked_side = nullptr;
            });
        }
        EXPECT_TRUE(waiting.wait()) << "the other thread never came to its turn at Y";
        gate.release();
        first.join();
        second.join();
        {
            std::lock_guard<std::mutex> lock(library().mutex);
            library().gate = nullptr;
            library().gate_device.clear();
            library().gate_first = false;
        }

        std::vector<std::string> const all = disables();
        std::vector<std::string> seen;
        for (size_t i = before; i < all.size(); ++i)
            seen.push_back(all[i].compare(0, x.size(), x) == 0 ? "X" + all[i].substr(x.size()) : all[i]);
        EXPECT_EQ(seen, row.disabled);
        EXPECT_EQ(asked(), std::vector<std::string>{"O1"});
        EXPECT_EQ(held(slot(x, pc::slot_image)), b);
        EXPECT_EQ(noted(y), b);
        EXPECT_EQ(noted(x), nullptr);
        run_reaped();
        EXPECT_EQ(removed_count({a}), row.a_kept ? 0u : 1u);
        disable_through_program(o2, pc::slot_image);
        run_reaped();
        EXPECT_EQ(removed_count({a}), 1u);
        EXPECT_EQ(held(slot(x, pc::slot_image)), nullptr);
        pc::camera_gone(o1, [](void *) {});
        pc::camera_gone(o2, [](void *) {});
    }
}

// ---- the places let a callback go ---------------------------------------------

TEST_F(Places, ACallbackIsLetGoWhenItsLastHoldOrEntryGoes) {
    // Steps at places P and Q (through one camera object each) and through
    // camera objects connected to cameras X and Z, with callbacks A..C,
    // each followed by the callbacks let go so far (":AB": A and B once
    // each). A callback is let go exactly once each time the last place that
    // holds it, enables it or keeps it as replaced lets it go: a replaced
    // one only after the job of the disable that made it quiet has run,
    // never while the library still holds it. Steps: "A>P" enables A at P,
    // "-P" disables P, "~A" drops A (its destruction), "q" runs the jobs of
    // the module's own thread, "O1>X" connects O1 to the camera of X, "A1"
    // enables A through O1, "rename" gives the camera of X the identifier
    // Y, "-O1" ends camera object O1.
    std::vector<char const *> const rows = {
        // Held, disabled, held again.
        "A>P: -P:A A>P:A -P:AA",
        "A>P: A>Q: -P: -Q:A",
        // Replaced: kept until the disable of its place has returned and
        // the entries it made quiet were taken.
        "A>P: B>P: q: -P:B q:AB",
        // Replaced, held again and replaced again: its older entry went
        // stale and lets nothing go.
        "A>P: B>P: A>P: B>P: -P: q:AB",
        // Dropped while held: its destruction disables it; while replaced:
        // parked until its place was disabled.
        "A>P: ~A:A q:A",
        "A>P: B>P: ~A: q: -P:B q:AB",
        // A camera object's end whose disable of its own finds the camera
        // under its new identifier: held there, A goes with that disable;
        // replaced there by B, A is kept as replaced at Y until a disable
        // there.
        "O1>X: A1: rename: O3>Z: C3: -O1:A",
        "O1>X: A1: rename: O2>Y: B2: -O1: q: -O2:B q:AB",
    };
    int round = 0;
    for (char const *row : rows) {
        SCOPED_TRACE(row);
        std::string const prefix = "let go " + std::to_string(++round) + " ";
        std::map<char, std::string> const ids = {{'X', prefix + "X"}, {'Y', prefix + "Y"}, {'Z', prefix + "Z"}};
        std::map<char, void const *> cbs;
        std::map<void const *, char> names;
        for (char c : std::string("ABC")) {
            cbs[c] = callbacks(1)[0];
            names[cbs[c]] = c;
        }
        std::map<char, Owner *> owners;  // by digit, and one per place
        for (char c : std::string("123PQ"))
            owners[c] = new_owner(std::string("O") + c);
        std::set<char> gone, places_used;
        size_t first_event;
        {
            std::lock_guard<std::mutex> lock(let_go().mutex);
            first_event = let_go().events.size();
        }
        // The callbacks of this row let go so far, as the steps write them.
        auto let_go_so_far = [&] {
            std::string out;
            std::lock_guard<std::mutex> lock(let_go().mutex);
            for (size_t i = first_event; i < let_go().events.size(); ++i) {
                auto name = names.find(let_go().events[i]);
                if (name != names.end())
                    out += name->second;
            }
            std::sort(out.begin(), out.end());
            return out;
        };

        std::istringstream steps(row);
        for (std::string token; steps >> token;) {
            std::string const step = token.substr(0, token.find(':'));
            std::string const expected = token.substr(token.find(':') + 1);
            if (step == "rename") {
                rename(ids.at('X'), ids.at('Y'));
            } else if (step == "q") {
                run_reaped();
            } else if (step[0] == 'O') {
                connect(owners.at(step[1]), ids.at(step[3]));
            } else if (step[0] == '-' && step[1] == 'O') {
                pc::camera_gone(owners.at(step[2]), [](void *) {});
                gone.insert(step[2]);
            } else if (step[0] == '-') {
                disable(prefix + step[1]);
            } else if (step[0] == '~') {
                drop(cbs.at(step[1]));
            } else if (step[1] == '>') {
                enable(prefix + step[2], cbs.at(step[0]), owners.at(step[2]));
                places_used.insert(step[2]);
            } else {
                enable_through(owners.at(step[1]), pc::slot_image, cbs.at(step[0]));
            }
            EXPECT_EQ(let_go_so_far(), expected) << "after " << step;
        }
        {
            std::lock_guard<std::mutex> lock(let_go().mutex);
            for (void const *c : let_go().while_held)
                EXPECT_EQ(names.count(c), 0u) << names[c] << " let go while the library held it";
        }

        for (char p : places_used)
            disable(prefix + p);
        for (char c : std::string("123"))
            if (!gone.count(c) && owners[c]->camera)
                pc::camera_gone(owners[c], [](void *) {});
        run_reaped();
    }
}

// ---- out of memory ------------------------------------------------------------

TEST_F(Places, RunningOutOfMemoryLeavesNoPlaceBehind) {
    // An allocation fails where the places need memory: making a place
    // (the enable raises, and no empty entry stays in the place list), or
    // growing the list of a camera object's places at its end (it raises
    // before any disable, giving back the holds it took). Then the camera
    // object's end disables its places, which are forgotten once idle.
    enum Where { MakingAPlace, ACamerasEnd };
    struct Row {
        char const *what;
        Where where;
    };
    Row const rows[] = {
        {"making a place", MakingAPlace},
        {"a camera object's end", ACamerasEnd},
    };
    int round = 0;
    for (Row const &row : rows) {
        SCOPED_TRACE(row.what);
        std::string const prefix = "no memory " + std::to_string(++round) + " P";
        std::vector<void const *> cbs = callbacks(2);
        Owner *o = new_owner("O1");
        enable(prefix + "0", cbs[0], o);
        size_t const before = disables().size();
        if (row.where == MakingAPlace) {
            failing = sizeof(pc::Place);
            EXPECT_THROW(enable(prefix + "1", cbs[1], o), std::bad_alloc);
            EXPECT_EQ(failing, 0u) << "no place was made";
            failing = 0;
            EXPECT_FALSE(listed(prefix + "1"));
            EXPECT_EQ(held(prefix + "1"), nullptr);
            pc::camera_gone(new_owner("O2"), [](void *) {});  // walks the place list
            enable(prefix + "1", cbs[1], o);
        } else {
            enable(prefix + "1", cbs[1], o);
            failing = 2 * sizeof(std::pair<void *, void const *>);  // the list of two places
            EXPECT_THROW(pc::camera_gone(o, [](void *) { ADD_FAILURE() << "destroyed"; }), std::bad_alloc);
            EXPECT_EQ(failing, 0u) << "the list never grew";
            failing = 0;
            EXPECT_EQ(disables().size(), before);
            for (int i = 0; i < 2; ++i) {
                long refs = 0;
                EXPECT_TRUE(listed(prefix + std::to_string(i), &refs));
                EXPECT_EQ(refs, 1) << "P" << i << ": its callback's record holds it, nothing else";
            }
        }
        EXPECT_EQ(noted(prefix + "1"), cbs[1]);
        pc::camera_gone(o, [](void *) {});
        EXPECT_EQ(disables().size(), before + 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(held(prefix + std::to_string(i)), nullptr);
            EXPECT_FALSE(listed(prefix + std::to_string(i))) << "P" << i << " is still held";
        }
    }
}

// ---- the places of one kind spread over all shards -------------------------

TEST_F(Places, ThePlacesOfOneKindSpreadOverAllShards) {
    // 256 places of one kind (at 256 cameras, or 256 event names at one
    // camera) land in every shard of the place list, none with more than
    // twice its share.
    struct Row {
        char const *what;
        int kind;
        bool names;  // vary the event name at one camera, not the camera
    };
    Row const rows[] = {
        {"image callbacks of many cameras", pc::slot_image, false},
        {"plug-and-play callbacks of many cameras", pc::slot_camera_pnp, false},
        {"event callbacks of many cameras", pc::slot_event, false},
        {"event callbacks of many events at one camera", pc::slot_event, true},
    };
    constexpr size_t places = 256;
    for (Row const &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<size_t> in(pc::Places::count);
        for (size_t i = 0; i < places; ++i) {
            char id[64];
            snprintf(id, sizeof id, "camera GEV:02:00:00:21:%02zx:%02zx", i / 256, i % 256);
            pc::PlaceKey key{id, row.kind, row.kind == pc::slot_event ? "FrameStart" : ""};
            if (row.names)
                key = pc::PlaceKey{"camera GEV:02:00:00:21:00:01", row.kind, "Event" + std::to_string(i)};
            size_t shard = pc::Places::shard_of(key);
            ASSERT_LT(shard, pc::Places::count);
            EXPECT_EQ(&pc::places().of(key), &pc::places().shards[shard]);
            in[shard]++;
        }
        for (size_t shard = 0; shard < pc::Places::count; ++shard) {
            EXPECT_GT(in[shard], 0u) << "shard " << shard;
            EXPECT_LE(in[shard], 2 * places / pc::Places::count) << "shard " << shard;
        }
    }
}

// ---- work at one place never waits for work at another --------------------

// The first of `candidates` for which `same` holds: one that shares a
// shard with another, found by trying (whatever cuts the shards).
template <class Candidates, class SameShard>
auto same_shard(Candidates const &candidates, SameShard same) -> decltype(candidates[0]) {
    for (auto const &c : candidates)
        if (same(c))
            return c;
    ADD_FAILURE() << "no candidate in the same shard";
    return candidates[0];
}

TEST_F(Places, WorkAtOnePlaceNeverWaitsForWorkAtAnother) {
    // A change held inside the library at P1 (at its gate) while another
    // thread works at P2, a place of the same shard of the place list, with
    // callbacks of the same shard of the callback records and camera objects
    // of the same shard of the camera records: that work ends while the
    // change at P1 is still held. On the library side, an enable at P1
    // itself does not wait for a disable held there either.
    enum Held { OwnDisable, CameraEnd, WrapperDisable, WrapperEnable };
    struct Row {
        char const *what;
        Held held;
    };
    Row const rows[] = {
        {"a disable of the module's own", OwnDisable},
        {"a camera object's end", CameraEnd},
        {"a disable by the program", WrapperDisable},
        {"an enable by the program", WrapperEnable},
    };
    int round = 0;
    for (Row const &row : rows) {
        SCOPED_TRACE(row.what);
        round++;
        std::string const p1 = "apart " + std::to_string(round) + " P1";
        pc::PlaceShard *p1_shard = &pc::places().of(pc::PlaceKey{p1, pc::slot_image, std::string()});
        std::vector<std::string> names;
        for (int i = 0; i < 1000; ++i)
            names.push_back("apart " + std::to_string(round) + " P2 " + std::to_string(i));
        std::string const p2 = same_shard(names, [&](std::string const &n) {
            return &pc::places().of(pc::PlaceKey{n, pc::slot_image, std::string()}) == p1_shard;
        });
        std::vector<void const *> cbs = callbacks(1024);
        void const *a = cbs[0];
        std::vector<void const *> others;
        for (void const *c : cbs)
            if (c != a && &pc::callback_records().of(c) == &pc::callback_records().of(a))
                others.push_back(c);
        ASSERT_GE(others.size(), 5u);
        static std::vector<Owner> owners(512);
        auto *o1 = &owners[0];
        std::vector<Owner *> same_owners;
        for (Owner &o : owners)
            if (&o != o1 && &pc::camera_records().of(&o) == &pc::camera_records().of(o1))
                same_owners.push_back(&o);
        ASSERT_GE(same_owners.size(), 3u);
        Owner *o2 = same_owners[0], *o3 = same_owners[1], *o4 = same_owners[2];
        o1->name = "O1";
        o2->name = "O2";
        o3->name = "O3";
        o4->name = "O4";

        Gate gate;
        if (row.held != WrapperEnable)
            enable(p1, a, o1);
        if (row.held == OwnDisable || row.held == CameraEnd) {
            std::lock_guard<std::mutex> lock(library().mutex);
            library().gate_device = p1;
            library().gate = &gate;
        }
        std::thread at_p1([&] {
            switch (row.held) {
            case OwnDisable:
                pc::disable_everywhere(a);
                break;
            case CameraEnd:
                pc::camera_gone(o1, [](void *) {});
                break;
            case WrapperDisable:
                disable(p1, &gate);
                break;
            case WrapperEnable: {
                pc::PlaceChange change(p1, pc::slot_image, std::string(), a);
                gate.pass();
                {
                    std::lock_guard<std::mutex> lock(library().mutex);
                    library().held[p1] = a;
                }
                change.enabled(a, o1, library_disable);
                break;
            }
            }
        });
        ASSERT_TRUE(gate.wait_entered());

        // The work at P2, off the library side.
        auto at_p2 = std::async(std::launch::async, [&] {
            void const *b = others[0], *c = others[1], *d = others[2];
            enable(p2, b, o2);
            enable(p2, c, o2);  // replaces b
            drop(b);  // parked until a disable of P2 returned
            disable(p2);
            enable(p2, c, o2);
            drop(c);  // the module's own disable at P2
            enable(p2, d, o2);
            pc::camera_gone(o2, [](void *) {});  // disables d at P2
            pc::camera_made(o3, nullptr);
            {
                pc::CameraChange change(o3);
                change.connected("camera " + p2);
            }
            pc::CameraUse use(o3);
            return use.reach() == pc::reach_device && use.device() == "camera " + p2;
        });
        bool const done = at_p2.wait_for(kLong) == std::future_status::ready;
        EXPECT_TRUE(done) << "the work at P2 waited for the change held at P1";

        // On the library side, an enable at P1 does not wait for a disable
        // held there (that disable may be waiting for this thread).
        void const *e = others[3];
        bool const disable_held = row.held != WrapperEnable;
        std::future<void> library_enable;
        if (disable_held) {
            library_enable = std::async(std::launch::async, [&] {
                library_side = true;
                enable(p1, e, o4);
            });
            EXPECT_EQ(library_enable.wait_for(kLong), std::future_status::ready)
                << "an enable on the library side waited for the disable held at its place";
        }
        gate.release();
        if (library_enable.valid())
            library_enable.wait();
        at_p1.join();
        {
            std::lock_guard<std::mutex> lock(library().mutex);
            library().gate = nullptr;
            library().gate_device.clear();
        }
        if (done)
            EXPECT_TRUE(at_p2.get());
        else
            at_p2.wait();

        // The library and the notes agree at both places.
        EXPECT_EQ(held(p2), nullptr);
        EXPECT_EQ(noted(p2), nullptr);
        EXPECT_EQ(held(p1), disable_held ? e : a);
        EXPECT_EQ(noted(p1), disable_held ? e : a);
        disable(p1);
        run_reaped();
        EXPECT_EQ(removed_count({others[0], others[1]}), 2u);
    }
}

}  // namespace
