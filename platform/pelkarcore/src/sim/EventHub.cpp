/*
 * Records the events and enabled chunks of a simulated camera and hands the events to queue
 * readers and callbacks. Hooks registered at the end of the code, and the acquisition side through
 * OnFrame, lead to Raise, which stamps an event and queues it under the hub's mutex. Raise then
 * posts it to the dispatch thread for each callback slot that is set. Readers sleep in WaitFor on
 * a condition variable that the raising side signals. Plug-and-play events go through a PnPChannel
 * with its own lock, one in each hub and one in ListPnP. Flushing and waiting for callbacks happen
 * with no hub lock held.
 */
#include "sim/EventHub.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "pelkar/PelkCallback.h"
#include "pelkar/PelkException.h"
#include "pelkar/PelkTrace.h"
#include "sim/Device.h"
#include "sim/Dispatch.h"
#include "sim/Fork.h"
#include "sim/Trace.h"

namespace Pelkar { namespace sim {

namespace {

using Slot = CallbackSlot<PelkEventCallback>;
using Clock = std::chrono::steady_clock;

char const *const kChunks[] = {"Timestamp", "FrameID", "Width", "Height", "OffsetX", "OffsetY",
                               "PixelFormat", "ExposureTime", "Gain", "LineStatusAll"};
char const *const kEvents[] = {"AcquisitionStart", "AcquisitionEnd", "FrameStart", "FrameEnd",
                               "ExposureStart", "ExposureEnd", "Line0RisingEdge", "Line0FallingEdge",
                               "Test"};
// Limit of a plug-and-play queue, which has no capacity setting: with 1000 events unread, the next
// one pushes out the oldest, and no trace is written.
constexpr size_t kPnPCapacity = 1000;

// Nanoseconds on the steady clock, so the values never run backwards; they count from an
// unspecified start and are not a time of day.
uint64_t Now() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

template <size_t N>
bool Known(char const *const (&names)[N], std::string const &name) {
    for (char const *n : names)
        if (name == n)
            return true;
    return false;
}

// Throws unless `name` is one of `names` (or empty, where `emptyMeansAll`).
template <size_t N>
void RequireKnown(char const *const (&names)[N], char const *what, std::string const &name, bool emptyMeansAll) {
    if ((emptyMeansAll && name.empty()) || Known(names, name))
        return;
    throw InvalidArgumentException(("Unknown " + std::string(what) + " " + name).c_str());
}

// The task keeps its own event object and a share of the slot, so both outlive the hub if need be.
// Whether a callback is still set is decided when the task runs, in Invoke, not here.
void Deliver(std::shared_ptr<Slot> const &slot, PelkEvent const &event) {
    Dispatcher::Instance().Post([slot, event] {
        slot->Invoke([&](PelkEventCallback &cb) { cb.EventCallback(event); });
    });
}

// Waits on `cv` until `take` yields an event or the time-out passes.
template <class Take>
PelkEvent WaitFor(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, uint32_t timeoutMs,
                  Take take) {
    // The deadline is fixed once, so a wake-up whose event another reader took does not lengthen
    // the wait.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    PelkEvent event;
    for (;;) {
        // Looks before it waits: an event already queued is returned at once, and a time-out of 0
        // works as a poll.
        if (take(event))
            return event;
        if (cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            // An event may have come in just as the time ran out, so the queue is tried once more,
            // with the lock held again. If that fails too, the event is still the default one.
            take(event);
            return event;
        }
    }
}

// A plug-and-play queue with its callback.
struct PnPChannel {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<PelkEvent> events;
    // Each channel counts for itself, so one unplugging can carry different ids in the device's
    // queue and in the camera list's.
    uint64_t nextId = 1;
    std::shared_ptr<Slot> slot = Slot::Make();

    void Raise(std::string const &name, std::string const &cameraId) {
        PelkEvent event;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Number and time are taken under the lock, so ids in the queue rise without gaps
            // until events are dropped or fetched.
            event = PelkEvent(PelkString(name), Now(), nextId++, PelkString(cameraId));
            if (events.size() >= kPnPCapacity)
                events.pop_front();
            events.push_back(event);
            arrived.notify_all();
        }
        // Saves posting a task when no callback is set. The slot may be cleared right after this
        // test; Invoke tests again.
        if (slot->IsSet())
            Deliver(slot, event);
    }

    PelkEvent Get(uint32_t timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex);
        return WaitFor(lock, arrived, timeoutMs, [this](PelkEvent &out) {
            if (events.empty())
                return false;
            out = events.front();
            events.pop_front();
            return true;
        });
    }

    // Another thread may have held the mutex at the fork, and in the child nobody would unlock it,
    // so both objects are built anew in place. Queued events and nextId carry over.
    void AfterFork() {
        new (&mutex) std::mutex;
        new (&arrived) std::condition_variable;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }
};

}  // namespace

// The mutex guards every member except pnp, which locks itself. A queue never holds more events
// than the capacity its name was last enabled with.
struct EventHub::State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::string cameraId;
    std::set<std::string> chunks;  // enabled
    std::map<std::string, uint32_t> enabled;  // event name -> queue capacity
    // Queued events with their arrival number, per name.
    std::map<std::string, std::deque<std::pair<uint64_t, PelkEvent>>> queues;
    // One count across all queues, so that comparing the numbers at their fronts finds the oldest
    // event of all.
    uint64_t arrivals = 0;
    uint64_t nextId = 1;
    std::map<std::string, std::shared_ptr<Slot>> callbacks;  // "" = every event
    PnPChannel pnp;

    // Call with the mutex held. A slot is made on first use and stays in the map, so Raise,
    // enabling and disabling all meet the same slot for a name.
    std::shared_ptr<Slot> SlotFor(std::string const &name) {
        auto &slot = callbacks[name];
        if (!slot)
            slot = Slot::Make();
        return slot;
    }
};

EventHub::EventHub() : m_state(std::make_shared<State>()) {}

EventHub::~EventHub() {
    // Callbacks still enabled when the device goes are no longer called.
    std::vector<std::shared_ptr<Slot>> slots;
    {
        // Only copies the slots: Clear waits for a running callback, which may itself need this
        // mutex.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (auto &kv : m_state->callbacks)
            slots.push_back(kv.second);
    }
    slots.push_back(m_state->pnp.slot);
    // Without a flush, tasks already posted find their slot empty later and end without a call.
    for (auto &s : slots)
        s->Clear(false);
}

void EventHub::AfterFork() {
    new (&m_state->mutex) std::mutex;
    new (&m_state->arrived) std::condition_variable;
    m_state->pnp.AfterFork();
}

void EventHub::SetCameraId(std::string const &id) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->cameraId = id;
}

void EventHub::OnFrame(uint64_t frameId) {
    for (char const *name : {"FrameStart", "ExposureStart", "ExposureEnd", "FrameEnd"})
        Raise(name, frameId);
}

void EventHub::Raise(std::string const &name, uint64_t id) {
    auto &s = *m_state;
    std::vector<std::shared_ptr<Slot>> targets;
    PelkEvent event;
    bool dropped = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto en = s.enabled.find(name);
        // A name that is not enabled stops here: it reaches no callback, not even the one for all
        // events, and uses up no number.
        if (en == s.enabled.end())
            return;
        // Counts even when the caller gives an id. With all four frame events enabled on a new
        // hub, OnFrame(7) gives each the id 7 and moves nextId from 1 to 5.
        uint64_t number = s.nextId++;
        event = PelkEvent(PelkString(name), Now(), id ? id : number, PelkString(s.cameraId));
        if (en->second > 0) {
            auto &q = s.queues[name];
            // With capacity 3 and three events queued, one is removed and the new one makes three
            // again.
            while (q.size() >= en->second) {
                q.pop_front();
                dropped = true;
            }
            q.emplace_back(++s.arrivals, event);
            // Readers of different names share this condition variable; waking just one could pick
            // a reader that has no use for this event.
            s.arrived.notify_all();
        }
        // An event with both callbacks enabled is delivered twice, first for its own name. IsSet
        // takes the slot's lock inside the hub's, so code holding a slot's lock must not ask for
        // the hub's.
        for (auto const &key : {name, std::string()}) {
            auto it = s.callbacks.find(key);
            if (it != s.callbacks.end() && it->second->IsSet())
                targets.push_back(it->second);
        }
    }
    for (auto &slot : targets)
        Deliver(slot, event);
    // Written only after the hub lock is released, which is why the loss is remembered in a flag.
    if (dropped)
        Trace(2, "Event queue of " + name + " is full; the oldest event was dropped");
}

// The lists handed out by reference are never changed while a caller may be
// reading them: the fixed ones are made once, the enabled events per thread.
template <size_t N>
PelkStringList const *MakeList(char const *const (&names)[N]) {
    auto *list = new PelkStringList;  // never destroyed
    for (char const *n : names)
        list->Append(PelkString(n));
    return list;
}

PelkStringList const &EventHub::AvailableChunks() {
    static PelkStringList const *list = MakeList(kChunks);
    return *list;
}

void EventHub::EnableChunk(std::string const &name) {
    RequireKnown(kChunks, "chunk", name, true);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (name.empty()) {
        for (char const *n : kChunks)
            m_state->chunks.insert(n);
    } else {
        m_state->chunks.insert(name);
    }
}

void EventHub::DisableChunk(std::string const &name) {
    RequireKnown(kChunks, "chunk", name, true);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (name.empty())
        m_state->chunks.clear();
    else
        m_state->chunks.erase(name);
}

std::vector<std::string> EventHub::EnabledChunks() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    std::vector<std::string> out;
    // Walks the table because the set is sorted by name: with Timestamp and Gain enabled, the set
    // yields Gain first, this list Timestamp.
    for (char const *n : kChunks)
        if (m_state->chunks.count(n))
            out.push_back(n);
    return out;
}

PelkStringList const &EventHub::AvailableEvents() {
    static PelkStringList const *list = MakeList(kEvents);
    return *list;
}

PelkStringList const &EventHub::EnabledEvents() {
    // One list per thread, shared by all hubs: the next call on the same thread, for whichever
    // camera, overwrites what an earlier reference shows.
    thread_local PelkStringList list;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    list.Clear();
    for (char const *n : kEvents)
        if (m_state->enabled.count(n))
            list.Append(PelkString(n));
    return list;
}

void EventHub::EnableEvent(std::string const &name, uint32_t capacity) {
    RequireKnown(kEvents, "event", name, false);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->enabled[name] = capacity;
    auto &q = m_state->queues[name];
    // Lowering the capacity drops the oldest events: five queued and a new capacity of 2 lose
    // three. Capacity 0 empties the queue.
    while (q.size() > capacity)
        q.pop_front();
}

void EventHub::DisableEvent(std::string const &name) {
    RequireKnown(kEvents, "event", name, false);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Events already queued stay fetchable.
    m_state->enabled.erase(name);
}

PelkEvent EventHub::GetEvent(std::string const &name, uint32_t timeoutMs) {
    RequireKnown(kEvents, "event", name, true);
    auto &s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    return WaitFor(lock, s.arrived, timeoutMs, [&](PelkEvent &out) {
        std::deque<std::pair<uint64_t, PelkEvent>> *best = nullptr;
        if (name.empty()) {
            // Each queue is in arrival order, so comparing fronts is enough. If FrameStart's front
            // has number 4 and Test's has 2, Test's event is taken.
            for (auto &kv : s.queues)
                if (!kv.second.empty() && (!best || kv.second.front().first < best->front().first))
                    best = &kv.second;
        } else {
            // Uses find so that asking creates no queue. A name that was never enabled is no
            // error: the call waits out its time and returns an empty event.
            auto it = s.queues.find(name);
            if (it != s.queues.end() && !it->second.empty())
                best = &it->second;
        }
        if (!best)
            return false;
        out = best->front().second;
        best->pop_front();
        return true;
    });
}

// Leaves enabled events and their capacities alone; Raise makes a missing queue again when it next
// needs one.
void EventHub::ClearEvents(std::string const &name) {
    RequireKnown(kEvents, "event", name, true);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (name.empty())
        m_state->queues.clear();
    else
        m_state->queues.erase(name);
}

void EventHub::EnableCallback(PelkEventCallback const &callback, std::string const &name) {
    RequireKnown(kEvents, "event", name, true);
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        slot = m_state->SlotFor(name);
    }
    // Keeps only the address, so the object must live until it is disabled or forgotten. A
    // callback set earlier is replaced without waiting for its running call.
    slot->Set(&callback);
}

void EventHub::DisableCallback(std::string const &name) {
    RequireKnown(kEvents, "event", name, true);
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        slot = m_state->SlotFor(name);
    }
    slot->Clear();  // without the hub lock: a running callback may use the hub
}

void EventHub::RaisePnP(std::string const &name) {
    std::string id;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        id = m_state->cameraId;
    }
    // There is no enabling for these events: they are queued whether or not a callback is set. The
    // id was copied first so that the hub's and the channel's locks are not nested.
    m_state->pnp.Raise(name, id);
}

PelkEvent EventHub::GetPnPEvent(uint32_t timeoutMs) { return m_state->pnp.Get(timeoutMs); }
void EventHub::ClearPnPEvents() { m_state->pnp.Clear(); }
void EventHub::EnablePnPCallback(PelkEventCallback const &callback) { m_state->pnp.slot->Set(&callback); }
void EventHub::DisablePnPCallback() { m_state->pnp.slot->Clear(); }

// ---- camera list ----

struct ListPnP::State {
    PnPChannel channel;
};

ListPnP::ListPnP() : m_state(std::make_shared<State>()) {}

ListPnP &ListPnP::Instance() {
    static ListPnP *instance = [] {
        auto *list = new ListPnP;  // process-wide, never destroyed
        // The handler may keep the bare pointer because the list is never destroyed.
        ForkChild(kForkOrderDevices, [list] { list->m_state->channel.AfterFork(); });
        return list;
    }();
    return *instance;
}

void ListPnP::Raise(std::string const &name, std::string const &cameraId) { m_state->channel.Raise(name, cameraId); }
PelkEvent ListPnP::Get(uint32_t timeoutMs) { return m_state->channel.Get(timeoutMs); }
void ListPnP::Clear() { m_state->channel.Clear(); }
void ListPnP::EnableCallback(PelkEventCallback const &callback) { m_state->channel.slot->Set(&callback); }
void ListPnP::DisableCallback() { m_state->channel.slot->Clear(); }
// Drops undelivered events, waits for a running callback, then empties the queue. Numbering goes
// on, so ids do not start over after a reset.
void ListPnP::Reset() {
    m_state->channel.slot->Clear(false);
    m_state->channel.Clear();
}

// ---- simulation hooks ----

namespace {
// The constructor runs during static initialisation, so the hooks are in place without anyone
// calling for them.
struct RegisterHooks {
    RegisterHooks() {
        AddPlugHook([](Device &device, bool plugged) {
            char const *name = plugged ? "DeviceArrived" : "DeviceRemoved";
            std::string id = device.Id();
            // Must come before RaisePnP, which puts the stored id into the event.
            device.events.SetCameraId(id);
            device.events.RaisePnP(name);
            ListPnP::Instance().Raise(name, id);
        });
        AddStreamHook([](Device &device, bool streaming) {
            device.events.SetCameraId(device.Id());
            // No id is passed, so the hub's own number becomes the event id.
            device.events.Raise(streaming ? "AcquisitionStart" : "AcquisitionEnd");
        });
        AddResetHook([] { ListPnP::Instance().Reset(); });
    }
} g_registerHooks;
}  // namespace

}}  // namespace Pelkar::sim
