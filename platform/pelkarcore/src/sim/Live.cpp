#include "Live.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Fork.h"

namespace Pelkar { namespace sim {

namespace {
struct Counts {
    uint64_t created = 0;
    uint64_t destroyed = 0;
};
// A live object: its address and its class (the counts of the class name).
struct Entry {
    void const *object;
    Counts const *cls;
    bool operator==(Entry const &other) const { return object == other.object && cls == other.cls; }
};
struct EntryHash {
    size_t operator()(Entry const &e) const {
        return std::hash<void const *>()(e.object) * 31 + std::hash<void const *>()(e.cls);
    }
};
// Process lifetime: objects destroyed at exit still find these. Accounting
// an object costs about as much as an allocation, whatever the number of
// live objects: the counts of a class are found first by the address of the
// name passed (the library passes literals), checked against the name.
struct State {
    std::mutex mutex;
    std::map<std::string, Counts> counts;
    std::unordered_map<char const *, std::map<std::string, Counts>::iterator> byAddress;
    std::unordered_set<Entry, EntryHash> live;
    uint64_t errors = 0;

    Counts &Of(char const *cls) {
        auto found = byAddress.find(cls);
        if (found != byAddress.end() && std::strcmp(found->second->first.c_str(), cls) == 0)
            return found->second->second;
        auto it = counts.emplace(cls, Counts()).first;
        byAddress[cls] = it;
        return it->second;
    }
};
State &S() {
    static State *state = [] {
        auto *s = new State;
        ForkLock(s->mutex, kForkRankLive);
        return s;
    }();
    return *state;
}
}  // namespace

void LiveAdd(char const *cls, void const *object) {
    State &s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    Counts &c = s.Of(cls);
    c.created++;
    if (!s.live.insert(Entry{object, &c}).second)
        s.errors++;
}

void LiveRemove(char const *cls, void const *object) {
    State &s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    Counts &c = s.Of(cls);
    c.destroyed++;
    if (s.live.erase(Entry{object, &c}) != 1)
        s.errors++;
}

}}  // namespace Pelkar::sim

using namespace Pelkar::sim;

extern "C" {

// Objects of the class made so far (all time).
__attribute__((visibility("default"))) uint64_t pelkarsim_live_created(char const *cls) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().counts.find(cls);
    return it == S().counts.end() ? 0 : it->second.created;
}

// Objects of the class destroyed so far (all time).
__attribute__((visibility("default"))) uint64_t pelkarsim_live_destroyed(char const *cls) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().counts.find(cls);
    return it == S().counts.end() ? 0 : it->second.destroyed;
}

// Destructions of objects that were not alive (double destruction).
__attribute__((visibility("default"))) uint64_t pelkarsim_live_errors(void) {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().errors;
}

}
