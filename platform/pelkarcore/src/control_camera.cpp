// Control API of the simulation (cameras on the simulated bus), for tests.
// Loaded through ctypes; never part of the Python module.
#include <string>

#include "pelkar/CamInfo.h"
#include "sim/Device.h"

#define PELKARSIM_API extern "C" __attribute__((visibility("default")))

using namespace Pelkar;

// Back to the start state: the three default cameras (a GigE Vision camera,
// a USB3 Vision camera, a GigE Vision camera that is not connectable), an
// empty journal, no armed faults; the camera list is refreshed.
PELKARSIM_API void pelkarsim_reset(void) { sim::ResetSimulation(); }

// Adds a camera. tl_type "GigEVision" or "USB3Vision" (any text is kept).
// Returns 0, or -1 when a camera with that id exists.
PELKARSIM_API int pelkarsim_camera_add(char const *id, char const *model, char const *serial, char const *tl_type,
                                       int connectable) {
    if (!id || sim::FindDevice(id))
        return -1;
    sim::CamInfoTexts t;
    t[sim::kId] = id;
    t[sim::kModelName] = model ? model : "";
    t[sim::kSerialNumber] = serial ? serial : "";
    t[sim::kTLType] = tl_type ? tl_type : "";
    t[sim::kVendorName] = "Pelkar";
    sim::AddDevice(t, connectable != 0);
    return 0;
}

// Removes a camera from the bus for good (bound cameras see it offline).
PELKARSIM_API int pelkarsim_camera_remove(char const *id) { return sim::RemoveDevice(id) ? 0 : -1; }

// Sets one text of a camera (field: the order of CamInfo's getters, 0 = id
// ... 10 = MAC address) to the given bytes, which need not be valid UTF-8.
PELKARSIM_API int pelkarsim_camera_set_text(char const *id, int field, char const *bytes, size_t length) {
    auto d = sim::FindDevice(id);
    if (!d || field < 0 || field >= sim::kCamInfoTextCount)
        return -1;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->texts[field] = std::string(bytes ? bytes : "", bytes ? length : 0);
    return 0;
}

PELKARSIM_API int pelkarsim_camera_set_connectable(char const *id, int connectable) {
    auto d = sim::FindDevice(id);
    if (!d)
        return -1;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->connectable = connectable != 0;
    return 0;
}

// Takes the camera off the bus (plugged = 0) or puts it back; runs the plug hooks.
PELKARSIM_API int pelkarsim_camera_plug(char const *id, int plugged) {
    return sim::PlugDevice(id, plugged != 0) ? 0 : -1;
}

PELKARSIM_API int pelkarsim_camera_set_offline_count(char const *id, uint64_t count) {
    auto d = sim::FindDevice(id);
    if (!d)
        return -1;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->offlineCount = count;
    return 0;
}

// Camera objects bound to the camera, or -1 when unknown.
PELKARSIM_API long pelkarsim_camera_connections(char const *id) {
    auto d = sim::FindDevice(id);
    if (!d)
        return -1;
    std::lock_guard<std::mutex> lock(d->mutex);
    return static_cast<long>(d->connections);
}

// 1 when the camera streams, 0 when not, -1 when unknown.
PELKARSIM_API int pelkarsim_camera_streaming(char const *id) {
    auto d = sim::FindDevice(id);
    if (!d)
        return -1;
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->streaming ? 1 : 0;
}

PELKARSIM_API size_t pelkarsim_camera_count(void) { return sim::Devices().size(); }
