#include "Fork.h"

#include <pthread.h>

#include <algorithm>
#include <vector>

namespace Pelkar { namespace sim {

namespace {

struct Lock {
    std::mutex *mutex;
    int rank;
};

struct Hook {
    int order;
    std::function<void()> run;
};

// Never destroyed: a fork may come during the process's exit.
struct Registry {
    std::mutex mutex;  // taken first, given back last
    std::vector<Lock> locks;  // by rank
    std::vector<Hook> hooks;  // by order
};

Registry &Reg() {
    static Registry *r = new Registry;
    return *r;
}

void Prepare() {
    Registry &r = Reg();
    r.mutex.lock();
    for (Lock const &l : r.locks)
        l.mutex->lock();
}

void Release() {
    Registry &r = Reg();
    for (auto it = r.locks.rbegin(); it != r.locks.rend(); ++it)
        it->mutex->unlock();
    r.mutex.unlock();
}

void Child() {
    Release();
    // Hooks are registered once per object kind, never from a hook: the
    // list is not copied.
    for (Hook const &h : Reg().hooks)
        h.run();
}

void Install() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(Prepare, Release, Child); });
}

}  // namespace

void ForkLock(std::mutex &mutex, int rank) {
    Install();
    Registry &r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto at = std::upper_bound(r.locks.begin(), r.locks.end(), rank,
                               [](int rk, Lock const &l) { return rk < l.rank; });
    r.locks.insert(at, Lock{&mutex, rank});
}

void ForkChild(int order, std::function<void()> hook) {
    Install();
    Registry &r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto at = std::upper_bound(r.hooks.begin(), r.hooks.end(), order,
                               [](int o, Hook const &h) { return o < h.order; });
    r.hooks.insert(at, Hook{order, std::move(hook)});
}

}}  // namespace Pelkar::sim
