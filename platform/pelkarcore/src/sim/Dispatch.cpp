#include "sim/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <new>
#include <unordered_map>
#include <thread>

namespace Pelkar { namespace sim {

struct Dispatcher::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<std::function<void()>> tasks;
    uint64_t posted = 0;    // tasks posted so far
    uint64_t finished = 0;  // tasks run so far
    std::atomic<std::thread::id> thread{std::thread::id()};
    bool started = false;

    // With `mutex` held. The thread lives as long as the process; it is
    // never joined.
    void Start() {
        if (started)
            return;
        std::thread t([this] { Run(); });
        thread = t.get_id();
        t.detach();
        started = true;
    }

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
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->Start();
}

// In a child of fork() the thread is not there: the tasks still queued
// are dropped (they call the parent's callbacks) and a thread of the
// child's own starts with the next task. The old state is left as it is.
void Dispatcher::AfterFork() { m_impl = new Impl; }

Dispatcher &Dispatcher::Instance() {
    static Dispatcher *instance = [] {
        auto *d = new Dispatcher;  // never destroyed: its thread may outlive static destruction
        ForkChild(kForkOrderThreads, [d] { d->AfterFork(); });
        return d;
    }();
    return *instance;
}

void Dispatcher::Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->Start();
    m_impl->tasks.push_back(std::move(task));
    ++m_impl->posted;
    m_impl->wake.notify_one();
}

void Dispatcher::Flush() {
    if (OnDispatchThread() || Waits::ForMe(m_impl->thread))
        return;
    Waits::Scope waiting({m_impl->thread});
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    uint64_t target = m_impl->posted;
    m_impl->done.wait(lock, [&] { return m_impl->finished >= target || Waits::ForMe(m_impl->thread); });
}

namespace {

struct WaitGraph {
    std::mutex mutex;
    std::unordered_map<std::thread::id, std::vector<std::vector<std::thread::id>>> waits;  // per thread, its open scopes
};

WaitGraph &Graph() {
    static WaitGraph *graph = [] {
        auto *g = new WaitGraph;  // never destroyed: library threads outlive static destruction
        // In a child of fork() the waiting threads are not there.
        ForkChild(kForkOrderThreads, [g] { new (g) WaitGraph; });
        return g;
    }();
    return *graph;
}

}  // namespace

bool Waits::ForMe(std::thread::id other) {
    auto const self = std::this_thread::get_id();
    WaitGraph &g = Graph();
    std::lock_guard<std::mutex> lock(g.mutex);
    std::vector<std::thread::id> todo{other};
    std::vector<std::thread::id> seen;
    while (!todo.empty()) {
        std::thread::id t = todo.back();
        todo.pop_back();
        if (std::find(seen.begin(), seen.end(), t) != seen.end())
            continue;
        seen.push_back(t);
        auto found = g.waits.find(t);
        if (found == g.waits.end())
            continue;
        for (auto const &scope : found->second)
            for (auto const &waited : scope) {
                if (waited == self)
                    return true;
                todo.push_back(waited);
            }
    }
    return false;
}

Waits::Scope::Scope(std::vector<std::thread::id> threads) {
    WaitGraph &g = Graph();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.waits[std::this_thread::get_id()].push_back(std::move(threads));
}

Waits::Scope::~Scope() {
    WaitGraph &g = Graph();
    std::lock_guard<std::mutex> lock(g.mutex);
    auto found = g.waits.find(std::this_thread::get_id());
    if (found == g.waits.end())
        return;
    found->second.pop_back();
    if (found->second.empty())
        g.waits.erase(found);
}

bool Dispatcher::OnDispatchThread() const { return std::this_thread::get_id() == m_impl->thread; }

}}  // namespace Pelkar::sim
