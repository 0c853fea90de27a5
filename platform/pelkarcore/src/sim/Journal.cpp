#include "Journal.h"

#include <cstring>
#include <mutex>

namespace Pelkar { namespace sim {

namespace {
std::mutex g_mutex;
std::vector<std::string> g_entries;
}  // namespace

void JournalAdd(std::string const &entry) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_entries.push_back(entry);
}

std::vector<std::string> JournalTake() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> out;
    out.swap(g_entries);
    return out;
}

void JournalClear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_entries.clear();
}

}}  // namespace Pelkar::sim

extern "C" {

// Copies the journal as newline-separated entries into buf (NUL-terminated,
// truncated to size) and clears it. Returns the full length needed.
__attribute__((visibility("default"))) size_t pelkarsim_journal_take(char *buf, size_t size) {
    std::string all;
    for (auto const &e : Pelkar::sim::JournalTake()) {
        all += e;
        all += '\n';
    }
    if (buf && size) {
        size_t n = all.size() < size - 1 ? all.size() : size - 1;
        std::memcpy(buf, all.data(), n);
        buf[n] = '\0';
    }
    return all.size();
}

__attribute__((visibility("default"))) void pelkarsim_journal_clear(void) { Pelkar::sim::JournalClear(); }

}
