#include "Live.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace Pelkar { namespace sim {

namespace {
struct Counts {
    uint64_t created = 0;
    uint64_t destroyed = 0;
};
// Process lifetime: objects destroyed at exit still find these.
struct State {
    std::mutex mutex;
    std::map<std::string, Counts> counts;
    std::set<std::pair<std::string, void const *>> live;
    uint64_t errors = 0;
};
State &S() {
    static State *state = new State;
    return *state;
}
}  // namespace

void LiveAdd(char const *cls, void const *object) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().counts[cls].created++;
    if (!S().live.emplace(cls, object).second)
        S().errors++;
}

void LiveRemove(char const *cls, void const *object) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().counts[cls].destroyed++;
    if (S().live.erase(std::make_pair(std::string(cls), object)) != 1)
        S().errors++;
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
