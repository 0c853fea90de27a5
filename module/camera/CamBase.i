// The camera classes CamBase and Cam. One section per area; each area adds
// its operations in its own section only. Operations whose library result
// is the camera (CamBase &, Cam &) return the caller's own object (see
// frame/frame.i). A shorter form with a fixed value for an omitted trailing
// argument is an %extend method declared right after the full form.
%{
#include "pelkar/CamBase.h"
#include "pelkar/PelkCallback.h"

// The enable and disable operations of the camera's callbacks note where each
// callback object is enabled (runtime/places.h): the place is the device the
// camera object reaches, which copies and other connections to that camera
// share. The module follows that device from what it sees (constructors,
// connects and disconnects); it asks the library right after a connect, and
// in each disable of its own through a camera object, where the camera's
// identifier may have changed since the enable (OwnDisable::admitted).
namespace pelkar_cams {

using pelkar_callbacks::CameraChange;
using pelkar_callbacks::CameraUse;
using pelkar_callbacks::PlaceChange;
using pelkar_callbacks::slot_image;
using pelkar_callbacks::slot_event;
using pelkar_callbacks::slot_camera_pnp;

std::string name_of(Pelkar::PelkString const &name) { return std::string(name.c_str(), name.length()); }

// The device that `cam` reaches, asked of the library: its identifier.
std::string ask_device(Pelkar::CamBase const *cam) { return "camera " + name_of(cam->GetInfo().GetId()); }

// Constructors: the object reaches nothing, or what `from` reaches.
template <class C>
C *made(C *cam, C const *from) {
    pelkar_callbacks::camera_made(static_cast<Pelkar::CamBase *>(cam), static_cast<Pelkar::CamBase const *>(from));
    return cam;
}

// Connect: the device is asked once the library has connected; when that
// fails, it is asked again by the next enable.
template <class C>
C &connect(C *cam, Pelkar::PelkString const &name) {
    CameraChange change(static_cast<Pelkar::CamBase *>(cam));
    C &result = cam->Connect(name);
    std::string device;
    try {
        device = ask_device(cam);
    } catch (...) {
    }
    change.connected(device);
    return result;
}
template <class C>
C &disconnect(C *cam) {
    CameraChange change(static_cast<Pelkar::CamBase *>(cam));
    C &result = cam->Disconnect();
    change.disconnected();
    return result;
}

// The place device of an enable through `cam`: the device it reaches; for
// an object whose device the module does not know, asked now (an exception
// of that question leaves the enable unmade). An object that reaches
// nothing counts as a device of its own (the library refuses it).
std::string enable_device(Pelkar::CamBase const *cam, CameraUse &use) {
    if (use.reach() == pelkar_callbacks::reach_none) {
        char own[48];
        snprintf(own, sizeof own, "object %p", (void const *)cam);
        return own;
    }
    if (use.reach() == pelkar_callbacks::reach_unknown)
        use.learned(ask_device(cam));
    return use.device();
}

// The same for a disable: false when the device is not known and cannot be
// asked (the library's disable is made then, without a note).
bool disable_device(Pelkar::CamBase const *cam, CameraUse &use, std::string &device) {
    try {
        device = enable_device(cam, use);
        return true;
    } catch (...) {
        return false;
    }
}

// The module's own disables (pelkar_callbacks::OwnDisable): through the
// camera object noted, only where it reaches the device of the place now.
std::string ask_camera(void const *cam) { return ask_device(static_cast<Pelkar::CamBase const *>(cam)); }
bool disable_image(void *owner, pelkar_callbacks::OwnDisable &step) {
    Pelkar::CamBase *cam = static_cast<Pelkar::CamBase *>(owner);
    CameraUse use(cam, true);
    if (!step.admitted(use, ask_camera))
        return false;
    cam->DisableImageCallback();
    return true;
}
bool disable_event(void *owner, pelkar_callbacks::OwnDisable &step) {
    Pelkar::CamBase *cam = static_cast<Pelkar::CamBase *>(owner);
    CameraUse use(cam, true);
    if (!step.admitted(use, ask_camera))
        return false;
    cam->DisableEventCallback(Pelkar::PelkString(step.name().c_str()));
    return true;
}
bool disable_pnp(void *owner, pelkar_callbacks::OwnDisable &step) {
    Pelkar::CamBase *cam = static_cast<Pelkar::CamBase *>(owner);
    CameraUse use(cam, true);
    if (!step.admitted(use, ask_camera))
        return false;
    cam->DisablePnPEventCallback();
    return true;
}

template <class C>
C &enable_image(C *cam, Pelkar::PelkImageCallback const &callback) {
    CameraUse use(static_cast<Pelkar::CamBase *>(cam));
    PlaceChange change(enable_device(cam, use), slot_image, std::string(), &callback);
    C &result = cam->EnableImageCallback(callback);
    change.enabled(&callback, static_cast<Pelkar::CamBase *>(cam), disable_image, use.connects());
    return result;
}
template <class C>
C &disable_image_of(C *cam) {
    CameraUse use(static_cast<Pelkar::CamBase *>(cam));
    std::string device;
    if (!disable_device(cam, use, device))
        return cam->DisableImageCallback();
    PlaceChange change(device, slot_image, std::string(), nullptr);
    C &result = cam->DisableImageCallback();
    change.disabled();
    return result;
}
template <class C>
C &enable_event(C *cam, Pelkar::PelkEventCallback const &callback, Pelkar::PelkString const &name) {
    CameraUse use(static_cast<Pelkar::CamBase *>(cam));
    PlaceChange change(enable_device(cam, use), slot_event, name_of(name), &callback);
    C &result = cam->EnableEventCallback(callback, name);
    change.enabled(&callback, static_cast<Pelkar::CamBase *>(cam), disable_event, use.connects());
    return result;
}
template <class C>
C &disable_event_of(C *cam, Pelkar::PelkString const &name) {
    CameraUse use(static_cast<Pelkar::CamBase *>(cam));
    std::string device;
    if (!disable_device(cam, use, device))
        return cam->DisableEventCallback(name);
    PlaceChange change(device, slot_event, name_of(name), nullptr);
    C &result = cam->DisableEventCallback(name);
    change.disabled();
    return result;
}
template <class C>
C &enable_pnp(C *cam, Pelkar::PelkEventCallback const &callback) {
    CameraUse use(static_cast<Pelkar::CamBase *>(cam));
    PlaceChange change(enable_device(cam, use), slot_camera_pnp, std::string(), &callback);
    C &result = cam->EnablePnPEventCallback(callback);
    change.enabled(&callback, static_cast<Pelkar::CamBase *>(cam), disable_pnp, use.connects());
    return result;
}
template <class C>
C &disable_pnp_of(C *cam) {
    CameraUse use(static_cast<Pelkar::CamBase *>(cam));
    std::string device;
    if (!disable_device(cam, use, device))
        return cam->DisablePnPEventCallback();
    PlaceChange change(device, slot_camera_pnp, std::string(), nullptr);
    C &result = cam->DisablePnPEventCallback();
    change.disabled();
    return result;
}

void destroy_camera(void *cam) { delete static_cast<Pelkar::CamBase *>(cam); }

}  // namespace pelkar_cams
%}

%define PELKAR_CAMERA_CALLBACKS(Class)
// What the object reaches is followed from its construction on.
%feature("action") Class::Class() "result = pelkar_cams::made(new Pelkar::Class(), (Pelkar::Class const *)0);";
%feature("action") Class::Class(Class const &other) "result = pelkar_cams::made(new Pelkar::Class(*arg1), arg1);";
%feature("action") Class::Connect(PelkString const &name) "result = &pelkar_cams::connect(arg1, *arg2);";
%feature("action") Class::Disconnect "result = &pelkar_cams::disconnect(arg1);";
%feature("action") Class::EnableImageCallback "result = &pelkar_cams::enable_image(arg1, *arg2);";
%feature("action") Class::DisableImageCallback "result = &pelkar_cams::disable_image_of(arg1);";
%feature("action") Class::EnableEventCallback(PelkEventCallback const &callback, PelkString const &name)
  "result = &pelkar_cams::enable_event(arg1, *arg2, *arg3);";
%feature("action") Class::DisableEventCallback(PelkString const &name)
  "result = &pelkar_cams::disable_event_of(arg1, *arg2);";
%feature("action") Class::EnablePnPEventCallback "result = &pelkar_cams::enable_pnp(arg1, *arg2);";
%feature("action") Class::DisablePnPEventCallback "result = &pelkar_cams::disable_pnp_of(arg1);";
// A camera destroyed through the module disables the callbacks last enabled
// through it first, and is deleted once no disable of the module's own on
// another thread calls through it (camera_gone).
%feature("action") Class::~Class "pelkar_callbacks::camera_gone(static_cast<Pelkar::CamBase *>(arg1), pelkar_cams::destroy_camera);";
%enddef

namespace Pelkar {

class Feature;
class FeatureList;
class FeatureStack;
class FeatureAccess;
class Image;
class BufferBase;
class PelkImageCallback;
class PelkEventCallback;

%rename(_f) Cam::f;

PELKAR_CAMERA_CALLBACKS(CamBase)
PELKAR_CAMERA_CALLBACKS(Cam)

// The camera's named feature set belongs to the camera: its memory (with the
// members) is recorded as a region of the camera, so the borrowed proxies of
// the set and of its members are cleared when the camera is destroyed through
// the module, after calls pinned in it have ended (runtime/regions.h,
// "Borrowed proxies and their owners"). The features and lists that the
// camera hands out belong to it as well (frame.i's rule for references).
%typemap(out, noblock=1) Pelkar::FeatureAccess & {
  $result = pelkar_frame::feature_set_result($1, arg1, $descriptor);
  if (!$result) SWIG_fail;
}

class CamBase {
public:
    // ---- camera object, connection and streaming ----
    CamBase();
    CamBase(CamBase const &other);
    virtual ~CamBase();
    virtual CamBase &Connect(PelkString const &name);
    %extend {
        CamBase &Connect() { return pelkar_cams::connect($self, Pelkar::PelkString("")); }
    }
    virtual CamBase &Disconnect();
    virtual bool IsConnected() const;
    virtual CamBase &StartStreaming();
    virtual CamBase &StopStreaming();
    virtual bool IsStreaming() const;
    virtual bool IsOnline() const;
    virtual uint64_t GetOfflineCount() const;
    virtual CamInfo GetInfo() const;
    static PelkString GetLibraryVersion();

    // ---- features by name, chunks and events, event callbacks, plug-and-play events ----
    virtual Feature &GetFeature(PelkString const &name) const;
    virtual bool HasFeature(PelkString const &name) const;
    virtual bool IsReadable(PelkString const &name) const;
    virtual bool IsWritable(PelkString const &name) const;
    // SetFeature: tried as int32_t, int64_t, double, string, bool; listed in this order.
    virtual CamBase &SetFeature(PelkString const &name, int64_t value);
    virtual CamBase &SetFeature(PelkString const &name, int32_t value);
    virtual CamBase &SetFeature(PelkString const &name, double value);
    virtual CamBase &SetFeature(PelkString const &name, PelkString const &value);
    virtual CamBase &SetFeature(PelkString const &name, bool value);
    virtual CamBase &Execute(PelkString const &name);
    virtual FeatureList &GetFeatureList();
    virtual FeatureList &GetRuntimeInfoList();
    virtual CamBase &WriteFeatureStack(FeatureStack const &stack);
    virtual CamBase &SetSynchronFeatureMode(bool mode);
    %extend {
        CamBase &SetSynchronFeatureMode() { return $self->SetSynchronFeatureMode(true); }
    }
    virtual bool GetSynchronFeatureMode();
    virtual CamBase &SetAdjustFeatureValueMode(bool mode);
    %extend {
        CamBase &SetAdjustFeatureValueMode() { return $self->SetAdjustFeatureValueMode(true); }
    }
    virtual bool GetAdjustFeatureValueMode();
    virtual PelkStringList const &GetAvailableChunks();
    virtual CamBase &EnableChunk(PelkString const &name);
    %extend {
        CamBase &EnableChunk() { return $self->EnableChunk(Pelkar::PelkString("")); }
    }
    virtual CamBase &DisableChunk(PelkString const &name);
    %extend {
        CamBase &DisableChunk() { return $self->DisableChunk(Pelkar::PelkString("")); }
    }
    virtual PelkStringList const &GetAvailableEvents();
    virtual PelkStringList const &GetEnabledEvents();
    virtual CamBase &EnableEvent(PelkString const &name, uint32_t value);
    %extend {
        CamBase &EnableEvent(PelkString const &name) { return $self->EnableEvent(name, 1000); }
    }
    virtual CamBase &DisableEvent(PelkString const &name);
    virtual PelkEvent GetEvent(PelkString const &name, uint32_t timeout);
    %extend {
        Pelkar::PelkEvent GetEvent(PelkString const &name) { return $self->GetEvent(name, 400); }
        Pelkar::PelkEvent GetEvent() { return $self->GetEvent(Pelkar::PelkString(""), 400); }
    }
    virtual CamBase &ClearEvents(PelkString const &name);
    %extend {
        CamBase &ClearEvents() { return $self->ClearEvents(Pelkar::PelkString("")); }
    }
    virtual CamBase &EnableEventCallback(PelkEventCallback const &callback, PelkString const &name);
    %extend {
        CamBase &EnableEventCallback(PelkEventCallback const &callback) {
            return pelkar_cams::enable_event($self, callback, Pelkar::PelkString(""));
        }
    }
    virtual CamBase &DisableEventCallback(PelkString const &name);
    %extend {
        CamBase &DisableEventCallback() { return pelkar_cams::disable_event_of($self, Pelkar::PelkString("")); }
    }
    virtual PelkEvent GetPnPEvent(uint32_t timeout);
    %extend {
        Pelkar::PelkEvent GetPnPEvent() { return $self->GetPnPEvent(400); }
    }
    virtual CamBase &ClearPnPEvents();
    virtual CamBase &EnablePnPEventCallback(PelkEventCallback const &callback);
    virtual CamBase &DisablePnPEventCallback();

    // ---- acquisition and user buffers ----
    virtual Image GetImage(uint32_t timeout);
    %extend {
        Image GetImage() { return $self->GetImage(400); }
    }
    virtual CamBase &ClearImages();
    virtual CamBase &EnableImageCallback(PelkImageCallback const &callback);
    virtual CamBase &DisableImageCallback();
    virtual CamBase &SetUserBufferMode(bool mode);
    %extend {
        CamBase &SetUserBufferMode() { return $self->SetUserBufferMode(true); }
    }
    virtual bool GetUserBufferMode();
    virtual CamBase &AddUserBuffer(BufferBase *buffer);
    virtual CamBase &RevokeUserBuffer(BufferBase *buffer);
    virtual CamBase &SetImageBufferCount(size_t count);
    %extend {
        CamBase &SetImageBufferCount() { return $self->SetImageBufferCount(10); }
    }
    virtual size_t GetImageBufferCount();
    virtual CamBase &SetImageBufferCycleCount(size_t count);
    %extend {
        CamBase &SetImageBufferCycleCount() { return $self->SetImageBufferCycleCount(1); }
    }
    virtual size_t GetImageBufferCycleCount();
};

class Cam : public CamBase {
public:
    // ---- camera object, connection and streaming ----
    Cam();
    Cam(Cam const &other);
    virtual ~Cam();
    virtual Cam &Connect(PelkString const &name);
    %extend {
        Cam &Connect() { return pelkar_cams::connect($self, Pelkar::PelkString("")); }
    }
    virtual Cam &Disconnect();
    virtual Cam &StartStreaming();
    virtual Cam &StopStreaming();
    virtual FeatureAccess &f() const;

    // ---- features by name, chunks and events, event callbacks, plug-and-play events ----
    // SetFeature: tried as int32_t, int64_t, double, string, bool; listed in this order.
    virtual Cam &SetFeature(PelkString const &name, int64_t value);
    virtual Cam &SetFeature(PelkString const &name, int32_t value);
    virtual Cam &SetFeature(PelkString const &name, double value);
    virtual Cam &SetFeature(PelkString const &name, PelkString const &value);
    virtual Cam &SetFeature(PelkString const &name, bool value);
    virtual Cam &Execute(PelkString const &name);
    virtual Cam &WriteFeatureStack(FeatureStack const &stack);
    virtual Cam &SetSynchronFeatureMode(bool mode);
    %extend {
        Cam &SetSynchronFeatureMode() { return $self->SetSynchronFeatureMode(true); }
    }
    virtual Cam &SetAdjustFeatureValueMode(bool mode);
    %extend {
        Cam &SetAdjustFeatureValueMode() { return $self->SetAdjustFeatureValueMode(true); }
    }
    virtual Cam &EnableChunk(PelkString const &name);
    %extend {
        Cam &EnableChunk() { return $self->EnableChunk(Pelkar::PelkString("")); }
    }
    virtual Cam &DisableChunk(PelkString const &name);
    %extend {
        Cam &DisableChunk() { return $self->DisableChunk(Pelkar::PelkString("")); }
    }
    virtual Cam &EnableEvent(PelkString const &name, uint32_t value);
    %extend {
        Cam &EnableEvent(PelkString const &name) { return $self->EnableEvent(name, 1000); }
    }
    virtual Cam &DisableEvent(PelkString const &name);
    virtual Cam &ClearEvents(PelkString const &name);
    %extend {
        Cam &ClearEvents() { return $self->ClearEvents(Pelkar::PelkString("")); }
    }
    virtual Cam &EnableEventCallback(PelkEventCallback const &callback, PelkString const &name);
    %extend {
        Cam &EnableEventCallback(PelkEventCallback const &callback) {
            return pelkar_cams::enable_event($self, callback, Pelkar::PelkString(""));
        }
    }
    virtual Cam &DisableEventCallback(PelkString const &name);
    %extend {
        Cam &DisableEventCallback() { return pelkar_cams::disable_event_of($self, Pelkar::PelkString("")); }
    }
    virtual Cam &ClearPnPEvents();
    virtual Cam &EnablePnPEventCallback(PelkEventCallback const &callback);
    virtual Cam &DisablePnPEventCallback();

    // ---- acquisition and user buffers ----
    virtual Cam &ClearImages();
    virtual Cam &EnableImageCallback(PelkImageCallback const &callback);
    virtual Cam &DisableImageCallback();
    virtual Cam &SetUserBufferMode(bool mode);
    %extend {
        Cam &SetUserBufferMode() { return $self->SetUserBufferMode(true); }
    }
    virtual Cam &AddUserBuffer(BufferBase *buffer);
    virtual Cam &RevokeUserBuffer(BufferBase *buffer);
    virtual Cam &SetImageBufferCount(size_t count);
    %extend {
        Cam &SetImageBufferCount() { return $self->SetImageBufferCount(10); }
    }
    virtual Cam &SetImageBufferCycleCount(size_t count);
    %extend {
        Cam &SetImageBufferCycleCount() { return $self->SetImageBufferCycleCount(1); }
    }
};

}  // namespace Pelkar
