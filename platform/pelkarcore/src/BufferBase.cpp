// User buffers.
#include "pelkar/BufferBase.h"

#include "pelkar/PelkException.h"
#include "sim/Faults.h"
#include "sim/Frame.h"
#include "sim/Live.h"
#include "sim/Stream.h"

namespace Pelkar {

namespace sim {
// A registration is one shared record of address, size and owner. BufferBase swaps whole records
// under its mutex, so a reader holding the pointer from Memory() keeps the old record, and with it
// the owner, until it lets go.
UserMemory::~UserMemory() = default;  // dropping `owner` releases the memory
}  // namespace sim

BufferBase::BufferBase() {
    sim::CheckFault("BufferBase::BufferBase");
    sim::LiveAdd("BufferBase", this);
}

// The copy shares the other buffer's record instead of duplicating the bytes. Registering or
// unregistering on one of the two later leaves the other's record in place.
BufferBase::BufferBase(BufferBase const &other) {
    sim::CheckFault("BufferBase::BufferBase");
    m_memory = other.Memory();
    sim::LiveAdd("BufferBase", this);
}

BufferBase::~BufferBase() {
    // The stream code has to forget this address before the memory record goes, while the object
    // is still whole.
    sim::ForgetUserBuffer(this);
    std::shared_ptr<sim::UserMemory> memory;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        memory.swap(m_memory);
    }
    memory.reset();
    sim::LiveRemove("BufferBase", this);
}

void BufferBase::RegisterMemory(void *memory, size_t size) { RegisterMemory(memory, size, nullptr); }

void BufferBase::RegisterMemory(void *memory, size_t size, std::shared_ptr<void> owner) {
    sim::CheckFault("BufferBase::RegisterMemory");
    // A null address with size 0 is accepted and stored as an empty registration; null with any
    // other size throws before the current record is touched.
    if (!memory && size > 0)
        throw InvalidArgumentException("no memory given");
    auto record = std::make_shared<sim::UserMemory>();
    record->data = memory;
    record->size = size;
    record->owner = std::move(owner);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        record.swap(m_memory);
    }
    // `record` now holds the previous registration; released outside the lock.
}

void BufferBase::UnregisterMemory() {
    sim::CheckFault("BufferBase::UnregisterMemory");
    // Declared ahead of the lock so that it is destroyed after the unlock; an owner's deleter
    // therefore runs without m_mutex held.
    std::shared_ptr<sim::UserMemory> previous;
    std::lock_guard<std::mutex> lock(m_mutex);
    previous.swap(m_memory);
}

std::shared_ptr<sim::UserMemory> BufferBase::Memory() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_memory;
}

}  // namespace Pelkar
