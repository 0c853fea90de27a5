#include "Faults.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "pelkar/PelkException.h"
#include "Fork.h"

namespace Pelkar { namespace sim {

namespace {
// Library exceptions of further-derived classes.
class DiskFullException : public FileAccessException {
public:
    explicit DiskFullException(char const *text) : FileAccessException(text) {}
};
class TimeoutException : public PelkException {
public:
    explicit TimeoutException(char const *text) : PelkException(text) {}
};

struct Fault {
    int kind = 0;
    bool hasText = false;
    std::string text;
    long count = 0;  // remaining calls to fail; negative: all
};
std::mutex &FaultMutex() {
    static auto *m = [] {
        auto *m = new std::mutex;
        ForkLock(*m, kForkRankFaults);
        return m;
    }();
    return *m;
}
std::map<std::string, Fault> &FaultMap() {
    static auto *f = new std::map<std::string, Fault>;
    return *f;
}
// Whether any fault is armed, whether a hold is set: a library call looks
// no further while neither is (the checks cost every call).
std::atomic<bool> g_faultsArmed(false);
std::atomic<bool> g_holding(false);
}  // namespace

// Holding: a call of the held operation waits (at most 30 s) until the test
// releases it; tests use it to see that other threads run meanwhile.
struct Hold {
    std::mutex mutex;
    std::condition_variable cv;
    std::string op;
    bool released = true;
    int waiting = 0;
};
Hold &TheHold() {
    static auto *h = [] {
        auto *h = new Hold;
        // In a child of fork() the held calls are not there.
        ForkChild(kForkOrderFaults, [h] {
            new (&h->mutex) std::mutex;
            new (&h->cv) std::condition_variable;
            h->waiting = 0;
        });
        return h;
    }();
    return *h;
}

void WaitIfHeld(char const *op) {
    Hold &h = TheHold();
    std::unique_lock<std::mutex> lock(h.mutex);
    if (h.released || h.op != op)
        return;
    h.waiting++;
    h.cv.notify_all();
    h.cv.wait_for(lock, std::chrono::seconds(30), [&] { return h.released; });
    h.waiting--;
}

void CheckFault(char const *op) {
    if (g_holding.load())
        WaitIfHeld(op);
    if (!g_faultsArmed.load())
        return;
    Fault f;
    {
        std::lock_guard<std::mutex> lock(FaultMutex());
        auto it = FaultMap().find(op);
        if (it == FaultMap().end())
            return;
        f = it->second;
        if (it->second.count > 0 && --it->second.count == 0)
            FaultMap().erase(it);
        g_faultsArmed.store(!FaultMap().empty());
    }
    char const *text = f.hasText ? f.text.c_str() : nullptr;
    switch (f.kind) {
    case kFaultFeatureAccess: throw FeatureAccessException(text);
    case kFaultNoAccess: throw NoAccessException(text);
    case kFaultNotConnected: throw NotConnectedException(text);
    case kFaultNoImageBuffer: throw NoImageBufferException(text);
    case kFaultFileAccess: throw FileAccessException(text);
    case kFaultInvalidArgument: throw InvalidArgumentException(text);
    case kFaultBadAlloc: throw std::bad_alloc();
    case kFaultStdException: throw std::runtime_error(f.text);
    case kFaultForeign: throw 42;
    case kFaultDerivedFileAccess: throw DiskFullException(text);
    case kFaultOtherPelk: throw TimeoutException(text);
    default: throw PelkException(text);
    }
}

void ClearFaults() {
    {
        std::lock_guard<std::mutex> lock(FaultMutex());
        FaultMap().clear();
        g_faultsArmed.store(false);
    }
    Hold &h = TheHold();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.released = true;
    g_holding.store(false);
    h.cv.notify_all();
}

}}  // namespace Pelkar::sim

extern "C" {

// Arms op to throw an exception of the given kind (FaultKind) on its next
// `count` calls (count < 0: until cleared). text NULL: an exception without text.
__attribute__((visibility("default"))) void pelkarsim_fail(char const *op, int kind, char const *text, long count) {
    using namespace Pelkar::sim;
    std::lock_guard<std::mutex> lock(FaultMutex());
    if (count == 0) {
        FaultMap().erase(op);
        g_faultsArmed.store(!FaultMap().empty());
        return;
    }
    Fault f;
    f.kind = kind;
    f.hasText = text != nullptr;
    f.text = text ? text : "";
    f.count = count;
    FaultMap()[op] = f;
    g_faultsArmed.store(true);
}

__attribute__((visibility("default"))) void pelkarsim_fail_clear(void) { Pelkar::sim::ClearFaults(); }

// Makes the next calls of op wait until pelkarsim_release (at most 30 s each).
__attribute__((visibility("default"))) void pelkarsim_hold(char const *op) {
    auto &h = Pelkar::sim::TheHold();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.op = op;
    h.released = false;
    Pelkar::sim::g_holding.store(true);
}

__attribute__((visibility("default"))) void pelkarsim_release(void) {
    auto &h = Pelkar::sim::TheHold();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.released = true;
    Pelkar::sim::g_holding.store(false);
    h.cv.notify_all();
}

// Waits until a call is held (1) or the time-out passes (0).
__attribute__((visibility("default"))) int pelkarsim_wait_held(long timeout_ms) {
    auto &h = Pelkar::sim::TheHold();
    std::unique_lock<std::mutex> lock(h.mutex);
    return h.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return h.waiting > 0; }) ? 1 : 0;
}

}
