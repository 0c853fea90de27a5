// Cam: every override journals "Cam::<op>" and then runs the CamBase operation.
#include "pelkar/CamBase.h"

#include "sim/Faults.h"
#include "sim/Journal.h"
#include "sim/Live.h"

namespace Pelkar {

// Cam adds a typed layer over CamBase: the base constructor has already run and journaled when
// this body starts, so the base entry comes first in the journal.
Cam::Cam() : CamBase() {
    sim::CheckFault("Cam::Cam");
    sim::JournalAdd("Cam::Cam()");
    sim::LiveAdd("Cam", this);
}

// The base copy binds the new camera to the same device as a further connection. The feature
// access object is not taken over from the other Cam; f() makes one for this object on demand.
Cam::Cam(Cam const &other) : CamBase(other) {
    sim::CheckFault("Cam::Cam");
    sim::JournalAdd("Cam::Cam(Cam const &)");
    sim::LiveAdd("Cam", this);
}

Cam::~Cam() {
    // m_f is still null if f() was never called. It is deleted here, before the CamBase destructor
    // gives up the device.
    if (m_f)
        sim::DeleteFeatureAccess(m_f);
    sim::LiveRemove("Cam", this);
}

// Creates the access object on the first call and returns that same object afterwards. The mutex
// keeps two threads from each creating one. The reference is good until this Cam is destroyed.
FeatureAccess &Cam::f() const {
    sim::CheckFault("Cam::f");
    sim::JournalAdd("Cam::f()");
    std::lock_guard<std::mutex> lock(m_fMutex);
    if (!m_f)
        m_f = sim::NewFeatureAccess(const_cast<Cam *>(this));
    return *m_f;
}

// The parameter and argument lists come in their own parentheses so that their commas do not split
// the macro arguments. The qualified CamBase:: call bypasses virtual dispatch, which would
// otherwise lead back into the override. Returning *this as Cam keeps the derived type for chained
// calls.
#define PELKAR_CAM_OVERRIDE(op, params, args)    \
    Cam &Cam::op params {                        \
        sim::JournalAdd("Cam::" #op);            \
        CamBase::op args;                        \
        return *this;                            \
    }

// As an example, SetFeature("Width", 640) with an int32_t journals "Cam::SetFeature" and then
// "CamBase::SetFeature(Width,int32,640)". The overrides have no fault check of their own, so the
// Cam entry is already written when the base operation checks for a fault or throws.
PELKAR_CAM_OVERRIDE(Connect, (PelkString const &name), (name))
PELKAR_CAM_OVERRIDE(Disconnect, (), ())
PELKAR_CAM_OVERRIDE(StartStreaming, (), ())
PELKAR_CAM_OVERRIDE(StopStreaming, (), ())
PELKAR_CAM_OVERRIDE(SetFeature, (PelkString const &name, bool value), (name, value))
PELKAR_CAM_OVERRIDE(SetFeature, (PelkString const &name, char const *value), (name, value))
PELKAR_CAM_OVERRIDE(SetFeature, (PelkString const &name, PelkString const &value), (name, value))
PELKAR_CAM_OVERRIDE(SetFeature, (PelkString const &name, double value), (name, value))
PELKAR_CAM_OVERRIDE(SetFeature, (PelkString const &name, int32_t value), (name, value))
PELKAR_CAM_OVERRIDE(SetFeature, (PelkString const &name, int64_t value), (name, value))
PELKAR_CAM_OVERRIDE(Execute, (PelkString const &name), (name))
PELKAR_CAM_OVERRIDE(WriteFeatureStack, (FeatureStack const &stack), (stack))
PELKAR_CAM_OVERRIDE(ClearImages, (), ())
PELKAR_CAM_OVERRIDE(EnableImageCallback, (PelkImageCallback const &callback), (callback))
PELKAR_CAM_OVERRIDE(DisableImageCallback, (), ())
PELKAR_CAM_OVERRIDE(SetUserBufferMode, (bool mode), (mode))
PELKAR_CAM_OVERRIDE(AddUserBuffer, (BufferBase * buffer), (buffer))
PELKAR_CAM_OVERRIDE(RevokeUserBuffer, (BufferBase * buffer), (buffer))
PELKAR_CAM_OVERRIDE(SetImageBufferCount, (size_t count), (count))
PELKAR_CAM_OVERRIDE(SetImageBufferCycleCount, (size_t count), (count))
PELKAR_CAM_OVERRIDE(SetSynchronFeatureMode, (bool mode), (mode))
PELKAR_CAM_OVERRIDE(SetAdjustFeatureValueMode, (bool mode), (mode))
PELKAR_CAM_OVERRIDE(EnableChunk, (PelkString const &name), (name))
PELKAR_CAM_OVERRIDE(DisableChunk, (PelkString const &name), (name))
PELKAR_CAM_OVERRIDE(EnableEvent, (PelkString const &name, uint32_t value), (name, value))
PELKAR_CAM_OVERRIDE(DisableEvent, (PelkString const &name), (name))
PELKAR_CAM_OVERRIDE(ClearEvents, (PelkString const &name), (name))
PELKAR_CAM_OVERRIDE(EnableEventCallback, (PelkEventCallback const &callback, PelkString const &name),
                    (callback, name))
PELKAR_CAM_OVERRIDE(DisableEventCallback, (PelkString const &name), (name))
PELKAR_CAM_OVERRIDE(ClearPnPEvents, (), ())
PELKAR_CAM_OVERRIDE(EnablePnPEventCallback, (PelkEventCallback const &callback), (callback))
PELKAR_CAM_OVERRIDE(DisablePnPEventCallback, (), ())

#undef PELKAR_CAM_OVERRIDE

}  // namespace Pelkar
