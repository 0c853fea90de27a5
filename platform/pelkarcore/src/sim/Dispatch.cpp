#include "sim/Dispatch.h"

#include <deque>
#include <thread>

namespace Pelkar { namespace sim {

struct Dispatcher::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<std::function<void()>> tasks;
    uint64_t posted = 0;    // tasks posted so far
    uint64_t finished = 0;  // tasks run so far
    std::thread::id thread;

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return !tasks.empty(); });
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
            }
            task = nullptr;
            lock.lock();
            ++finished;
            done.notify_all();
        }
    }
};

Dispatcher::Dispatcher() : m_impl(new Impl) {
    // The thread lives as long as the process; it is never joined.
    std::thread t([impl = m_impl] { impl->Run(); });
    m_impl->thread = t.get_id();
    t.detach();
}

Dispatcher &Dispatcher::Instance() {
    static Dispatcher *instance = new Dispatcher;  // never destroyed: its thread may outlive static destruction
    return *instance;
}

void Dispatcher::Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->tasks.push_back(std::move(task));
    ++m_impl->posted;
    m_impl->wake.notify_one();
}

void Dispatcher::Flush() {
    if (OnDispatchThread())
        return;
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    uint64_t target = m_impl->posted;
    m_impl->done.wait(lock, [&] { return m_impl->finished >= target; });
}

bool Dispatcher::OnDispatchThread() const { return std::this_thread::get_id() == m_impl->thread; }

}}  // namespace Pelkar::sim
