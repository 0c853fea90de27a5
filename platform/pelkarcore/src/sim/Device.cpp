/*
 * Keeps the process-wide list of simulated cameras, and the hooks that other areas run on reset,
 * plug and stream changes. Functions that use the list first make sure the default cameras exist,
 * then work under the registry mutex; the hook lists share a second mutex. Where a registry lock
 * and a device lock are held together, the registry lock comes first, so code holding a device's
 * mutex must not call into the registry. Hooks are copied under their lock and called after it is
 * released.
 */
#include "Device.h"

#include <algorithm>
#include <new>

#include "pelkar/CamBase.h"
#include "Faults.h"
#include "Fork.h"
#include "Journal.h"

namespace Pelkar { namespace sim {

// The mutex is not recursive, so code already holding it must read texts directly, as SelectDevice
// does.
std::string Device::Id() const {
    std::lock_guard<std::mutex> lock(mutex);
    return texts[kId];
}

CamInfo Device::Info() const {
    std::lock_guard<std::mutex> lock(mutex);
    return CamInfo(texts, connectable);
}

std::string Device::Text(CamInfoText which) const {
    std::lock_guard<std::mutex> lock(mutex);
    return texts[which];
}

namespace {

// The registry lives for the whole process (never destroyed at exit, so no
// device is torn down after the parts it holds are gone).
// Function-local so that hooks registered from other files' static
// initialisers find them.
std::mutex &RegistryMutex() {
    // The lambda runs once, on the first call, so the mutex is passed to ForkLock a single time
    // and before anyone can lock it.
    static auto *m = [] {
        auto *m = new std::mutex;  // guards the device list
        ForkLock(*m, kForkRankDevices);
        return m;
    }();
    return *m;
}
std::vector<std::shared_ptr<Device>> &DeviceList() {
    static auto *v = new std::vector<std::shared_ptr<Device>>;
    return *v;
}

std::mutex &HookMutex() {
    static auto *m = [] {
        auto *m = new std::mutex;
        ForkLock(*m, kForkRankHooks);
        return m;
    }();
    return *m;
}
std::vector<ResetHook> &ResetHooks() {
    static auto &hooks = *new std::vector<ResetHook>;
    return hooks;
}
std::vector<PlugHook> &PlugHooks() {
    static auto &hooks = *new std::vector<PlugHook>;
    return hooks;
}
std::vector<StreamHook> &StreamHooks() {
    static auto &hooks = *new std::vector<StreamHook>;
    return hooks;
}

CamInfoTexts GevTexts(char const *id, char const *model, char const *serial, char const *ip, char const *mac) {
    CamInfoTexts t;
    t[kId] = id;
    t[kModelName] = model;
    t[kSerialNumber] = serial;
    t[kTLType] = "GigEVision";
    t[kVendorName] = "Pelkar";
    t[kGevIpAddress] = ip;
    t[kGevSubnetMask] = "255.255.255.0";
    t[kGevGateway] = "0.0.0.0";
    t[kGevMACAddress] = mac;
    return t;
}

// Fills the device before listing it, so no other thread sees it half set and its own mutex is not
// needed. It must not call EnsureDefaults: AddDefaults gets here from inside that call_once, and
// re-entering it would deadlock. Ids are not checked for duplicates; FindDevice returns the one
// added first.
std::shared_ptr<Device> Push(CamInfoTexts const &texts, bool connectable) {
    auto d = std::make_shared<Device>();
    d->texts = texts;
    d->connectable = connectable;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    DeviceList().push_back(d);
    return d;
}

void AddDefaults() {
    Push(GevTexts("GEV:02:00:00:21:00:01", "SimCam G-1300", "21000001", "192.168.10.11",
                       "02:00:00:21:00:01"),
              true);
    CamInfoTexts u;
    u[kId] = "U3V:21000002";
    u[kModelName] = "SimCam U-1600";
    u[kSerialNumber] = "21000002";
    u[kTLType] = "USB3Vision";
    u[kVendorName] = "Pelkar";
    u[kUSB3VisionGUID] = "0xFFFF0021000002";
    u[kUSBPortID] = "2-1.4";
    Push(u, true);
    // In use by another host: listed, but not connectable.
    Push(GevTexts("GEV:02:00:00:21:00:03", "SimCam G-2000", "21000003", "192.168.10.13",
                       "02:00:00:21:00:03"),
              false);
}

// In a child of fork(): the listed devices' own locks may have been held by
// threads that the child does not have; their streams have stopped (the
// producers are not there).
void DevicesAfterFork() {
    for (auto &d : DeviceList()) {
        // Builds a new, unlocked mutex in place, because the child cannot unlock one owned by a
        // thread it lacks.
        new (&d->mutex) std::mutex;
        d->streaming = false;
        d->features.AfterFork();
        d->events.AfterFork();
    }
}

void EnsureDefaults() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Registered here and not in AddDefaults, which runs again on each reset.
        ForkChild(kForkOrderDevices, DevicesAfterFork);
        AddDefaults();
    });
}

}  // namespace

std::shared_ptr<Device> AddDevice(CamInfoTexts const &texts, bool connectable) {
    EnsureDefaults();
    return Push(texts, connectable);
}

bool RemoveDevice(std::string const &id) {
    EnsureDefaults();
    std::shared_ptr<Device> gone;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        auto it = std::find_if(DeviceList().begin(), DeviceList().end(),
                               [&](std::shared_ptr<Device> const &d) { return d->Id() == id; });
        if (it == DeviceList().end())
            return false;
        // Keeps the device alive past the erase, so it can be marked offline once the registry
        // lock is released.
        gone = *it;
        DeviceList().erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(gone->mutex);
        // Only a change from online to offline counts: a device already unplugged with
        // offlineCount 1 stays at 1 when removed.
        if (gone->online) {
            gone->online = false;
            gone->offlineCount++;
        }
    }
    return true;
}

std::shared_ptr<Device> FindDevice(std::string const &id) {
    EnsureDefaults();
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (auto &d : DeviceList())
        if (d->Id() == id)
            return d;
    return nullptr;
}

// Returns a copy of the list; its shared pointers keep the devices valid even if they are removed
// meanwhile.
std::vector<std::shared_ptr<Device>> Devices() {
    EnsureDefaults();
    std::lock_guard<std::mutex> lock(RegistryMutex());
    return DeviceList();
}

// Only the empty name filters on state. With untouched defaults it picks the G-1300, while
// "21000003" returns the G-2000 although that one is not connectable.
std::shared_ptr<Device> SelectDevice(std::string const &name) {
    for (auto &d : Devices()) {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (name.empty()) {
            if (d->connectable && d->online)
                return d;
            continue;
        }
        if (name == d->texts[kId] || name == d->texts[kSerialNumber] ||
            (!d->texts[kGevIpAddress].empty() && name == d->texts[kGevIpAddress]) ||
            (!d->texts[kGevMACAddress].empty() && name == d->texts[kGevMACAddress]))
            return d;
    }
    return nullptr;
}

bool PlugDevice(std::string const &id, bool plugged) {
    auto d = FindDevice(id);
    if (!d)
        return false;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // True means the id is known, not that something changed. Unplugging twice takes
        // offlineCount from 0 to 1 once and runs the hooks once.
        if (d->online == plugged)
            return true;
        d->online = plugged;
        if (!plugged) {
            d->offlineCount++;
            d->streaming = false;
        }
    }
    // The device lock is released by now, so a hook may call Id() or lock the device itself.
    std::vector<PlugHook> hooks;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hooks = PlugHooks();
    }
    for (auto &h : hooks)
        h(*d, plugged);
    return true;
}

void ResetSimulation() {
    EnsureDefaults();  // the start state exists before it is replaced
    std::vector<ResetHook> hooks;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hooks = ResetHooks();
    }
    // Runs while the old devices are still listed, so hooks can reach them through Devices().
    for (auto &h : hooks)
        h();
    std::vector<std::shared_ptr<Device>> old;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        old.swap(DeviceList());
    }
    for (auto &d : old) {
        // Cameras still bound to an old device see it gone from the bus.
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->online) {
            d->online = false;
            d->offlineCount++;
        }
        d->streaming = false;
    }
    // Called directly because call_once has already been used up above. Without that earlier call,
    // the next lookup would add the defaults again, giving six devices instead of three.
    AddDefaults();
    CamInfoList::Get().Refresh();
    ClearFaults();
    JournalClear();
}

void AddResetHook(ResetHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    ResetHooks().push_back(std::move(hook));
}
void AddPlugHook(PlugHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    PlugHooks().push_back(std::move(hook));
}
void AddStreamHook(StreamHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    StreamHooks().push_back(std::move(hook));
}
// Hooks run in the order they were added. One that throws ends the loop: later hooks are skipped
// and the exception reaches the caller.
void RunStreamHooks(Device &device, bool streaming) {
    std::vector<StreamHook> hooks;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hooks = StreamHooks();
    }
    for (auto &h : hooks)
        h(device, streaming);
}

}}  // namespace Pelkar::sim
