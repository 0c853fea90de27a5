#pragma once
// One simulated camera on the simulated bus, and the process-wide registry
// of them.
//
// A Device is shared (std::shared_ptr) between the registry and every camera
// object bound to it. Its identity and connection state are guarded by
// `mutex`; the three parts owned by other areas (features, stream, events)
// guard themselves. They must stay default-constructible.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pelkar/CamInfo.h"
#include "EventHub.h"
#include "FeatureTable.h"
#include "Stream.h"

namespace Pelkar { namespace sim {

class Device {
public:
    Device() = default;
    Device(Device const &) = delete;
    Device &operator=(Device const &) = delete;

    // Identity and state, guarded by mutex.
    mutable std::mutex mutex;
    CamInfoTexts texts;
    bool connectable = true;
    bool online = true;        // on the simulated bus
    uint64_t offlineCount = 0; // times the device went offline
    uint64_t connections = 0;  // camera objects bound to it
    bool streaming = false;

    FeatureTable features;
    Stream stream;
    EventHub events;

    std::string Id() const;
    CamInfo Info() const;
    std::string Text(CamInfoText which) const;
};

// Registry. Devices are listed in the order they were added.
std::shared_ptr<Device> AddDevice(CamInfoTexts const &texts, bool connectable);
bool RemoveDevice(std::string const &id);  // false when unknown
std::shared_ptr<Device> FindDevice(std::string const &id);  // by id only; null when unknown
std::vector<std::shared_ptr<Device>> Devices();

// The device that Connect selects for a name: the empty name selects the
// first connectable online device; otherwise the name is matched against the
// id, serial number, IP address and MAC address. Null when none matches.
std::shared_ptr<Device> SelectDevice(std::string const &name);

// Takes a device off the bus (plugged=false) or back on. Runs the plug hooks.
bool PlugDevice(std::string const &id, bool plugged);

// Puts the simulation back into its known start state: the three default
// cameras, empty journal, no armed faults; runs the reset hooks first.
void ResetSimulation();

// Hooks for the other areas, registered at start (e.g. from a static
// initialiser); each runs without the registry lock held.
using ResetHook = std::function<void()>;
using PlugHook = std::function<void(Device &, bool plugged)>;
using StreamHook = std::function<void(Device &, bool streaming)>;  // throws to refuse
void AddResetHook(ResetHook hook);
void AddPlugHook(PlugHook hook);
void AddStreamHook(StreamHook hook);
void RunStreamHooks(Device &device, bool streaming);

}}  // namespace Pelkar::sim
