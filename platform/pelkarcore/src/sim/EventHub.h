#pragma once
// The chunks, camera events and plug-and-play events of one simulated camera,
// and the plug-and-play events of the camera list.
//
// ---- Hook for the acquisition engine --------------------------------------
// The acquisition thread calls, for every frame it produces,
//
//     device.events.OnFrame(frameId);
//
// which raises "FrameStart", "ExposureStart", "ExposureEnd" and "FrameEnd"
// (each only if enabled) with the frame id as event id. A single event is
// raised with Raise(name[, id]). Both are cheap when nothing is enabled, take
// only the hub's own lock for a moment, never block on a callback and never
// run a callback on the calling thread: callbacks run on the library's
// callback thread (sim/Dispatch.h). Safe from any thread.
// "AcquisitionStart" and "AcquisitionEnd" are raised by the hub itself when
// streaming starts and stops.
// ----------------------------------------------------------------------------
//
// Events: each enabled event name has a queue (GetEvent, ClearEvents) whose
// capacity is the value given to EnableEvent (0: not queued, callbacks only);
// when it is full the oldest event is dropped and a trace warning written.
// An event also goes to the callback enabled for its name and to the one
// enabled for the empty name (all events). The empty name in GetEvent takes
// the oldest event of any queue; in ClearEvents it clears every queue; in
// EnableChunk / DisableChunk it means every chunk.
//
// Plug-and-play: when the simulation unplugs a device ("DeviceRemoved") or
// plugs it back ("DeviceArrived"), the event goes to the device's own queue
// and callback (the camera objects bound to it) and to the camera list's.
//
// GetEvent / GetPnPEvent wait up to the time-out in milliseconds and return
// an empty event when none came.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pelkar/PelkEvent.h"
#include "pelkar/PelkString.h"

namespace Pelkar {

class PelkEventCallback;

namespace sim {

class EventHub {
public:
    EventHub();
    ~EventHub();
    EventHub(EventHub const &) = delete;
    EventHub &operator=(EventHub const &) = delete;

    // Acquisition hooks (see above).
    void OnFrame(uint64_t frameId);
    void Raise(std::string const &name, uint64_t id = 0);  // id 0: the hub numbers the event

    // The camera id that events carry.
    void SetCameraId(std::string const &id);

    // Chunks. Unknown names throw InvalidArgumentException.
    PelkStringList const &AvailableChunks();
    void EnableChunk(std::string const &name);
    void DisableChunk(std::string const &name);
    std::vector<std::string> EnabledChunks() const;  // in the order of AvailableChunks

    // Events. Unknown names throw InvalidArgumentException.
    PelkStringList const &AvailableEvents();
    PelkStringList const &EnabledEvents();
    void EnableEvent(std::string const &name, uint32_t capacity);
    void DisableEvent(std::string const &name);
    PelkEvent GetEvent(std::string const &name, uint32_t timeoutMs);
    void ClearEvents(std::string const &name);
    void EnableCallback(PelkEventCallback const &callback, std::string const &name);
    void DisableCallback(std::string const &name);  // delivers pending events first, waits for a running call

    // Plug-and-play events of the device.
    void RaisePnP(std::string const &name);
    PelkEvent GetPnPEvent(uint32_t timeoutMs);
    void ClearPnPEvents();
    void EnablePnPCallback(PelkEventCallback const &callback);
    void DisablePnPCallback();

    // In a child of fork(): the hub's locks and waits are made afresh (its
    // callback slots are made afresh with every other slot).
    void AfterFork();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The plug-and-play events of the process-wide camera list.
class ListPnP {
public:
    static ListPnP &Instance();
    void Raise(std::string const &name, std::string const &cameraId);
    PelkEvent Get(uint32_t timeoutMs);
    void Clear();
    void EnableCallback(PelkEventCallback const &callback);
    void DisableCallback();
    void Reset();

private:
    ListPnP();
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace sim
}  // namespace Pelkar
