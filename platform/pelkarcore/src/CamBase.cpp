// Camera objects: construction, connection, streaming, state, description,
// library version. The other operations live in the areas' own files.
#include "pelkar/CamBase.h"

#include <string>

#include "sim/CamLink.h"
#include "sim/Device.h"
#include "sim/Faults.h"
#include "sim/Journal.h"
#include "sim/Live.h"

namespace Pelkar {

using sim::CheckFault;
using sim::JournalAdd;

// The comma expression runs the fault check before the link is allocated. If the check throws,
// nothing has been journaled or counted as live, and the destructor does not run either.
CamBase::CamBase() : m_link((CheckFault("CamBase::CamBase"), std::make_shared<sim::CamLink>())) {
    JournalAdd("CamBase::CamBase()");
    sim::LiveAdd("CamBase", this);
}

// A copy gets its own link, so disconnecting one camera leaves the other connected. Both links
// point at the same device, whose connection count goes from 1 to 2, for example.
CamBase::CamBase(CamBase const &other)
    : m_link((CheckFault("CamBase::CamBase"), std::make_shared<sim::CamLink>())) {
    JournalAdd("CamBase::CamBase(CamBase const &)");
    auto device = other.SimDevicePtr();
    if (device) {
        // The connection is counted before the link publishes the device, so the count covers this
        // camera from the first moment it can be used.
        std::lock_guard<std::mutex> lock(device->mutex);
        device->connections++;
    }
    m_link->Exchange(device);
    sim::LiveAdd("CamBase", this);
}

namespace {

// Drops one connection of a device. The last connection also ends streaming
// and runs the stream hooks, so the acquisition thread is stopped (and a
// running image callback has returned) before the caller goes on.
void ReleaseDevice(std::shared_ptr<sim::Device> const &device) {
    // Null stands for a camera that was not connected, which lets callers pass on whatever the
    // link held before.
    if (!device)
        return;
    bool stop = false;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        device->connections--;
        // With two connections on a streaming device, the first release leaves 1 and the stream
        // runs on; the second leaves 0 and stops it. The decision is made under the mutex, but the
        // hooks run after it is released.
        stop = device->streaming && device->connections == 0;
        if (stop)
            device->streaming = false;
    }
    if (stop)
        sim::RunStreamHooks(*device, false);
}

}  // namespace

CamBase::~CamBase() {
    // From here on the camera's accessors find it destroyed; a call that
    // already holds the device finishes on it.
    std::shared_ptr<sim::Device> previous = m_link->Detach();
    // Destructors are noexcept by default, so an exception from the stream hooks would end the
    // process if it got out of here.
    try {
        ReleaseDevice(previous);
    } catch (...) {
        // A destructor reports nothing; the stream is marked stopped anyway.
    }
    sim::LiveRemove("CamBase", this);
}

std::shared_ptr<sim::Device> CamBase::SimDevicePtr() const { return m_link->Get(); }

// Weak, so whoever holds the result does not prolong the link's life and can notice that the
// camera is gone.
std::weak_ptr<sim::CamLink> CamBase::Link() const { return m_link; }

// Hands out shared ownership: a caller that keeps the result can finish its work even if another
// thread disconnects the camera meanwhile.
std::shared_ptr<sim::Device> CamBase::NeedSimDevice() const {
    auto device = SimDevicePtr();
    if (!device)
        throw NotConnectedException("Camera is not connected");
    return device;
}

sim::Device &CamBase::SimDevice() const {
    // The camera keeps the device alive until it disconnects or dies.
    return *NeedSimDevice();
}

// The new device is found, checked and counted before the old one is released, so a failed Connect
// leaves the existing connection as it was. Reconnecting to the same device takes its count from 1
// to 2 and back to 1; it does not reach 0, and a running stream goes on.
CamBase &CamBase::Connect(PelkString const &name) {
    CheckFault("CamBase::Connect");
    JournalAdd("CamBase::Connect(" + name.str() + ")");
    auto device = sim::SelectDevice(name.str());
    if (!device)
        throw InvalidArgumentException("No camera matches the name");
    {
        // Checks and increment share one lock, so the device cannot go offline between being
        // accepted and being counted.
        std::lock_guard<std::mutex> lock(device->mutex);
        if (!device->online)
            throw NotConnectedException("Camera is offline");
        if (!device->connectable)
            throw NoAccessException("Camera is not connectable");
        device->connections++;
    }
    ReleaseDevice(m_link->Exchange(device));
    return *this;
}

CamBase &CamBase::Disconnect() {
    CheckFault("CamBase::Disconnect");
    JournalAdd("CamBase::Disconnect()");
    // The exchange leaves the link empty and yields the previous device. On an unconnected camera
    // that is null and the call does nothing more.
    ReleaseDevice(m_link->Exchange(nullptr));
    return *this;
}

bool CamBase::IsConnected() const {
    CheckFault("CamBase::IsConnected");
    JournalAdd("CamBase::IsConnected()");
    return SimDevicePtr() != nullptr;
}

CamBase &CamBase::StartStreaming() {
    CheckFault("CamBase::StartStreaming");
    JournalAdd("CamBase::StartStreaming()");
    auto device = NeedSimDevice();
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        if (!device->online)
            throw NotConnectedException("Camera is offline");
        // Streaming is a state of the device, so a second camera on the same device finds it
        // running and does not start it again.
        if (device->streaming)
            return *this;
    }
    sim::RunStreamHooks(*device, true);
    // The flag is set after the hooks have returned; if a hook throws, the device does not count
    // as streaming.
    std::lock_guard<std::mutex> lock(device->mutex);
    device->streaming = true;
    return *this;
}

CamBase &CamBase::StopStreaming() {
    CheckFault("CamBase::StopStreaming");
    JournalAdd("CamBase::StopStreaming()");
    auto device = NeedSimDevice();
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        if (!device->streaming)
            return *this;
        // Cleared before the hooks run, the reverse of StartStreaming, so a second stop returns
        // early. This ends the stream for all cameras connected to the device, however many there
        // are.
        device->streaming = false;
    }
    sim::RunStreamHooks(*device, false);
    return *this;
}

// Like IsOnline and GetOfflineCount, this answers for an unconnected camera with a plain false or
// 0 instead of throwing.
bool CamBase::IsStreaming() const {
    CheckFault("CamBase::IsStreaming");
    JournalAdd("CamBase::IsStreaming()");
    auto device = SimDevicePtr();
    if (!device)
        return false;
    std::lock_guard<std::mutex> lock(device->mutex);
    return device->streaming;
}

bool CamBase::IsOnline() const {
    CheckFault("CamBase::IsOnline");
    JournalAdd("CamBase::IsOnline()");
    auto device = SimDevicePtr();
    if (!device)
        return false;
    std::lock_guard<std::mutex> lock(device->mutex);
    return device->online;
}

uint64_t CamBase::GetOfflineCount() const {
    CheckFault("CamBase::GetOfflineCount");
    JournalAdd("CamBase::GetOfflineCount()");
    auto device = SimDevicePtr();
    if (!device)
        return 0;
    std::lock_guard<std::mutex> lock(device->mutex);
    return device->offlineCount;
}

CamInfo CamBase::GetInfo() const {
    CheckFault("CamBase::GetInfo");
    JournalAdd("CamBase::GetInfo()");
    auto device = NeedSimDevice();
    return device->Info();
}

PelkString CamBase::GetLibraryVersion() {
    CheckFault("CamBase::GetLibraryVersion");
    JournalAdd("CamBase::GetLibraryVersion()");
    return PelkString("1.4.2 (simulated cameras)");
}

}  // namespace Pelkar
