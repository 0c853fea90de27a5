#pragma once
// The binding of one camera object to its simulated device (library-internal).
//
// The camera owns its link (std::shared_ptr); the typed feature accessors
// made for the camera hold it weakly and reach the camera's device only
// through it, never through a pointer to the camera. So an accessor that
// outlives its camera finds out that the camera is gone instead of reading
// a destroyed object, and a call that has already resolved the device when
// the camera is destroyed on another thread finishes on the device it holds.
#include <memory>
#include <mutex>

namespace Pelkar { namespace sim {

class Device;

class CamLink {
public:
    // The bound device, or null.
    std::shared_ptr<Device> Get() const;
    // Binds `device` (null: unbinds); returns the device bound before.
    std::shared_ptr<Device> Exchange(std::shared_ptr<Device> device);
    // The camera is being destroyed: unbinds for good; returns the device
    // bound before.
    std::shared_ptr<Device> Detach();

    // The device of the camera behind `link`, for an accessor.
    // FeatureAccessException when the accessor was made for no camera (an
    // empty handle); NotConnectedException when the camera was destroyed or
    // is not connected.
    static std::shared_ptr<Device> NeedDevice(std::weak_ptr<CamLink> const &link);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Device> m_device;
    bool m_detached = false;
};

}}  // namespace Pelkar::sim
