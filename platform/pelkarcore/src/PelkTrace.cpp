// The library's trace: severity filter, log file and log callback.
#include "pelkar/PelkTrace.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "pelkar/PelkCallback.h"
#include "pelkar/PelkException.h"
#include "sim/Device.h"
#include "sim/Dispatch.h"
#include "sim/Faults.h"
#include "sim/Fork.h"
#include "sim/Journal.h"
#include "sim/Trace.h"
#include "sim/Live.h"

namespace Pelkar {

namespace {

// One instance serves every PelkTrace object, so settings made through one apply to all. The
// callback slot is used without holding this mutex.
struct TraceState {
    std::mutex mutex;  // guards severity and file
    int32_t severity = static_cast<int32_t>(PelkTraceSeverity::Info);
    std::FILE *file = nullptr;
    std::shared_ptr<sim::CallbackSlot<PelkTraceCallback>> callback = sim::CallbackSlot<PelkTraceCallback>::Make();
};

// Shared with the tasks on the callback thread; never destroyed.
std::shared_ptr<TraceState> &State() {
    static auto *state = [] {
        auto *s = new std::shared_ptr<TraceState>(std::make_shared<TraceState>());
        // Done inside the static's initializer, which C++ runs once even when several threads
        // arrive together, so the mutex is registered a single time.
        sim::ForkLock((*s)->mutex, sim::kForkRankTrace);
        return s;
    }();
    return *state;
}

// Anything other than 1 or 2 is worded as Error, so no number is left without a word.
char const *SeverityWord(int severity) {
    switch (severity) {
    case 1: return "Info";
    case 2: return "Warning";
    default: return "Error";
    }
}

// Sends one finished line to the log file and the callback. The severity filter covers both: with
// a stored severity of 2, a line of 1 is dropped and lines of 2 and 3 pass.
void Write(int severity, std::string const &line) {
    auto state = State();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (severity < state->severity)
            return;
        if (state->file) {
            std::fputs(line.c_str(), state->file);
            std::fputc('\n', state->file);
            // Pushes the line out of the C library's buffer at once, so it is not lost if the
            // process dies later.
            std::fflush(state->file);
        }
    }
    // Outside the lock, and only posted, so a slow callback does not hold up the logging thread.
    // The task keeps its own copy of the line and a share in the state, and goes through the slot
    // rather than a saved callback pointer, which could be outdated by then.
    if (state->callback->IsSet()) {
        sim::Dispatcher::Instance().Post([state, line] {
            state->callback->Invoke([&](PelkTraceCallback &cb) { cb.LogCallback(PelkString(line)); });
        });
    }
}

// Journals the call before the filter is applied, so a dropped message still shows there. Info
// with "hi" journals PelkTrace::Info(hi) and logs the line "Info: hi".
void Message(char const *op, int severity, PelkString const &message) {
    sim::CheckFault(op);
    sim::JournalAdd(std::string(op) + "(" + message.str() + ")");
    Write(severity, std::string(SeverityWord(severity)) + ": " + message.str());
}

// The log line joins the three texts, as in "Info: a; b; c". The context pointer appears only in
// the journal, as a decimal number.
void Message(char const *op, int severity, PelkString const &message, PelkString const &second,
             PelkString const &third, void *context) {
    sim::CheckFault(op);
    sim::JournalAdd(std::string(op) + "(" + message.str() + "," + second.str() + "," + third.str() + "," +
                    std::to_string(reinterpret_cast<uintptr_t>(context)) + ")");
    Write(severity, std::string(SeverityWord(severity)) + ": " + message.str() + "; " + second.str() + "; " +
                        third.str());
}

// Restores the start state: no callback, severity Info, no log file.
void ResetTrace() {
    auto state = State();
    state->callback->Clear(false);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->severity = static_cast<int32_t>(PelkTraceSeverity::Info);
    if (state->file)
        std::fclose(state->file);
    state->file = nullptr;
}

// Its constructor runs while the program's globals are set up and registers the reset hook, so
// nothing else has to call it.
struct RegisterReset {
    RegisterReset() { sim::AddResetHook(ResetTrace); }
} g_registerReset;

}  // namespace

PelkTrace::PelkTrace() {
    sim::CheckFault("PelkTrace::PelkTrace");
    sim::LiveAdd("PelkTrace", this);
}

PelkTrace::~PelkTrace() { sim::LiveRemove("PelkTrace", this); }

void PelkTrace::Info(PelkString const &message) const { Message("PelkTrace::Info", 1, message); }
void PelkTrace::Info(PelkString const &message, PelkString const &second, PelkString const &third,
                     void *context) const {
    Message("PelkTrace::Info", 1, message, second, third, context);
}
void PelkTrace::Warning(PelkString const &message) const { Message("PelkTrace::Warning", 2, message); }
void PelkTrace::Warning(PelkString const &message, PelkString const &second, PelkString const &third,
                        void *context) const {
    Message("PelkTrace::Warning", 2, message, second, third, context);
}
void PelkTrace::Error(PelkString const &message) const { Message("PelkTrace::Error", 3, message); }
void PelkTrace::Error(PelkString const &message, PelkString const &second, PelkString const &third,
                      void *context) const {
    Message("PelkTrace::Error", 3, message, second, third, context);
}

void PelkTrace::EnableLogfile(PelkString const &name) const {
    sim::CheckFault("PelkTrace::EnableLogfile");
    sim::JournalAdd("PelkTrace::EnableLogfile(" + name.str() + ")");
    // Opened in append mode and before the current file is closed, so a failure throws and leaves
    // logging to the old file intact.
    std::FILE *file = std::fopen(name.c_str(), "a");
    if (!file)
        throw FileAccessException(("Cannot open log file " + name.str()).c_str());
    auto state = State();
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->file)
        std::fclose(state->file);
    state->file = file;
}

void PelkTrace::DisableLogfile() const {
    sim::CheckFault("PelkTrace::DisableLogfile");
    sim::JournalAdd("PelkTrace::DisableLogfile()");
    auto state = State();
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->file)
        std::fclose(state->file);
    state->file = nullptr;
}

void PelkTrace::EnableLogCallback(PelkTraceCallback const &callback) const {
    sim::CheckFault("PelkTrace::EnableLogCallback");
    sim::JournalAdd("PelkTrace::EnableLogCallback()");
    // Stores the address, not a copy; the caller keeps ownership. The callback's destructor
    // withdraws it if it is still enabled.
    State()->callback->Set(&callback);
}

void PelkTrace::DisableLogCallback() const {
    sim::CheckFault("PelkTrace::DisableLogCallback");
    sim::JournalAdd("PelkTrace::DisableLogCallback()");
    State()->callback->Clear();
}

void PelkTrace::SetSeverity(PelkTraceSeverity severity) const {
    sim::CheckFault("PelkTrace::SetSeverity");
    int32_t value = static_cast<int32_t>(severity);
    sim::JournalAdd("PelkTrace::SetSeverity(" + std::to_string(value) + ")");
    auto state = State();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->severity = value;
}

namespace sim {
// Entry for the library's own messages. It uses the same filter and outputs as PelkTrace but skips
// the fault check and the journal.
void Trace(int severity, std::string const &message) {
    Write(severity, std::string(SeverityWord(severity)) + ": " + message);
}
}  // namespace sim

}  // namespace Pelkar
