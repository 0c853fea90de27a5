#include "Journal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Fork.h"

namespace Pelkar { namespace sim {

namespace {
std::mutex g_mutex;
struct RegisterForkLock {
    RegisterForkLock() { ForkLock(g_mutex, kForkRankJournal); }
} g_registerForkLock;
std::vector<std::string> &Entries() {
    static auto *object = new std::vector<std::string>();  // never destroyed: threads may use it during the process's exit
    return *object;
}
}  // namespace

void JournalAdd(std::string const &entry) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Entries().push_back(entry);
}

std::vector<std::string> JournalTake() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> out;
    out.swap(Entries());
    return out;
}

void JournalClear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    Entries().clear();
}

}}  // namespace Pelkar::sim

#define PELKARSIM_API extern "C" __attribute__((visibility("default")))

// Takes (returns and clears) the journal as newline-terminated entries in a
// buffer of exactly the needed size (NUL-terminated), which the caller gives
// back through pelkarsim_journal_free. Returns the length; *out is null when
// the journal is empty or memory ran out (the entries are then lost).
PELKARSIM_API size_t pelkarsim_journal_take_all(char **out) {
    std::string all;
    for (auto const &e : Pelkar::sim::JournalTake()) {
        all += e;
        all += '\n';
    }
    *out = nullptr;
    if (all.empty())
        return 0;
    char *buf = static_cast<char *>(std::malloc(all.size() + 1));
    if (!buf)
        return 0;
    std::memcpy(buf, all.c_str(), all.size() + 1);
    *out = buf;
    return all.size();
}

PELKARSIM_API void pelkarsim_journal_free(char *buf) { std::free(buf); }

PELKARSIM_API void pelkarsim_journal_clear(void) { Pelkar::sim::JournalClear(); }
