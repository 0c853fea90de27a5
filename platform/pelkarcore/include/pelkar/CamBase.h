#pragma once
// The camera classes of the library.
//
// CamBase carries every camera operation; Cam derives from it, returns Cam &
// from every operation that returns the camera and adds the named feature set
// (f). All instance operations are virtual; their declaration order below is
// the order of the table of virtual operations and must not change.
//
// Implementation files (one per area of the library):
//   src/CamBase.cpp              construction, connection, streaming, state, description, version
//   src/Cam.cpp                  every Cam override (each journals "Cam::<op>" and runs the CamBase operation)
//   src/CamBase_features.cpp     features by name, feature stack, chunks and events, event callbacks
//   src/CamBase_acquisition.cpp  images, image callback, user buffers, buffer counts
// Until an area has its own file, its operations live in src/pending/*.cpp
// and throw PelkException("not implemented").
//
// Simulation access (library-internal, not part of the public interface):
// a camera is bound to one simulated device by Connect and unbound by
// Disconnect, by a Connect to another device, or by its destruction; when
// the last camera bound to a streaming device lets go, streaming ends there
// (the stream hooks run, the acquisition thread is joined). SimDevicePtr() returns the bound device or nullptr;
// NeedSimDevice() and SimDevice() return it or throw NotConnectedException. The binding is a
// shared pointer: a copy of a camera shares its device, and a device stays
// alive while a camera is bound to it even after it was removed from the
// simulated bus (it then reports offline).
// The binding lives in the camera's link (sim::CamLink), which the camera
// owns; Link() is the weak handle through which the feature accessors made
// for the camera reach it, so that they notice when the camera is destroyed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "pelkar/CamInfo.h"
#include "pelkar/PelkEvent.h"
#include "pelkar/PelkException.h"
#include "pelkar/PelkString.h"

namespace Pelkar {

class Feature;
class FeatureList;
class FeatureStack;
class FeatureAccess;
class Image;
class BufferBase;
class PelkImageCallback;
class PelkEventCallback;

namespace sim {
class Device;
class CamLink;
}

class CamBase {
public:
    CamBase();
    CamBase(CamBase const &other);
    virtual ~CamBase();

    // Connection and streaming (src/CamBase.cpp)
    virtual CamBase &Connect(PelkString const &name);
    virtual CamBase &Disconnect();
    virtual bool IsConnected() const;
    virtual CamBase &StartStreaming();
    virtual CamBase &StopStreaming();
    virtual bool IsStreaming() const;

    // Features by name
    virtual Feature &GetFeature(PelkString const &name) const;
    virtual bool HasFeature(PelkString const &name) const;
    virtual bool IsReadable(PelkString const &name) const;
    virtual bool IsWritable(PelkString const &name) const;
    virtual CamBase &SetFeature(PelkString const &name, bool value);
    virtual CamBase &SetFeature(PelkString const &name, char const *value);
    virtual CamBase &SetFeature(PelkString const &name, PelkString const &value);
    virtual CamBase &SetFeature(PelkString const &name, double value);
    virtual CamBase &SetFeature(PelkString const &name, int32_t value);
    virtual CamBase &SetFeature(PelkString const &name, int64_t value);
    virtual CamBase &Execute(PelkString const &name);
    virtual FeatureList &GetFeatureList();
    virtual FeatureList &GetRuntimeInfoList();
    virtual CamBase &WriteFeatureStack(FeatureStack const &stack);

    // Acquisition and user buffers
    virtual Image GetImage(uint32_t timeout);
    virtual CamBase &ClearImages();
    virtual CamBase &EnableImageCallback(PelkImageCallback const &callback);
    virtual CamBase &DisableImageCallback();
    virtual CamBase &SetUserBufferMode(bool mode);
    virtual bool GetUserBufferMode();
    virtual CamBase &AddUserBuffer(BufferBase *buffer);
    virtual CamBase &RevokeUserBuffer(BufferBase *buffer);
    virtual CamBase &SetImageBufferCount(size_t count);
    virtual size_t GetImageBufferCount();
    virtual CamBase &SetImageBufferCycleCount(size_t count);
    virtual size_t GetImageBufferCycleCount();

    // Feature modes
    virtual CamBase &SetSynchronFeatureMode(bool mode);
    virtual bool GetSynchronFeatureMode();
    virtual CamBase &SetAdjustFeatureValueMode(bool mode);
    virtual bool GetAdjustFeatureValueMode();

    // Chunks and events
    virtual PelkStringList const &GetAvailableChunks();
    virtual CamBase &EnableChunk(PelkString const &name);
    virtual CamBase &DisableChunk(PelkString const &name);
    virtual PelkStringList const &GetAvailableEvents();
    virtual PelkStringList const &GetEnabledEvents();
    virtual CamBase &EnableEvent(PelkString const &name, uint32_t value);
    virtual CamBase &DisableEvent(PelkString const &name);
    virtual PelkEvent GetEvent(PelkString const &name, uint32_t timeout);
    virtual CamBase &ClearEvents(PelkString const &name);

    // Event callbacks
    virtual CamBase &EnableEventCallback(PelkEventCallback const &callback, PelkString const &name);
    virtual CamBase &DisableEventCallback(PelkString const &name);

    // Online state (src/CamBase.cpp)
    virtual bool IsOnline() const;
    virtual uint64_t GetOfflineCount() const;

    // Plug-and-play events
    virtual PelkEvent GetPnPEvent(uint32_t timeout);
    virtual CamBase &ClearPnPEvents();
    virtual CamBase &EnablePnPEventCallback(PelkEventCallback const &callback);
    virtual CamBase &DisablePnPEventCallback();

    // Description (src/CamBase.cpp)
    virtual CamInfo GetInfo() const;

    static PelkString GetLibraryVersion();

    // ---- library-internal ----
    std::shared_ptr<sim::Device> SimDevicePtr() const;
    std::shared_ptr<sim::Device> NeedSimDevice() const;  // throws NotConnectedException
    sim::Device &SimDevice() const;  // throws NotConnectedException
    std::weak_ptr<sim::CamLink> Link() const;

private:
    CamBase &operator=(CamBase const &) = delete;

    std::shared_ptr<sim::CamLink> m_link;
};

class Cam : public CamBase {
public:
    Cam();
    Cam(Cam const &other);
    ~Cam() override;

    Cam &Connect(PelkString const &name) override;
    Cam &Disconnect() override;
    Cam &StartStreaming() override;
    Cam &StopStreaming() override;
    Cam &SetFeature(PelkString const &name, bool value) override;
    Cam &SetFeature(PelkString const &name, char const *value) override;
    Cam &SetFeature(PelkString const &name, PelkString const &value) override;
    Cam &SetFeature(PelkString const &name, double value) override;
    Cam &SetFeature(PelkString const &name, int32_t value) override;
    Cam &SetFeature(PelkString const &name, int64_t value) override;
    Cam &Execute(PelkString const &name) override;
    Cam &WriteFeatureStack(FeatureStack const &stack) override;
    Cam &ClearImages() override;
    Cam &EnableImageCallback(PelkImageCallback const &callback) override;
    Cam &DisableImageCallback() override;
    Cam &SetUserBufferMode(bool mode) override;
    Cam &AddUserBuffer(BufferBase *buffer) override;
    Cam &RevokeUserBuffer(BufferBase *buffer) override;
    Cam &SetImageBufferCount(size_t count) override;
    Cam &SetImageBufferCycleCount(size_t count) override;
    Cam &SetSynchronFeatureMode(bool mode) override;
    Cam &SetAdjustFeatureValueMode(bool mode) override;
    Cam &EnableChunk(PelkString const &name) override;
    Cam &DisableChunk(PelkString const &name) override;
    Cam &EnableEvent(PelkString const &name, uint32_t value) override;
    Cam &DisableEvent(PelkString const &name) override;
    Cam &ClearEvents(PelkString const &name) override;
    Cam &EnableEventCallback(PelkEventCallback const &callback, PelkString const &name) override;
    Cam &DisableEventCallback(PelkString const &name) override;
    Cam &ClearPnPEvents() override;
    Cam &EnablePnPEventCallback(PelkEventCallback const &callback) override;
    Cam &DisablePnPEventCallback() override;

    // The camera's named feature set; made on first use, owned by the camera.
    virtual FeatureAccess &f() const;

private:
    Cam &operator=(Cam const &) = delete;

    mutable std::mutex m_fMutex;
    mutable FeatureAccess *m_f = nullptr;
};

namespace sim {
// Named feature set hooks (library-internal). Implemented by the named
// feature set's file; src/pending/featureaccess.cpp holds a throwing stand-in
// until then. NewFeatureAccess must not call back into Cam::f.
FeatureAccess *NewFeatureAccess(Cam *camera);
void DeleteFeatureAccess(FeatureAccess *access);
}  // namespace sim

}  // namespace Pelkar
