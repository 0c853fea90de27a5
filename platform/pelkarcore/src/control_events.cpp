// Control API of the simulation for events, plug-and-play events and the
// trace (tests load it through ctypes).
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "pelkar/PelkTrace.h"
#include "sim/Device.h"
#include "sim/Dispatch.h"
#include "sim/EventHub.h"
#include "sim/Trace.h"

#define PELKARSIM_API extern "C" __attribute__((visibility("default")))

using namespace Pelkar;

// Raises the event `name` on the camera as its firmware would (only if the
// event is enabled); id 0 lets the camera number it. -1: unknown camera.
PELKARSIM_API int pelkarsim_event_raise(char const *cameraId, char const *name, uint64_t id) {
    auto d = sim::FindDevice(cameraId);
    if (!d)
        return -1;
    d->events.SetCameraId(d->Id());
    d->events.Raise(name, id);
    return 0;
}

// Raises the events of one acquired frame, as the acquisition engine does.
PELKARSIM_API int pelkarsim_event_frame(char const *cameraId, uint64_t frameId) {
    auto d = sim::FindDevice(cameraId);
    if (!d)
        return -1;
    d->events.SetCameraId(d->Id());
    d->events.OnFrame(frameId);
    return 0;
}

// The enabled chunks of the camera, newline-separated, into buf (truncated,
// NUL-terminated). Returns the full length, or -1 for an unknown camera.
PELKARSIM_API long pelkarsim_chunks_enabled(char const *cameraId, char *buf, size_t size) {
    auto d = sim::FindDevice(cameraId);
    if (!d)
        return -1;
    std::string all;
    for (auto const &c : d->events.EnabledChunks())
        all += c + "\n";
    if (buf && size) {
        size_t n = all.size() < size - 1 ? all.size() : size - 1;
        std::memcpy(buf, all.data(), n);
        buf[n] = '\0';
    }
    return static_cast<long>(all.size());
}

// Writes a trace message from a library thread of its own (severity 1 to 3).
PELKARSIM_API void pelkarsim_trace_from_thread(int severity, char const *message) {
    std::string text = message ? message : "";
    std::thread t([severity, text] { sim::Trace(severity, text); });
    t.join();
}

// Returns once every callback that was on its way has been delivered.
PELKARSIM_API void pelkarsim_callbacks_flush(void) { sim::Dispatcher::Instance().Flush(); }

namespace {

// Traffic that a library thread makes by itself (pelkarsim_traffic).
struct Traffic {
    std::mutex mutex;
    std::condition_variable changed;
    std::string camera;
    uint32_t periodUs = 0;  // 0: idle
    bool started = false;

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return periodUs > 0; });
            std::string id = camera;
            auto period = std::chrono::microseconds(periodUs);
            lock.unlock();
            sim::PlugDevice(id, false);
            sim::PlugDevice(id, true);
            sim::Trace(2, "Traffic from " + id);
            lock.lock();
            changed.wait_for(lock, period, [this] { return periodUs == 0; });
        }
    }
};

Traffic &TheTraffic() {
    // Never destroyed: its thread runs until the process ends.
    static Traffic *traffic = [] {
        auto *t = new Traffic;
        sim::AddResetHook([t] {
            std::lock_guard<std::mutex> lock(t->mutex);
            t->periodUs = 0;
        });
        return t;
    }();
    return *traffic;
}

}  // namespace

// Starts (or, with period 0, stops) traffic that goes on by itself: every
// `periodUs` microseconds a library thread unplugs and replugs the camera
// (plug-and-play events of the camera and of the camera list) and writes a
// trace warning, until stopped, reset or the process ends.
PELKARSIM_API void pelkarsim_traffic(char const *cameraId, uint32_t periodUs) {
    Traffic &t = TheTraffic();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.camera = cameraId ? cameraId : "";
    t.periodUs = periodUs;
    if (!t.started) {
        t.started = true;
        std::thread([&t] { t.Run(); }).detach();
    }
    t.changed.notify_all();
}
