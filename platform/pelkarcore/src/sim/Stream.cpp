/*
 * Streams simulated images from a producer thread to a queue read by GetImage or to a callback.
 * Stream is a thin front; its state lives in a StreamCore, which the thread shares, so a detached
 * producer can still finish after the Stream is gone. Produce waits for a frame time or trigger,
 * checks the device, takes a buffer, fills it unlocked and hands the frame over. Every start and
 * stop changes `generation`, and a producer that sees a foreign number ends. The core's mutex
 * guards this state and is released around user callbacks, pattern filling and device locking. A
 * process-wide list of cores serves fork handling and the Forget functions.
 */
#include "Stream.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "Device.h"
#include "Dispatch.h"
#include "FeatureTable.h"
#include "Fork.h"
#include "Frame.h"
#include "Pixels.h"
#include "pelkar/BufferBase.h"
#include "pelkar/PelkCallback.h"
#include "pelkar/PelkException.h"

namespace Pelkar { namespace sim {

namespace {
using Clock = std::chrono::steady_clock;
// Limits checked by the setters. 512 MiB is 536870912 bytes, just what 16384 x 16384 in a two-byte
// format takes; RGB8 at that size (805306368) is refused.
size_t const kMaxBuffers = 1000;
uint64_t const kMaxSide = 16384;
size_t const kMaxImageBytes = size_t(512) << 20;
}  // namespace

// Counts as free while the pool holds the only reference; a frame made from it keeps a second one
// in `hold`.
struct PoolBuffer {
    std::vector<uint8_t> memory;
};

// What a frame from a user buffer holds: the registered memory and the slot
// token that marks the buffer busy.
struct UserHold {
    // Keeps the registered memory valid for images still in use after the buffer was revoked.
    std::shared_ptr<UserMemory> memory;
    std::shared_ptr<int> token;
};

// The slot's own reference is the token's only one while the buffer is free. Each UserHold adds
// one, so a use count above 1 means that an image still uses the memory.
struct UserSlot {
    BufferBase const *buffer;
    std::shared_ptr<int> token;
};

// Guarded by `mutex`, except `epoch`, which stays as set at construction.
struct StreamCore {
    mutable std::mutex mutex;
    std::condition_variable wake;       // producer: trigger, rate change, stop
    std::condition_variable imageReady;  // GetImage
    // Signalled for each frame produced or lost; WaitProduced waits on it.
    mutable std::condition_variable producedCv;
    std::condition_variable callbackIdle;

    std::string format = "Mono8";
    uint64_t width = 640, height = 480;
    double fps = 25.0;
    // Frames asked for by Trigger and not yet begun. The count is kept when the stream is not
    // running.
    uint64_t triggers = 0;

    // `count` limits the pool, and `cycle` is how many queued frames are given up at once when no
    // buffer is free.
    size_t count = 10, cycle = 1;
    std::vector<std::shared_ptr<PoolBuffer>> pool;
    bool userMode = false;
    std::vector<UserSlot> user;
    // Slot where the next search starts, so that user buffers are used in turn.
    size_t userNext = 0;
    std::deque<std::shared_ptr<Frame>> ready;

    // Goes on across stops and starts. A lost frame uses up no number.
    uint64_t nextId = 1;
    Clock::time_point epoch = Clock::now();

    uint64_t generation = 0;  // a thread runs while its generation is current
    bool running = false;
    std::thread thread;
    std::weak_ptr<Device> device;

    // Not owned: the object must stay alive until DisableCallback or ForgetImageCallback has
    // returned.
    PelkImageCallback const *callback = nullptr;
    struct Running {
        std::thread::id thread;
        PelkImageCallback const *callback;
    };
    std::vector<Running> inCallback;  // callbacks running now, with their threads

    Stream::Stats stats;

    // Called with the lock held and returns with it held, but lets it go in between, so callers
    // must not rely on state read before. Does nothing when the stream is not running.
    void StopLocked(std::unique_lock<std::mutex> &lock) {
        if (!running)
            return;
        running = false;
        ++generation;
        wake.notify_all();
        imageReady.notify_all();
        // The handle is moved out under the lock, leaving `thread` empty for a later Start. The
        // lock must then be released, because the producer needs it to see the new generation and
        // return; joining while holding it would deadlock.
        std::thread t(std::move(thread));
        lock.unlock();
        if (t.joinable()) {
            // Not joined on the thread itself, nor when the thread waits in
            // the library for this one: it ends by itself (its generation is
            // gone).
            if (t.get_id() == std::this_thread::get_id() || Waits::ForMe(t.get_id())) {
                t.detach();
            } else {
                Waits::Scope waiting({t.get_id()});
                t.join();
            }
        }
        lock.lock();
    }

    // In a child of fork(): the producer and the callbacks it ran are not
    // there; the stream stops, and its locks and waits are made afresh.
    void AfterFork() {
        // Built over the old objects without destroying them: a parent thread that does not exist
        // here may have held the mutex or been waiting, and destroying them in that state is
        // undefined.
        new (&mutex) std::mutex;
        new (&wake) std::condition_variable;
        new (&imageReady) std::condition_variable;
        new (&producedCv) std::condition_variable;
        new (&callbackIdle) std::condition_variable;
        // If fork() was called from an image callback, the forking thread is the producer itself.
        // The new generation makes it leave Produce when the callback returns.
        if (running) {
            running = false;
            ++generation;
        }
        new (&thread) std::thread;  // the parent's thread: neither joined nor detached here
        auto const self = std::this_thread::get_id();
        // The entry of the forking thread stays, since its callback goes on in the child and
        // CallbackMark removes the entry at its end. Entries of other threads would be waited for
        // without end.
        inCallback.erase(std::remove_if(inCallback.begin(), inCallback.end(),
                                        [&](Running const &r) { return r.thread != self; }),
                         inCallback.end());
    }

    // Waits until no callback (or no call of `only`) runs on another thread,
    // leaving out the threads that wait in the library for this one (Waits).
    void WaitCallbacksLocked(std::unique_lock<std::mutex> &lock, PelkImageCallback const *only = nullptr) {
        Waits::ForOthers(lock, callbackIdle, inCallback, [&](Running const &r) { return !only || r.callback == only; });
    }
};

namespace {

// Guards the list only. It is not held while a core's mutex is taken, see LiveCores.
std::mutex g_coresMutex;
std::vector<std::weak_ptr<StreamCore>> &Cores() {
    static auto *object = new std::vector<std::weak_ptr<StreamCore>>();  // never destroyed: threads may use it during the process's exit
    return *object;
}

struct RegisterFork {
    RegisterFork() {
        ForkLock(g_coresMutex, kForkRankCores);
        // The list is read without its mutex: hooks run after the locks are free, when the child
        // has no other thread.
        ForkChild(kForkOrderCores, [] {
            for (auto const &w : Cores())
                if (auto core = w.lock())
                    core->AfterFork();
        });
    }
} g_registerFork;

// Expired entries are cleared on each registration, so the list does not grow with streams long
// gone.
void RegisterCore(std::shared_ptr<StreamCore> const &core) {
    std::lock_guard<std::mutex> lock(g_coresMutex);
    Cores().erase(std::remove_if(Cores().begin(), Cores().end(), [](auto const &w) { return w.expired(); }),
                  Cores().end());
    Cores().push_back(core);
}

// Returns owning pointers, so callers can lock and wait on each core after the list's mutex is
// free, and no core vanishes under them.
std::vector<std::shared_ptr<StreamCore>> LiveCores() {
    std::lock_guard<std::mutex> lock(g_coresMutex);
    std::vector<std::shared_ptr<StreamCore>> out;
    for (auto const &w : Cores())
        if (auto c = w.lock())
            out.push_back(c);
    return out;
}

// Nanoseconds since the core was made, on the steady clock, so changes of the system time do not
// disturb the timestamps.
uint64_t NowNs(StreamCore const &core) {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - core.epoch).count());
}

// The chunk data of a frame: one read-only feature per chunk enabled on the
// device, with the frame's values (ExposureTime and Gain as the camera's
// features read when the frame was made).
std::shared_ptr<FeatureTable> MakeChunks(Device &device, Frame const &frame) {
    auto const names = device.events.EnabledChunks();
    if (names.empty())
        return nullptr;
    // A feature that is missing or cannot be read as a number gives 0.0; an exception here would
    // otherwise end the producer thread.
    auto feature = [&](std::string const &name) -> double {
        try {
            return device.features.Get(name).GetDouble();
        } catch (...) {
            return 0.0;
        }
    };
    std::vector<FeatureDef> defs;
    int64_t const big = INT64_MAX;
    for (auto const &name : names) {
        FeatureDef def;
        if (name == "Timestamp")
            def = FeatureDef::Int(name, int64_t(frame.timestamp), 0, big);
        else if (name == "FrameID")
            def = FeatureDef::Int(name, int64_t(frame.id), 0, big);
        else if (name == "Width")
            def = FeatureDef::Int(name, int64_t(frame.width), 1, big);
        else if (name == "Height")
            def = FeatureDef::Int(name, int64_t(frame.height), 1, big);
        else if (name == "PixelFormat")
            def = FeatureDef::String(name, frame.format);
        else if (name == "ExposureTime" || name == "Gain")
            def = FeatureDef::Double(name, feature(name), -1e300, 1e300);
        else
            def = FeatureDef::Int(name, 0, 0, big);
        def.writable = false;
        defs.push_back(def);
    }
    return std::make_shared<FeatureTable>(defs);
}

// Drops the `n` oldest queued frames into `out` (freed by the caller after unlocking).
void DropOldest(StreamCore &core, size_t n, std::vector<std::shared_ptr<Frame>> &out) {
    while (n-- > 0 && !core.ready.empty()) {
        out.push_back(std::move(core.ready.front()));
        core.ready.pop_front();
        core.stats.dropped++;
    }
}

// A free buffer for `bytes` bytes, or null. Locked.
std::shared_ptr<Frame> TakeBuffer(StreamCore &core, size_t bytes) {
    auto frame = std::make_shared<Frame>();
    if (core.userMode) {
        size_t const n = core.user.size();
        for (size_t k = 0; k < n; ++k) {
            UserSlot &slot = core.user[(core.userNext + k) % n];
            // Still in use by a queued frame or an image.
            if (slot.token.use_count() != 1)
                continue;
            // Memory that is absent or too small for the current image size is passed over; the
            // slot stays registered and can serve again after a smaller size is configured.
            auto memory = const_cast<BufferBase *>(slot.buffer)->Memory();
            if (!memory || memory->size < bytes || !memory->data)
                continue;
            // The search goes on behind the slot just taken. With 3 slots and userNext 2, finding
            // slot 0 at k = 1 sets userNext to (2 + 1 + 1) % 3 = 1.
            core.userNext = (core.userNext + k + 1) % n;
            auto hold = std::make_shared<UserHold>();
            hold->memory = memory;
            hold->token = slot.token;
            frame->data = static_cast<uint8_t *>(memory->data);
            frame->hold = hold;
            frame->userBuffer = const_cast<BufferBase *>(slot.buffer);
            return frame;
        }
        return nullptr;
    }
    std::shared_ptr<PoolBuffer> buffer;
    // Iterates by reference: a copy of the pointer would raise the use count and make every buffer
    // look busy.
    for (auto const &b : core.pool)
        if (b.use_count() == 1) {
            buffer = b;
            break;
        }
    // The pool grows on demand up to `count`, so memory is spent only on buffers that were needed
    // at once.
    if (!buffer && core.pool.size() < core.count) {
        buffer = std::make_shared<PoolBuffer>();
        core.pool.push_back(buffer);
    }
    if (!buffer)
        return nullptr;
    // Resizing may move the memory, which is fine as no frame points into a free buffer.
    if (buffer->memory.size() != bytes)
        buffer->memory.resize(bytes);
    frame->data = buffer->memory.data();
    frame->hold = buffer;
    return frame;
}

// Takes this thread's entry out of inCallback however the callback ends, also when the thread is
// being cancelled. It takes the lock again if the callback path left it released, and leaves it
// held. Without the notification DisableCallback and ForgetImageCallback would go on waiting.
struct CallbackMark {
    StreamCore &core;
    std::unique_lock<std::mutex> &lock;
    ~CallbackMark() {
        if (!lock.owns_lock())
            lock.lock();
        auto const self = std::this_thread::get_id();
        auto it = std::find_if(core.inCallback.begin(), core.inCallback.end(),
                               [&](StreamCore::Running const &r) { return r.thread == self; });
        if (it != core.inCallback.end())
            core.inCallback.erase(it);
        core.callbackIdle.notify_all();
    }
};

// Body of the producer thread. `core` is taken by value to keep the state alive if the thread is
// detached. The lock is held at the top of each round, and after each gap in it the generation is
// checked again before the shared state is changed.
void Produce(std::shared_ptr<StreamCore> core, uint64_t generation) {
    Clock::time_point next = Clock::now();
    std::unique_lock<std::mutex> lock(core->mutex);
    for (;;) {
        // Wait for the next frame time or a trigger.
        for (;;) {
            if (core->generation != generation)
                return;
            // Triggers come before the timer and do not move `next`, so they add frames to those
            // of the frame rate.
            if (core->triggers > 0) {
                core->triggers--;
                break;
            }
            if (core->fps > 0) {
                auto const period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / core->fps));
                auto const now = Clock::now();
                if (now >= next) {
                    // Keeps the rhythm after small delays but limits catching up after long ones.
                    // At 25 fps (40 ms) with `next` at 0 and now at 200 ms, `next` becomes max(40,
                    // 160) = 160, then 200, then 240: three quick frames instead of six.
                    next = std::max(next + period, now - period);
                    break;
                }
                core->wake.wait_until(lock, next);
            } else {
                core->wake.wait(lock);
                // With rate 0 only triggers make frames. Resetting `next` makes the first frame
                // due at once when a rate is set, with no backlog from the idle time.
                next = Clock::now();
            }
        }

        // The device must still be there, online and used by a camera.
        std::shared_ptr<Device> device = core->device.lock();
        // The core's lock is released before the device's mutex is taken, so the two are not
        // nested here.
        lock.unlock();
        bool produce = false, orphaned = !device;
        if (device) {
            std::lock_guard<std::mutex> dlock(device->mutex);
            produce = device->online;
            if (device->connections == 0) {
                orphaned = true;
                device->streaming = false;
            }
        }
        lock.lock();
        if (core->generation != generation)
            break;
        if (orphaned) {
            // No camera object uses the device any more: end streaming.
            core->running = false;
            core->generation++;
            core->callback = nullptr;
            // The thread gives up its own handle, as nobody will join it: StopLocked returns early
            // once `running` is false, and destroying a joinable std::thread would end the
            // process.
            if (core->thread.joinable())
                core->thread.detach();
            core->imageReady.notify_all();
            break;
        }
        // An offline device uses up the frame time or trigger without making an image, a number or
        // a count.
        if (!produce) {
            // The device may go with this reference: never under our lock.
            lock.unlock();
            device.reset();
            lock.lock();
            continue;
        }

        PixelFormatInfo const *info = FindPixelFormat(core->format);
        uint64_t const width = core->width, height = core->height;
        size_t const bytes = PayloadSize(*info, width, height);
        std::vector<std::shared_ptr<Frame>> dropped;
        auto frame = TakeBuffer(*core, bytes);
        if (!frame) {
            // Reuse the buffers of the oldest queued images; they are freed
            // outside the lock.
            DropOldest(*core, std::min(core->cycle, core->count), dropped);
            lock.unlock();
            dropped.clear();
            lock.lock();
            if (core->generation != generation)
                break;
            frame = TakeBuffer(*core, bytes);
        }
        if (!frame) {
            // Lost frames are counted and signalled as well, so WaitProduced does not hang when
            // all buffers are held by the user.
            core->stats.lost++;
            core->producedCv.notify_all();
            lock.unlock();
            device.reset();
            lock.lock();
            continue;
        }
        frame->id = core->nextId++;
        frame->timestamp = NowNs(*core);
        frame->size = bytes;
        frame->width = width;
        frame->height = height;
        frame->format = info->name;
        lock.unlock();
        dropped.clear();
        // Filled without the lock: the frame is not queued yet, and its hold keeps the buffer from
        // being taken again.
        FillPattern(*info, width, height, frame->id, frame->data);
        frame->FillFormats();
        if (device) {
            frame->chunks = MakeChunks(*device, *frame);
            device->events.OnFrame(frame->id);
        }
        lock.lock();
        // Stopped while the frame was being filled: it is discarded and counted neither as
        // produced nor as lost.
        if (core->generation != generation) {
            lock.unlock();
            frame.reset();
            return;
        }
        core->stats.produced++;
        core->producedCv.notify_all();
        // A frame goes either to the callback or to the queue, so GetImage gets no new images
        // while a callback is set.
        if (core->callback) {
            auto *callback = const_cast<PelkImageCallback *>(core->callback);
            // Registered under the same lock under which the callback was read. DisableCallback
            // therefore either clears it before this point or sees the entry and waits.
            core->inCallback.push_back(StreamCore::Running{std::this_thread::get_id(), callback});
            CallbackMark mark{*core, lock};
            core->stats.delivered++;
            lock.unlock();
            try {
                Image image(frame);
                // Leaves `image` as this thread's only reference, so the buffer is free again
                // after the call unless the callback kept a copy.
                frame.reset();
                callback->ImageCallback(image);
            } catch (abi::__forced_unwind &) {
                throw;  // the thread is being ended; let it go
            } catch (std::exception const &e) {
                // An exception of the callback is recorded and streaming goes on. The lock taken
                // here stays held, which CallbackMark allows for.
                lock.lock();
                core->stats.callbackErrors++;
                core->stats.lastCallbackError = e.what();
            } catch (...) {
                lock.lock();
                core->stats.callbackErrors++;
                core->stats.lastCallbackError.clear();
            }
        } else {
            core->ready.push_back(std::move(frame));
            core->imageReady.notify_one();
        }
        if (lock.owns_lock()) {
            // release the device outside our lock
            lock.unlock();
        }
        device.reset();
        lock.lock();
    }
    lock.unlock();
}

}  // namespace

Stream::Stream() : m_core(std::make_shared<StreamCore>()) { RegisterCore(m_core); }

// The callback is cleared first so that no further call begins while the producer is being
// stopped. The queued frames are swapped out and freed after unlocking.
Stream::~Stream() {
    std::unique_lock<std::mutex> lock(m_core->mutex);
    m_core->callback = nullptr;
    m_core->StopLocked(lock);
    std::deque<std::shared_ptr<Frame>> ready;
    ready.swap(m_core->ready);
    lock.unlock();
}

// May be called while streaming: Produce reads format and size together under the lock, so a frame
// has either the old or the new settings. Frames already queued keep theirs.
void Stream::Configure(std::string const &format, uint64_t width, uint64_t height) {
    PixelFormatInfo const *info = FindPixelFormat(format);
    if (!info)
        throw InvalidArgumentException(("unknown pixel format '" + format + "'").c_str());
    // The limits on the sides come first, which keeps the product in PayloadSize from overflowing.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || PayloadSize(*info, width, height) > kMaxImageBytes)
        throw InvalidArgumentException("image size out of range");
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->format = format;
    m_core->width = width;
    m_core->height = height;
}

std::string Stream::Format() const {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    return m_core->format;
}

void Stream::SetFrameRate(double fps) {
    // Written as !(fps >= 0) so that NaN is refused too. 0 is valid and leaves only triggered
    // frames.
    if (!(fps >= 0) || fps > 1e9)
        throw InvalidArgumentException("frame rate out of range");
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->fps = fps;
    m_core->wake.notify_all();
}

void Stream::Trigger(uint64_t frames) {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->triggers += frames;
    m_core->wake.notify_all();
}

Stream::Stats Stream::GetStats() const {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    return m_core->stats;
}

// `count` is a total since the stream was made, not a number of further frames. Returns false if
// it is not reached in time.
bool Stream::WaitProduced(uint64_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_core->mutex);
    return m_core->producedCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [&] { return m_core->stats.produced + m_core->stats.lost >= count; });
}

// The device is replaced even if the stream is already running; the producer looks it up afresh
// for each frame. It is held weakly, so streaming does not keep a device alive.
void Stream::Start(std::weak_ptr<Device> device) {
    std::unique_lock<std::mutex> lock(m_core->mutex);
    m_core->device = std::move(device);
    if (m_core->running)
        return;
    // Assigning to a joinable std::thread would end the process, so the old handle is moved out
    // first. A thread cannot join itself, hence the detach when called from it.
    if (m_core->thread.joinable()) {  // a thread that ended by itself
        std::thread old(std::move(m_core->thread));
        lock.unlock();
        if (old.get_id() == std::this_thread::get_id())
            old.detach();
        else
            old.join();
        lock.lock();
    }
    m_core->running = true;
    // The thread is created under the lock, so Produce cannot look at the state before the new
    // handle is stored.
    uint64_t const generation = ++m_core->generation;
    m_core->thread = std::thread(Produce, m_core, generation);
}

void Stream::Stop() {
    std::unique_lock<std::mutex> lock(m_core->mutex);
    m_core->StopLocked(lock);
}

bool Stream::Running() const {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    return m_core->running;
}

// Returns an empty Image on timeout; a timeout of 0 just looks into the queue. Images left in the
// queue can still be fetched after a stop.
Image Stream::GetImage(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_core->mutex);
    // One fixed deadline for the whole call: wakeups whose frame another thread took do not
    // prolong the wait.
    auto const deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_core->ready.empty()) {
        if (m_core->imageReady.wait_until(lock, deadline) == std::cv_status::timeout && m_core->ready.empty())
            return Image();
    }
    auto frame = std::move(m_core->ready.front());
    m_core->ready.pop_front();
    lock.unlock();
    return Image(std::move(frame));
}

void Stream::ClearImages() {
    // Declared before the lock and so destroyed after it: the frames are freed with the mutex
    // released.
    std::deque<std::shared_ptr<Frame>> ready;
    std::lock_guard<std::mutex> lock(m_core->mutex);
    ready.swap(m_core->ready);
}

// Keeps the address, not a copy. Images already queued stay there for GetImage.
void Stream::EnableCallback(PelkImageCallback const &callback) {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->callback = &callback;
}

// When this returns, no call is running on another thread, apart from those WaitCallbacksLocked
// leaves out, so the caller may then tear down what the callback uses.
void Stream::DisableCallback() {
    std::unique_lock<std::mutex> lock(m_core->mutex);
    m_core->callback = nullptr;
    m_core->WaitCallbacksLocked(lock);
}

void Stream::SetUserBufferMode(bool mode) {
    std::deque<std::shared_ptr<Frame>> ready;
    std::lock_guard<std::mutex> lock(m_core->mutex);
    if (m_core->userMode == mode)
        return;
    m_core->userMode = mode;
    // Queued frames still occupy buffers of the former kind, so they are discarded; they are not
    // counted as dropped.
    ready.swap(m_core->ready);
}

bool Stream::UserBufferMode() const {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    return m_core->userMode;
}

void Stream::AddUserBuffer(BufferBase *buffer) {
    if (!buffer)
        throw InvalidArgumentException("no buffer given");
    std::lock_guard<std::mutex> lock(m_core->mutex);
    // Adding a buffer twice does nothing; a second slot would have its own token and could hand
    // out the same memory twice.
    for (auto const &slot : m_core->user)
        if (slot.buffer == buffer)
            return;
    m_core->user.push_back(UserSlot{buffer, std::make_shared<int>(0)});
}

// Images that already use the buffer stay valid, because their UserHold owns the memory and the
// token.
void Stream::RevokeUserBuffer(BufferBase *buffer) {
    if (!buffer)
        throw InvalidArgumentException("no buffer given");
    std::lock_guard<std::mutex> lock(m_core->mutex);
    auto &user = m_core->user;
    auto it = std::find_if(user.begin(), user.end(), [&](UserSlot const &s) { return s.buffer == buffer; });
    if (it == user.end())
        throw InvalidArgumentException("the buffer was not added to this camera");
    user.erase(it);
    m_core->userNext = 0;
}

void Stream::SetBufferCount(size_t count) {
    if (count == 0 || count > kMaxBuffers)
        throw InvalidArgumentException("image buffer count must be 1 to 1000");
    // Both lists are declared before the lock, so the memory they collect is freed after
    // unlocking.
    std::vector<std::shared_ptr<Frame>> dropped;
    std::vector<std::shared_ptr<PoolBuffer>> released;
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->count = count;
    auto &pool = m_core->pool;
    // Free buffers go first; busy ones leave the pool and die with their images.
    std::stable_sort(pool.begin(), pool.end(), [](auto const &a, auto const &b) {
        return (a.use_count() != 1) < (b.use_count() != 1);
    });
    // Example: of 10 buffers 3 are busy and the new count is 2. The 7 free ones and 1 busy one
    // leave, and 2 busy ones remain.
    while (pool.size() > count) {
        released.push_back(std::move(pool.front()));
        pool.erase(pool.begin());
    }
    // Frames from user buffers do not use the pool, so its new limit does not shorten their queue.
    if (!m_core->userMode && m_core->ready.size() > count)
        DropOldest(*m_core, m_core->ready.size() - count, dropped);
}

size_t Stream::BufferCount() const {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    return m_core->count;
}

// May be larger than the buffer count; the producer takes the smaller of the two when it drops
// frames.
void Stream::SetCycleCount(size_t count) {
    if (count == 0 || count > kMaxBuffers)
        throw InvalidArgumentException("image buffer cycle count must be 1 to 1000");
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->cycle = count;
}

size_t Stream::CycleCount() const {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    return m_core->cycle;
}

// Removes the buffer from every live stream; a buffer that was not added anywhere is no error,
// unlike in RevokeUserBuffer.
void ForgetUserBuffer(BufferBase const *buffer) {
    for (auto const &core : LiveCores()) {
        std::lock_guard<std::mutex> lock(core->mutex);
        auto &user = core->user;
        auto const before = user.size();
        user.erase(std::remove_if(user.begin(), user.end(), [&](UserSlot const &s) { return s.buffer == buffer; }),
                   user.end());
        if (user.size() != before)
            core->userNext = 0;
    }
}

// Waits only for calls of this callback, so a different one that is still running does not hold it
// up.
void ForgetImageCallback(PelkImageCallback const *callback) {
    for (auto const &core : LiveCores()) {
        std::unique_lock<std::mutex> lock(core->mutex);
        if (core->callback == callback)
            core->callback = nullptr;
        // Also when another callback has replaced it meanwhile: a call of it
        // may still be running.
        core->WaitCallbacksLocked(lock, callback);
    }
}

}}  // namespace Pelkar::sim
