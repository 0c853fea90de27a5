#pragma once
// Camera discovery: the description of one camera (CamInfo), the library's
// process-wide camera list (CamInfoList) and its position type.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pelkar/PelkEvent.h"
#include "pelkar/PelkString.h"

namespace Pelkar {

class PelkEventCallback;

namespace sim {
// Index of each text of a camera description (library-internal).
enum CamInfoText {
    kId,
    kModelName,
    kSerialNumber,
    kTLType,
    kVendorName,
    kUSB3VisionGUID,
    kUSBPortID,
    kGevIpAddress,
    kGevSubnetMask,
    kGevGateway,
    kGevMACAddress,
    kCamInfoTextCount
};
using CamInfoTexts = std::array<std::string, kCamInfoTextCount>;
}  // namespace sim

class CamInfo {
public:
    CamInfo();
    CamInfo(CamInfo const &other);
    CamInfo &operator=(CamInfo const &other);
    virtual ~CamInfo();

    virtual PelkString GetId() const;
    virtual PelkString GetModelName() const;
    virtual PelkString GetSerialNumber() const;
    virtual PelkString GetTLType() const;
    virtual PelkString GetVendorName() const;
    virtual PelkString GetUSB3VisionGUID() const;
    virtual PelkString GetUSBPortID() const;
    virtual PelkString GetGevIpAddress() const;
    virtual PelkString GetGevSubnetMask() const;
    virtual PelkString GetGevGateway() const;
    virtual PelkString GetGevMACAddress() const;
    virtual bool IsConnectable() const;

    // library-internal
    CamInfo(sim::CamInfoTexts const &texts, bool connectable);
    sim::CamInfoTexts const &SimTexts() const { return m_texts; }
    bool SimConnectable() const { return m_connectable; }

private:
    PelkString Text(sim::CamInfoText which, char const *op) const;

    sim::CamInfoTexts m_texts;
    bool m_connectable = false;
};

// A snapshot of the camera list; entries keep their address for the life of
// the process, so references handed out stay valid across refreshes.
namespace sim {
using CamInfoSnapshot = std::vector<CamInfo *>;
}

class CamInfoListIterator {
public:
    CamInfoListIterator();
    CamInfoListIterator(CamInfoListIterator const &other);
    CamInfoListIterator &operator=(CamInfoListIterator const &other);
    virtual ~CamInfoListIterator();
    virtual bool operator==(CamInfoListIterator const &other) const;
    virtual bool operator!=(CamInfoListIterator const &other) const;

    CamInfoListIterator operator++(int);
    CamInfo &operator*() const;  // throws InvalidArgumentException off the list

    // library-internal
    CamInfoListIterator(std::shared_ptr<sim::CamInfoSnapshot const> snapshot, size_t index);

private:
    std::shared_ptr<sim::CamInfoSnapshot const> m_snapshot;
    size_t m_index = 0;
};

class CamInfoList {
public:
    using iterator = CamInfoListIterator;

    static CamInfoList &Get();

    virtual CamInfo &operator[](size_t index);  // throws InvalidArgumentException past the end
    virtual bool Refresh();
    virtual uint64_t size() const;
    virtual PelkEvent GetPnPEvent(uint32_t timeout);
    virtual CamInfoList &ClearPnPEvents();
    virtual CamInfoList &EnablePnPEventCallback(PelkEventCallback const &callback);
    virtual CamInfoList &DisablePnPEventCallback();
    virtual iterator begin();
    virtual iterator end();

    // library-internal: the current snapshot
    std::shared_ptr<sim::CamInfoSnapshot const> Snapshot() const;

protected:
    CamInfoList();
    virtual ~CamInfoList();

private:
    CamInfoList(CamInfoList const &) = delete;
    CamInfoList &operator=(CamInfoList const &) = delete;
};

}  // namespace Pelkar
