// Chunks, camera events, event callbacks and plug-and-play events of cameras
// and of the camera list.
#include <string>

#include "pelkar/CamBase.h"
#include "pelkar/CamInfo.h"
#include "pelkar/PelkCallback.h"
#include "sim/Device.h"
#include "sim/EventHub.h"
#include "sim/Faults.h"
#include "sim/Journal.h"

namespace Pelkar {

using sim::CheckFault;
using sim::JournalAdd;

namespace {

// The bound device, with its hub told the camera id that events carry.
std::shared_ptr<sim::Device> Need(CamBase const &camera) {
    auto device = camera.NeedSimDevice();
    // Done on each use, and before the caller reaches the hub, so anything the hub produces for
    // this call already has the id. Since the operations on a camera's hub go through Need(), none
    // of them has to set it itself.
    device->events.SetCameraId(device->Id());
    return device;
}

}  // namespace

// Returns a reference into the device's hub, not a copy. The device pointer taken here is dropped
// on return, so the camera's connection is what keeps the device there while the caller reads the
// list.
PelkStringList const &CamBase::GetAvailableChunks() {
    CheckFault("CamBase::GetAvailableChunks");
    JournalAdd("CamBase::GetAvailableChunks()");
    return Need(*this)->events.AvailableChunks();
}

CamBase &CamBase::EnableChunk(PelkString const &name) {
    CheckFault("CamBase::EnableChunk");
    // Fault check first, then the journal, then Need(): a call on an unconnected camera is
    // journaled and afterwards throws NotConnectedException. The other camera operations in this
    // group follow the same order.
    JournalAdd("CamBase::EnableChunk(" + name.str() + ")");
    Need(*this)->events.EnableChunk(name.str());
    return *this;
}

CamBase &CamBase::DisableChunk(PelkString const &name) {
    CheckFault("CamBase::DisableChunk");
    JournalAdd("CamBase::DisableChunk(" + name.str() + ")");
    Need(*this)->events.DisableChunk(name.str());
    return *this;
}

PelkStringList const &CamBase::GetAvailableEvents() {
    CheckFault("CamBase::GetAvailableEvents");
    JournalAdd("CamBase::GetAvailableEvents()");
    return Need(*this)->events.AvailableEvents();
}

// As with the other lists, the caller gets a reference obtained from the hub and has to keep the
// camera connected while using it.
PelkStringList const &CamBase::GetEnabledEvents() {
    CheckFault("CamBase::GetEnabledEvents");
    JournalAdd("CamBase::GetEnabledEvents()");
    return Need(*this)->events.EnabledEvents();
}

CamBase &CamBase::EnableEvent(PelkString const &name, uint32_t value) {
    CheckFault("CamBase::EnableEvent");
    // An event named "X" with value 3 is journaled as "CamBase::EnableEvent(X,3)".
    JournalAdd("CamBase::EnableEvent(" + name.str() + "," + std::to_string(value) + ")");
    Need(*this)->events.EnableEvent(name.str(), value);
    return *this;
}

CamBase &CamBase::DisableEvent(PelkString const &name) {
    CheckFault("CamBase::DisableEvent");
    JournalAdd("CamBase::DisableEvent(" + name.str() + ")");
    Need(*this)->events.DisableEvent(name.str());
    return *this;
}

// The hub does the waiting, and no lock is taken at this level, so other threads can go on using
// the same camera object meanwhile.
PelkEvent CamBase::GetEvent(PelkString const &name, uint32_t timeout) {
    CheckFault("CamBase::GetEvent");
    JournalAdd("CamBase::GetEvent(" + name.str() + "," + std::to_string(timeout) + ")");
    auto device = Need(*this);  // held while waiting
    return device->events.GetEvent(name.str(), timeout);
}

CamBase &CamBase::ClearEvents(PelkString const &name) {
    CheckFault("CamBase::ClearEvents");
    JournalAdd("CamBase::ClearEvents(" + name.str() + ")");
    Need(*this)->events.ClearEvents(name.str());
    return *this;
}

// The callback comes before the name, and the hub takes them in the same order. The journal shows
// only the name, as a callback has no text form.
CamBase &CamBase::EnableEventCallback(PelkEventCallback const &callback, PelkString const &name) {
    CheckFault("CamBase::EnableEventCallback");
    JournalAdd("CamBase::EnableEventCallback(" + name.str() + ")");
    Need(*this)->events.EnableCallback(callback, name.str());
    return *this;
}

// Works by name alone, so the caller does not need to have kept the callback it registered.
CamBase &CamBase::DisableEventCallback(PelkString const &name) {
    CheckFault("CamBase::DisableEventCallback");
    JournalAdd("CamBase::DisableEventCallback(" + name.str() + ")");
    Need(*this)->events.DisableCallback(name.str());
    return *this;
}

// Plug-and-play events of this one device, read from its hub. The functions of the same name on
// CamInfoList use a separate process-wide object.
PelkEvent CamBase::GetPnPEvent(uint32_t timeout) {
    CheckFault("CamBase::GetPnPEvent");
    JournalAdd("CamBase::GetPnPEvent(" + std::to_string(timeout) + ")");
    auto device = Need(*this);  // held while waiting
    return device->events.GetPnPEvent(timeout);
}

CamBase &CamBase::ClearPnPEvents() {
    CheckFault("CamBase::ClearPnPEvents");
    JournalAdd("CamBase::ClearPnPEvents()");
    Need(*this)->events.ClearPnPEvents();
    return *this;
}

// Unlike EnableEventCallback there is no name to give: the hub keeps plug-and-play callbacks
// behind functions of their own.
CamBase &CamBase::EnablePnPEventCallback(PelkEventCallback const &callback) {
    CheckFault("CamBase::EnablePnPEventCallback");
    JournalAdd("CamBase::EnablePnPEventCallback()");
    Need(*this)->events.EnablePnPCallback(callback);
    return *this;
}

CamBase &CamBase::DisablePnPEventCallback() {
    CheckFault("CamBase::DisablePnPEventCallback");
    JournalAdd("CamBase::DisablePnPEventCallback()");
    Need(*this)->events.DisablePnPCallback();
    return *this;
}

// Needs no connected camera, since the events come from the ListPnP singleton and not from a
// device's hub.
PelkEvent CamInfoList::GetPnPEvent(uint32_t timeout) {
    CheckFault("CamInfoList::GetPnPEvent");
    JournalAdd("CamInfoList::GetPnPEvent(" + std::to_string(timeout) + ")");
    return sim::ListPnP::Instance().Get(timeout);
}

CamInfoList &CamInfoList::ClearPnPEvents() {
    CheckFault("CamInfoList::ClearPnPEvents");
    JournalAdd("CamInfoList::ClearPnPEvents()");
    // The state lives in the singleton and not in the list object; *this is returned only so that
    // calls can be chained.
    sim::ListPnP::Instance().Clear();
    return *this;
}

CamInfoList &CamInfoList::EnablePnPEventCallback(PelkEventCallback const &callback) {
    CheckFault("CamInfoList::EnablePnPEventCallback");
    JournalAdd("CamInfoList::EnablePnPEventCallback()");
    // Takes effect for the process as a whole, because there is one ListPnP instance.
    sim::ListPnP::Instance().EnableCallback(callback);
    return *this;
}

CamInfoList &CamInfoList::DisablePnPEventCallback() {
    CheckFault("CamInfoList::DisablePnPEventCallback");
    JournalAdd("CamInfoList::DisablePnPEventCallback()");
    sim::ListPnP::Instance().DisableCallback();
    return *this;
}

}  // namespace Pelkar
