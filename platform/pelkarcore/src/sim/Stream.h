#pragma once
// The acquisition engine of one simulated camera: buffer pool, producer
// thread, image callbacks.
//
// While the device streams, one library thread produces images at the
// configured frame rate (or one per Trigger when the rate is 0) into a pool
// of image buffers: test patterns (sim/Pixels.cpp) in the configured pixel
// format, with rising ids (from 1) and timestamps (nanoseconds since the
// stream was made). A finished image goes to the enabled image callback, or
// else into the queue that GetImage reads (oldest first).
//
// Buffers: the pool holds at most `count` buffers (SetBufferCount, 1..1000).
// A buffer is busy while it is queued or an Image refers to it. When the
// camera needs a buffer and none is free, the `cycle` oldest queued images
// (SetCycleCount, 1..1000; at most the queue) are dropped and their buffers
// reused; when every buffer is held by the application the frame is lost.
// In user buffer mode the buffers are the BufferBase objects added to the
// camera, each used while its registered memory holds one image.
//
// The engine holds none of its locks while it calls a callback or frees an
// image. DisableCallback and Stop wait for a callback that is running,
// except on the callback's own thread and when the callback's thread waits
// in the library for the calling one (sim/Dispatch.h, Waits). Stop (and the
// destructor) joins the thread, except on the thread itself and when it
// waits for the calling one. The thread also ends by itself when no camera
// object is bound to the device any more.
//
// Started and stopped by the device's stream hook (CamBase::StartStreaming,
// StopStreaming, Disconnect); configured by the control API.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pelkar/Image.h"

namespace Pelkar {

class BufferBase;
class PelkImageCallback;

namespace sim {

class Device;
struct StreamCore;

class Stream {
public:
    Stream();
    ~Stream();
    Stream(Stream const &) = delete;
    Stream &operator=(Stream const &) = delete;

    // Camera setup. Unknown format, a side of 0 or above 16384, or more than
    // 512 MiB per image: InvalidArgumentException.
    void Configure(std::string const &format, uint64_t width, uint64_t height);
    std::string Format() const;
    void SetFrameRate(double fps);  // 0: only triggered frames; negative: InvalidArgumentException
    void Trigger(uint64_t frames);  // frames to produce now, in addition to the timed ones

    struct Stats {
        uint64_t produced = 0;   // images made
        uint64_t delivered = 0;  // images handed to a callback
        uint64_t dropped = 0;    // queued images dropped to reuse their buffers
        uint64_t lost = 0;       // frames without a free buffer
        uint64_t callbackErrors = 0;  // exceptions thrown by callbacks
        std::string lastCallbackError;  // what() of the last one ("" when none was a std::exception)
    };
    Stats GetStats() const;
    // Waits until the frames made (produced + lost) reach `count` (or the
    // time-out); returns whether they did.
    bool WaitProduced(uint64_t count, uint32_t timeoutMs) const;

    void Start(std::weak_ptr<Device> device);
    void Stop();
    bool Running() const;

    Image GetImage(uint32_t timeoutMs);
    void ClearImages();
    void EnableCallback(PelkImageCallback const &callback);
    void DisableCallback();
    void SetUserBufferMode(bool mode);
    bool UserBufferMode() const;
    void AddUserBuffer(BufferBase *buffer);     // null: InvalidArgumentException
    void RevokeUserBuffer(BufferBase *buffer);  // not added: InvalidArgumentException
    void SetBufferCount(size_t count);
    size_t BufferCount() const;
    void SetCycleCount(size_t count);
    size_t CycleCount() const;

private:
    std::shared_ptr<StreamCore> m_core;
};

// Removes a buffer (being destroyed) from every stream.
void ForgetUserBuffer(BufferBase const *buffer);
// Removes an image callback (being destroyed) from every stream, waiting for
// a running call of it (except on that call's own thread).
void ForgetImageCallback(PelkImageCallback const *callback);

}  // namespace sim
}  // namespace Pelkar
