// Camera operations for acquisition: images, the image callback, user
// buffers and buffer counts. The work is done by the device's stream
// (sim/Stream.h), which the stream hook below starts and stops.
#include <memory>
#include <string>

#include "pelkar/BufferBase.h"
#include "pelkar/CamBase.h"
#include "pelkar/Image.h"
#include "pelkar/PelkCallback.h"
#include "sim/Device.h"
#include "sim/Faults.h"
#include "sim/Journal.h"
#include "sim/Stream.h"

namespace Pelkar {

using sim::CheckFault;
using sim::JournalAdd;

namespace {

// Reduces a pointer to "buffer" or "null", because addresses differ from run to run and would make
// journal lines impossible to compare.
std::string Pointer(void const *p) {
    return p ? "buffer" : "null";
}

// Streaming on a device starts and stops its acquisition thread.
struct StreamHookInstaller {
    // Runs during static initialisation through the global object below, so the hooks are in place
    // before CamBase starts or stops a stream from main onwards.
    StreamHookInstaller() {
        sim::AddStreamHook([](sim::Device &device, bool streaming) {
            if (!streaming) {
                device.stream.Stop();
                return;
            }
            // The hook receives a plain reference, but Start takes a weak pointer, so the owning
            // pointer is looked up by address in the device list. If the device is not in the
            // list, self stays empty.
            std::weak_ptr<sim::Device> self;
            for (auto const &d : sim::Devices())
                if (d.get() == &device)
                    self = d;
            device.stream.Start(self);
        });
        // A reset stops every stream, so no library thread outlives the test that started it.
        sim::AddResetHook([] {
            for (auto const &d : sim::Devices())
                d->stream.Stop();
        });
    }
} g_streamHookInstaller;

}  // namespace

Image CamBase::GetImage(uint32_t timeout) {
    CheckFault("CamBase::GetImage");
    JournalAdd("CamBase::GetImage(" + std::to_string(timeout) + ")");
    // The local pointer keeps the device, and so its stream, alive for as long as GetImage waits,
    // even if the camera is disconnected meanwhile.
    auto device = NeedSimDevice();
    return device->stream.GetImage(timeout);
}

CamBase &CamBase::ClearImages() {
    CheckFault("CamBase::ClearImages");
    JournalAdd("CamBase::ClearImages()");
    // The temporary pointer lives until the end of the full expression, so the device outlasts the
    // stream call. The other one-line forwards here rely on the same rule.
    NeedSimDevice()->stream.ClearImages();
    return *this;
}

CamBase &CamBase::EnableImageCallback(PelkImageCallback const &callback) {
    CheckFault("CamBase::EnableImageCallback");
    JournalAdd("CamBase::EnableImageCallback()");
    // The callback is registered with the device's stream, not with this camera object, so it is
    // shared by the cameras connected to that device.
    NeedSimDevice()->stream.EnableCallback(callback);
    return *this;
}

CamBase &CamBase::DisableImageCallback() {
    CheckFault("CamBase::DisableImageCallback");
    JournalAdd("CamBase::DisableImageCallback()");
    NeedSimDevice()->stream.DisableCallback();
    return *this;
}

CamBase &CamBase::SetUserBufferMode(bool mode) {
    CheckFault("CamBase::SetUserBufferMode");
    JournalAdd(std::string("CamBase::SetUserBufferMode(") + (mode ? "true" : "false") + ")");
    NeedSimDevice()->stream.SetUserBufferMode(mode);
    return *this;
}

// The getters in this group need a connection too: they throw NotConnectedException instead of
// returning a default as IsStreaming does.
bool CamBase::GetUserBufferMode() {
    CheckFault("CamBase::GetUserBufferMode");
    JournalAdd("CamBase::GetUserBufferMode()");
    return NeedSimDevice()->stream.UserBufferMode();
}

CamBase &CamBase::AddUserBuffer(BufferBase *buffer) {
    CheckFault("CamBase::AddUserBuffer");
    // The journal entry is written before the connection is checked, so a call on an unconnected
    // camera still shows up there. A null buffer is passed on to the stream unchanged.
    JournalAdd("CamBase::AddUserBuffer(" + Pointer(buffer) + ")");
    NeedSimDevice()->stream.AddUserBuffer(buffer);
    return *this;
}

CamBase &CamBase::RevokeUserBuffer(BufferBase *buffer) {
    CheckFault("CamBase::RevokeUserBuffer");
    JournalAdd("CamBase::RevokeUserBuffer(" + Pointer(buffer) + ")");
    NeedSimDevice()->stream.RevokeUserBuffer(buffer);
    return *this;
}

CamBase &CamBase::SetImageBufferCount(size_t count) {
    CheckFault("CamBase::SetImageBufferCount");
    // The count is not checked here; the stream receives it as given.
    JournalAdd("CamBase::SetImageBufferCount(" + std::to_string(count) + ")");
    NeedSimDevice()->stream.SetBufferCount(count);
    return *this;
}

size_t CamBase::GetImageBufferCount() {
    CheckFault("CamBase::GetImageBufferCount");
    JournalAdd("CamBase::GetImageBufferCount()");
    return NeedSimDevice()->stream.BufferCount();
}

CamBase &CamBase::SetImageBufferCycleCount(size_t count) {
    CheckFault("CamBase::SetImageBufferCycleCount");
    JournalAdd("CamBase::SetImageBufferCycleCount(" + std::to_string(count) + ")");
    NeedSimDevice()->stream.SetCycleCount(count);
    return *this;
}

size_t CamBase::GetImageBufferCycleCount() {
    CheckFault("CamBase::GetImageBufferCycleCount");
    JournalAdd("CamBase::GetImageBufferCycleCount()");
    return NeedSimDevice()->stream.CycleCount();
}

}  // namespace Pelkar
