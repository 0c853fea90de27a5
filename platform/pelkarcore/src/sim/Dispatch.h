#pragma once
// The library thread that runs every callback of the library (camera events,
// plug-and-play events, log messages), and the slot through which a callback
// object is enabled and disabled.
//
// Callbacks never run on the thread that raises the event or writes the log
// message: the raising side posts a task and returns at once. All tasks run
// in posting order on one thread.
//
// CallbackSlot::Clear (the library's disable) first lets every task posted
// before it run, so nothing raised while the callback was enabled is lost,
// then clears the slot and waits for a call that is still running; when it
// returns, the callback object is no longer used and may be deleted. It
// waits for no call on the calling thread itself, and for no thread that is
// itself waiting in the library, directly or through other waits, for the
// calling thread (Waits): such a thread is inside a callback already and
// cannot end it before this wait does. So callbacks that disable each
// other from two library threads do not deadlock.
//
// A callback object that is destroyed while it is still set leaves every
// slot by itself (ForgetCallback, from the callback classes' destructors).
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "Fork.h"

namespace Pelkar { namespace sim {

// The threads that wait in the library for other threads (a disable or a
// destructor waiting for a running callback, a flush, a join), with the
// threads they wait for. A wait leaves out a thread that waits, directly or
// through others, for the waiting thread.
class Waits {
public:
    // Whether `other` waits, directly or through other waiting threads, for
    // the calling thread.
    static bool ForMe(std::thread::id other);

    // Registers the calling thread as waiting for `threads` while it lives.
    class Scope {
    public:
        explicit Scope(std::vector<std::thread::id> threads);
        ~Scope();
        Scope(Scope const &) = delete;
        Scope &operator=(Scope const &) = delete;
    };

    // With `lock` held: waits on `idle` until no call of `running` (entries
    // with a `thread`) that `counted` selects runs on another thread,
    // leaving out the threads that wait for this one.
    template <class Running, class Counted>
    static void ForOthers(std::unique_lock<std::mutex> &lock, std::condition_variable &idle, Running const &running,
                          Counted counted) {
        auto const self = std::this_thread::get_id();
        std::vector<std::thread::id> others;
        for (auto const &r : running)
            if (r.thread != self && counted(r))
                others.push_back(r.thread);
        if (others.empty())
            return;
        Scope waiting(others);
        idle.wait(lock, [&] {
            for (auto const &r : running)
                if (r.thread != self && counted(r) && !ForMe(r.thread))
                    return false;
            return true;
        });
    }
};

class Dispatcher {
public:
    static Dispatcher &Instance();

    void Post(std::function<void()> task);
    // Returns once every task posted before the call has run. Does nothing
    // on the dispatch thread itself.
    void Flush();
    bool OnDispatchThread() const;

private:
    Dispatcher();
    void AfterFork();
    struct Impl;
    Impl *m_impl;
};

template <class Callback>
class CallbackSlot;

// Every slot of one callback class, so that a callback object being
// destroyed can leave all of them (ForgetCallback).
template <class Callback>
class SlotRegistry {
public:
    static SlotRegistry &Instance() {
        static SlotRegistry *registry = [] {
            auto *r = new SlotRegistry;  // never destroyed: slots may outlive static destruction
            ForkLock(r->m_mutex, kForkRankSlotRegistry);
            ForkChild(kForkOrderSlots, [r] {
                for (auto const &slot : r->Live())
                    slot->AfterFork();
            });
            return r;
        }();
        return *registry;
    }

    void Add(std::shared_ptr<CallbackSlot<Callback>> const &slot) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_slots.erase(std::remove_if(m_slots.begin(), m_slots.end(), [](auto const &w) { return w.expired(); }),
                      m_slots.end());
        m_slots.push_back(slot);
    }

    std::vector<std::shared_ptr<CallbackSlot<Callback>>> Live() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::shared_ptr<CallbackSlot<Callback>>> out;
        for (auto const &w : m_slots)
            if (auto s = w.lock())
                out.push_back(std::move(s));
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<CallbackSlot<Callback>>> m_slots;
};

template <class Callback>
class CallbackSlot {
public:
    // A new slot, known to ForgetCallback.
    static std::shared_ptr<CallbackSlot> Make() {
        std::shared_ptr<CallbackSlot> slot(new CallbackSlot);
        SlotRegistry<Callback>::Instance().Add(slot);
        return slot;
    }

    void Set(Callback const *callback) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_callback = callback;
    }

    bool IsSet() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_callback != nullptr;
    }

    // deliverPending false (simulation reset): what is still on its way is dropped.
    void Clear(bool deliverPending = true) {
        Dispatcher &d = Dispatcher::Instance();
        if (deliverPending)
            d.Flush();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_callback = nullptr;
        WaitLocked(lock, nullptr);
    }

    // `callback` is being destroyed: it is no longer called from this slot,
    // and a call of it that runs on another thread has ended on return.
    // Whatever is still on its way for it is dropped.
    void Forget(Callback const *callback) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_callback == callback)
            m_callback = nullptr;
        WaitLocked(lock, callback);
    }

    // In a child of fork(): the calls that ran on the parent's threads are
    // not there; the lock and the wait are made afresh.
    void AfterFork() {
        new (&m_mutex) std::mutex;
        new (&m_idle) std::condition_variable;
        auto const self = std::this_thread::get_id();
        m_running.erase(std::remove_if(m_running.begin(), m_running.end(),
                                       [&](Running const &r) { return r.thread != self; }),
                        m_running.end());
    }

    // Runs call(callback) if a callback is set; on the dispatch thread only.
    // Whatever the callback throws stays here.
    template <class Call>
    void Invoke(Call call) {
        Callback *callback;
        auto const self = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_callback)
                return;
            callback = const_cast<Callback *>(m_callback);
            m_running.push_back(Running{callback, self});
        }
        try {
            call(*callback);
        } catch (...) {
        }
        // `callback` may be gone by now (destroyed from inside its own
        // call): only its address is used below.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_running.begin(); it != m_running.end(); ++it)
            if (it->callback == callback && it->thread == self) {
                m_running.erase(it);
                break;
            }
        m_idle.notify_all();
    }

private:
    CallbackSlot() = default;

    // Waits until no call (of `only`, when given) runs on another thread,
    // leaving out the threads that wait for this one (Waits).
    void WaitLocked(std::unique_lock<std::mutex> &lock, Callback const *only) {
        Waits::ForOthers(lock, m_idle, m_running, [&](Running const &r) { return !only || r.callback == only; });
    }

    struct Running {
        Callback const *callback;
        std::thread::id thread;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    Callback const *m_callback = nullptr;
    std::vector<Running> m_running;  // calls in progress
};

// Called by the destructor of a callback object: removes it from every slot
// of its class and waits for a call of it that runs on another thread (not
// for one on the calling thread, which would wait for itself).
template <class Callback>
void ForgetCallback(Callback const *callback) {
    for (auto const &slot : SlotRegistry<Callback>::Instance().Live())
        slot->Forget(callback);
}

}}  // namespace Pelkar::sim
