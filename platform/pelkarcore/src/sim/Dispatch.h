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
// returns, the callback object is no longer used and may be deleted. Called
// from inside a callback (on the dispatch thread) it does not wait.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Pelkar { namespace sim {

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
    struct Impl;
    Impl *m_impl;
};

template <class Callback>
class CallbackSlot {
public:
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
        bool inside = d.OnDispatchThread();
        if (!inside && deliverPending)
            d.Flush();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_callback = nullptr;
        if (!inside)
            m_idle.wait(lock, [this] { return m_running == 0; });
    }

    // Runs call(callback) if a callback is set; on the dispatch thread only.
    // Whatever the callback throws stays here.
    template <class Call>
    void Invoke(Call call) {
        Callback *callback;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_callback)
                return;
            callback = const_cast<Callback *>(m_callback);
            ++m_running;
        }
        try {
            call(*callback);
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_running;
        m_idle.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    Callback const *m_callback = nullptr;
    int m_running = 0;
};

}}  // namespace Pelkar::sim
