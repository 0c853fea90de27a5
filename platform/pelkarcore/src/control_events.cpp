// Control API of the simulation for events, plug-and-play events and the
// trace (tests load it through ctypes).
#include <cstring>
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
