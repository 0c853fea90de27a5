// Control API of the acquisition simulation, for tests (loaded through ctypes).
#include <cstdint>
#include <string>

#include "pelkar/PelkException.h"
#include "sim/Device.h"
#include "sim/Stream.h"

#define PELKARSIM_API extern "C" __attribute__((visibility("default")))

using namespace Pelkar;

namespace {
std::shared_ptr<sim::Device> Find(char const *id) { return id ? sim::FindDevice(id) : nullptr; }
}  // namespace

// Sets the pixel format and size of the images a camera produces.
// Returns 0; -1 for an unknown camera; -2 for a bad format or size.
PELKARSIM_API int pelkarsim_images_configure(char const *id, char const *format, uint64_t width, uint64_t height) {
    auto device = Find(id);
    if (!device)
        return -1;
    try {
        device->stream.Configure(format ? format : "", width, height);
    } catch (PelkException const &) {
        return -2;
    }
    return 0;
}

// Frames per second while streaming; 0: frames only on pelkarsim_images_trigger.
PELKARSIM_API int pelkarsim_images_set_rate(char const *id, double fps) {
    auto device = Find(id);
    if (!device)
        return -1;
    try {
        device->stream.SetFrameRate(fps);
    } catch (PelkException const &) {
        return -2;
    }
    return 0;
}

// Makes a streaming camera produce `frames` images now.
PELKARSIM_API int pelkarsim_images_trigger(char const *id, uint64_t frames) {
    auto device = Find(id);
    if (!device)
        return -1;
    device->stream.Trigger(frames);
    return 0;
}

// Waits until the camera has made `count` frames in all (produced + lost); 1 when it has,
// 0 on time-out, -1 for an unknown camera.
PELKARSIM_API int pelkarsim_images_wait(char const *id, uint64_t count, uint32_t timeout_ms) {
    auto device = Find(id);
    if (!device)
        return -1;
    return device->stream.WaitProduced(count, timeout_ms) ? 1 : 0;
}

// Counters of the camera's acquisition: out[0] produced, out[1] delivered to
// callbacks, out[2] dropped for buffer reuse, out[3] lost for lack of a
// buffer, out[4] exceptions thrown by callbacks.
PELKARSIM_API int pelkarsim_images_stats(char const *id, uint64_t *out) {
    auto device = Find(id);
    if (!device || !out)
        return -1;
    auto const s = device->stream.GetStats();
    out[0] = s.produced;
    out[1] = s.delivered;
    out[2] = s.dropped;
    out[3] = s.lost;
    out[4] = s.callbackErrors;
    return 0;
}

// 1 while the camera's acquisition thread runs, 0 otherwise, -1 unknown camera.
PELKARSIM_API int pelkarsim_images_running(char const *id) {
    auto device = Find(id);
    if (!device)
        return -1;
    return device->stream.Running() ? 1 : 0;
}

// Copies what() of the last exception a callback threw into buf (NUL-terminated,
// truncated to size). Returns the full length, or -1 for an unknown camera.
PELKARSIM_API long pelkarsim_images_last_callback_error(char const *id, char *buf, size_t size) {
    auto device = Find(id);
    if (!device)
        return -1;
    std::string const text = device->stream.GetStats().lastCallbackError;
    if (buf && size) {
        size_t const n = text.size() < size - 1 ? text.size() : size - 1;
        text.copy(buf, n);
        buf[n] = 0;
    }
    return long(text.size());
}
