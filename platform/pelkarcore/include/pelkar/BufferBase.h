#pragma once
// A user buffer: memory of the application that the library fills with
// images in user buffer mode (CamBase::SetUserBufferMode, AddUserBuffer).
#include <cstddef>
#include <memory>
#include <mutex>

namespace Pelkar {

namespace sim {
struct UserMemory;
}

class BufferBase {
public:
    BufferBase();
    // The copy refers to the same registered memory.
    BufferBase(BufferBase const &other);
    // Also revokes the buffer from every camera it was added to.
    virtual ~BufferBase();

    // Registers `size` bytes at `memory` (replacing an earlier registration).
    // A null address with a size above 0 throws InvalidArgumentException.
    void RegisterMemory(void *memory, size_t size);
    void UnregisterMemory();

    // ---- library-internal ----
    // Registers memory together with an owner that keeps it valid; the
    // library drops the owner when the memory is unregistered or replaced,
    // the buffer is destroyed, and no image refers to the memory any more.
    void RegisterMemory(void *memory, size_t size, std::shared_ptr<void> owner);
    std::shared_ptr<sim::UserMemory> Memory() const;

private:
    BufferBase &operator=(BufferBase const &) = delete;

    mutable std::mutex m_mutex;
    std::shared_ptr<sim::UserMemory> m_memory;
};

}  // namespace Pelkar
