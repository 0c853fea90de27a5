/*
 * Holds a camera's device behind a mutex and hands out shared copies, so a device in use outlives
 * its unbinding. NeedDevice throws for a missing camera, a destroyed one and an unconnected one.
 */
#include "sim/CamLink.h"

#include "pelkar/PelkException.h"
#include "sim/Device.h"

namespace Pelkar { namespace sim {

std::shared_ptr<Device> CamLink::Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device;
}

std::shared_ptr<Device> CamLink::Exchange(std::shared_ptr<Device> device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // After the swap the parameter holds the former device, so its last reference is dropped by
    // the caller, outside the lock.
    m_device.swap(device);
    return device;
}

std::shared_ptr<Device> CamLink::Detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_detached = true;
    std::shared_ptr<Device> previous;
    previous.swap(m_device);
    return previous;
}

std::shared_ptr<Device> CamLink::NeedDevice(std::weak_ptr<CamLink> const &link) {
    // An empty handle (made for no camera) shares no control block with any
    // link; an expired one still does.
    std::weak_ptr<CamLink> const none;
    // Neither handle ordering before the other means both are empty. Testing expired() would not
    // do, as it is also true after the camera's destruction.
    if (!link.owner_before(none) && !none.owner_before(link))
        throw FeatureAccessException("Feature is not bound to a camera");
    std::shared_ptr<CamLink> alive = link.lock();
    if (!alive)
        throw NotConnectedException("The camera of this feature was destroyed");
    std::shared_ptr<Device> device;
    {
        std::lock_guard<std::mutex> lock(alive->m_mutex);
        if (alive->m_detached)
            throw NotConnectedException("The camera of this feature was destroyed");
        device = alive->m_device;
    }
    if (!device)
        throw NotConnectedException("Camera is not connected");
    return device;
}

}}  // namespace Pelkar::sim
