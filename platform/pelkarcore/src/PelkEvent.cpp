// Event values.
#include "pelkar/PelkEvent.h"

#include "sim/Faults.h"
#include "sim/Journal.h"
#include "sim/Live.h"

namespace Pelkar {

// The field order matters: the constructor with values fills this struct by position. empty stays
// true for a default-made event and is copied along with the rest.
struct PelkEvent::Data {
    bool empty = true;
    std::string name;
    uint64_t timestamp = 0;
    uint64_t id = 0;
    std::string cameraId;
};

PelkEvent::PelkEvent() : m_data(nullptr) {
    // Runs before the allocation because a constructor that throws gets no destructor call, so
    // Data allocated earlier would leak.
    sim::CheckFault("PelkEvent::PelkEvent");
    m_data = new Data();
    sim::LiveAdd("PelkEvent", this);
}

PelkEvent::PelkEvent(PelkEvent const &other) : m_data(nullptr) {
    sim::CheckFault("PelkEvent::PelkEvent");
    m_data = new Data(*other.m_data);
    sim::LiveAdd("PelkEvent", this);
}

PelkEvent::PelkEvent(PelkString const &name, uint64_t timestamp, uint64_t id, PelkString const &cameraId)
    : m_data(new Data{false, name.str(), timestamp, id, cameraId.str()}) {
    sim::LiveAdd("PelkEvent", this);
}

// Copies the values into the Data this event already owns, so no pointer is shared and each
// destructor frees its own. The event was registered as live when constructed, so that is not
// repeated.
PelkEvent const &PelkEvent::operator=(PelkEvent const &other) {
    if (this != &other)
        *m_data = *other.m_data;
    return *this;
}

PelkEvent::~PelkEvent() {
    delete m_data;
    sim::LiveRemove("PelkEvent", this);
}

bool PelkEvent::IsEmpty() const {
    sim::CheckFault("PelkEvent::IsEmpty");
    return m_data->empty;
}

PelkString PelkEvent::GetName() const {
    sim::CheckFault("PelkEvent::GetName");
    return PelkString(m_data->name);
}

uint64_t PelkEvent::GetTimestamp() const {
    sim::CheckFault("PelkEvent::GetTimestamp");
    return m_data->timestamp;
}

uint64_t PelkEvent::GetId() const {
    sim::CheckFault("PelkEvent::GetId");
    return m_data->id;
}

PelkString PelkEvent::GetCameraId() const {
    sim::CheckFault("PelkEvent::GetCameraId");
    return PelkString(m_data->cameraId);
}

}  // namespace Pelkar
