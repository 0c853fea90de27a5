#pragma once
// An event value: one camera event or plug-and-play event.
#include <cstdint>

#include "pelkar/PelkString.h"

namespace Pelkar {

class PelkEvent {
public:
    PelkEvent();  // an empty event
    PelkEvent(PelkEvent const &other);
    PelkEvent const &operator=(PelkEvent const &other);
    virtual ~PelkEvent();

    virtual bool IsEmpty() const;
    virtual PelkString GetName() const;
    virtual uint64_t GetTimestamp() const;
    virtual uint64_t GetId() const;
    virtual PelkString GetCameraId() const;

    // library-internal: a non-empty event
    PelkEvent(PelkString const &name, uint64_t timestamp, uint64_t id, PelkString const &cameraId);

private:
    struct Data;
    Data *m_data;
};

}  // namespace Pelkar
