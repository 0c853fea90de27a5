// Callback delivery, event queues, plug-and-play events, feature stacks and
// the trace of the camera library stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelkar/CamBase.h"
#include "pelkar/FeatureStack.h"
#include "pelkar/PelkCallback.h"
#include "pelkar/PelkTrace.h"
#include "sim/Device.h"
#include "sim/Dispatch.h"
#include "sim/EventHub.h"
#include "sim/Journal.h"

using namespace Pelkar;

namespace {

// Limit for waits that should succeed. They end as soon as their condition holds, so the full time
// passes only when a test fails.
constexpr auto kLong = std::chrono::seconds(30);

// Notes the name and id of each event at the same position of the two lists. Calls arrive on
// another thread, hence the mutex; the tests read the lists without it only once disabling the
// callback has waited for the calls.
struct Recorder : PelkEventCallback {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
    std::vector<uint64_t> ids;
    void EventCallback(PelkEvent const &event) override {
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(event.GetName().str());
        ids.push_back(event.GetId());
        changed.notify_all();
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kLong, [&] { return names.size() >= count; });
    }
};

// Blocks inside the callback until released.
struct Blocker : PelkEventCallback {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, release = false, finished = false;
    void EventCallback(PelkEvent const &) override {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        cv.notify_all();
        // Waiting gives up the mutex, which lets the test look at entered and set release while
        // the call is still inside.
        cv.wait(lock, [&] { return release; });
        finished = true;
    }
};

// What a callback shares with its test, kept outside the callback object,
// which the tests destroy while the library may still hold it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, release = false, finished = false;
    std::atomic<int> calls{0};

    // Inside a call: counts it, then waits until released.
    void Pass() {
        // The count is atomic because the tests read it without taking the mutex.
        calls++;
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        cv.notify_all();
        // Returns at once if release was set beforehand, which turns the gate into a plain
        // counter.
        cv.wait(lock, [&] { return release; });
        finished = true;
    }
    // False means that no call came in within the limit.
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, kLong, [&] { return entered; });
    }
    // The gate stays open from here on, for later calls too.
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        cv.notify_all();
    }
};

// Holds only a pointer to the gate, so the gate must outlive both this object and any call still
// running in it.
struct GatedEvents : PelkEventCallback {
    Gate *gate;
    explicit GatedEvents(Gate &g) : gate(&g) {}
    void EventCallback(PelkEvent const &) override { gate->Pass(); }
};

struct GatedLines : PelkTraceCallback {
    Gate *gate;
    explicit GatedLines(Gate &g) : gate(&g) {}
    void LogCallback(PelkString const &) override { gate->Pass(); }
};

// Runs `f` on a thread of its own; Done() tells whether it has returned.
class Background {
public:
    // The flag is set only after f has returned, so Done() stays false for as long as f is
    // blocked.
    explicit Background(std::function<void()> f) : m_thread([this, f] {
        f();
        m_done = true;
    }) {}
    // Destroying a std::thread that is still joinable ends the process, and the thread writes
    // m_done, so it has to finish first.
    ~Background() { Join(); }
    bool Done() const { return m_done; }
    void Join() {
        // Lets a test join early; the destructor's second call then does nothing.
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Must stay declared before m_thread: members are initialised in this order, and the thread
    // may set the flag as soon as it starts.
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

class Events : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter gives each test a device id of its own, so events and callbacks of one test
        // do not meet those of another.
        static int serial = 0;
        sim::CamInfoTexts texts;
        texts[sim::kId] = "TEST:events:" + std::to_string(++serial);
        texts[sim::kTLType] = "GigEVision";
        device = sim::AddDevice(texts, true);
        device->events.SetCameraId(device->Id());
    }
    std::shared_ptr<sim::Device> device;
};

}  // namespace

TEST_F(Events, QueuesOnlyEnabledEventsAndTakesTheOldestForTheEmptyName) {
    auto &hub = device->events;
    // Raised before the event is enabled, so it must not turn up in the queue later.
    hub.Raise("FrameStart");
    EXPECT_TRUE(hub.GetEvent("FrameStart", 0).IsEmpty());
    hub.EnableEvent("FrameStart", 1000);
    hub.EnableEvent("ExposureEnd", 1000);
    // A single frame raises both events with the frame's number as their id, FrameStart first.
    hub.OnFrame(7);
    PelkEvent first = hub.GetEvent("", 0);
    EXPECT_EQ(first.GetName().str(), "FrameStart");
    EXPECT_EQ(first.GetId(), 7u);
    EXPECT_EQ(first.GetCameraId().str(), device->Id());
    EXPECT_EQ(hub.GetEvent("", 0).GetName().str(), "ExposureEnd");
    // With a timeout of 0 an empty queue gives an empty event at once, whereas an unknown name
    // below is an error.
    EXPECT_TRUE(hub.GetEvent("", 0).IsEmpty());
    EXPECT_THROW(hub.GetEvent("NoSuchEvent", 0), InvalidArgumentException);
    EXPECT_THROW(hub.EnableEvent("NoSuchEvent", 1), InvalidArgumentException);
}

TEST_F(Events, FullQueueDropsTheOldest) {
    auto &hub = device->events;
    hub.EnableEvent("Test", 2);
    for (uint64_t id = 1; id <= 3; ++id)
        hub.Raise("Test", id);
    // Three events went into two places, so id 1 was pushed out and 2 and 3 remain in order.
    EXPECT_EQ(hub.GetEvent("Test", 0).GetId(), 2u);
    EXPECT_EQ(hub.GetEvent("Test", 0).GetId(), 3u);
    EXPECT_TRUE(hub.GetEvent("Test", 0).IsEmpty());
}

TEST_F(Events, GetEventWakesWhenAnEventArrives) {
    auto &hub = device->events;
    hub.EnableEvent("Test", 10);
    std::thread raiser([&] {
        // Gives GetEvent time to start waiting. Should the event come first after all, it is
        // queued and the test still passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hub.Raise("Test", 5);
    });
    PelkEvent e = hub.GetEvent("Test", 60000);
    raiser.join();
    // The id tells the raised event from the empty one that a timeout would return.
    EXPECT_EQ(e.GetId(), 5u);
}

TEST_F(Events, DisableDeliversPendingEventsAndNothingAfter) {
    auto &hub = device->events;
    Recorder rec;
    // A queue length of 0 keeps nothing for GetEvent, but the event still reaches callbacks.
    hub.EnableEvent("Test", 0);
    hub.EnableCallback(rec, "Test");
    for (uint64_t id = 1; id <= 50; ++id)
        hub.Raise("Test", id);
    // Returns only after the 50 pending calls have been made, which is why the next line can read
    // the list without the lock.
    hub.DisableCallback("Test");
    EXPECT_EQ(rec.names.size(), 50u);  // none lost
    hub.Raise("Test", 99);
    // Lets the dispatcher work off whatever is pending, so that a wrong late call would have
    // happened before the check.
    sim::Dispatcher::Instance().Flush();
    EXPECT_EQ(rec.names.size(), 50u);  // none after disable
}

TEST_F(Events, DisableWaitsForARunningCallback) {
    auto &hub = device->events;
    Blocker blocker;
    hub.EnableEvent("Test", 0);
    hub.EnableCallback(blocker, "");
    hub.Raise("Test");
    {
        std::unique_lock<std::mutex> lock(blocker.mutex);
        ASSERT_TRUE(blocker.cv.wait_for(lock, kLong, [&] { return blocker.entered; }));
    }
    std::atomic<bool> disabled{false};
    std::thread disabler([&] {
        hub.DisableCallback("");
        disabled = true;
    });
    // The delay can only hide an error, not invent one: if the other thread is slow to start,
    // disabled is false anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // EXPECT rather than ASSERT, since leaving the test here would destroy a thread that has not
    // been joined and end the process.
    EXPECT_FALSE(disabled);  // still inside the callback
    {
        std::lock_guard<std::mutex> lock(blocker.mutex);
        blocker.release = true;
        blocker.cv.notify_all();
    }
    disabler.join();
    // Read without the mutex, as DisableCallback has returned and so the call is over.
    EXPECT_TRUE(blocker.finished);
}

TEST_F(Events, DisableFromInsideTheCallbackDoesNotWaitForItself) {
    struct SelfDisabling : PelkEventCallback {
        sim::EventHub *hub;
        std::atomic<int> calls{0};
        void EventCallback(PelkEvent const &) override {
            calls++;
            // Waiting for running calls here would mean waiting for this very call, which could
            // never end.
            hub->DisableCallback("Test");
        }
    } cb;
    cb.hub = &device->events;
    device->events.EnableEvent("Test", 0);
    device->events.EnableCallback(cb, "Test");
    device->events.Raise("Test");
    // This event may already be pending when the first call disables the callback. It must be
    // dropped, unlike when disabling from outside, which delivers pending events.
    device->events.Raise("Test");
    sim::Dispatcher::Instance().Flush();
    EXPECT_EQ(cb.calls, 1);
}

TEST_F(Events, CallbackExceptionsStayInTheLibrary) {
    struct Throwing : PelkEventCallback {
        std::atomic<int> calls{0};
        void EventCallback(PelkEvent const &) override {
            calls++;
            // Leaving the dispatching thread, the exception would end the whole process.
            throw std::runtime_error("callback failed");
        }
    } cb;
    device->events.EnableEvent("Test", 0);
    device->events.EnableCallback(cb, "Test");
    device->events.Raise("Test");
    device->events.Raise("Test");
    device->events.DisableCallback("Test");
    // The second call shows that an exception does not take the callback out of service. Disabling
    // has delivered both events, so no flush is needed.
    EXPECT_EQ(cb.calls, 2);
}

TEST_F(Events, PlugAndUnplugRaiseEventsForTheDeviceAndTheList) {
    // The list is one object shared by the whole process, so events left by other tests must go
    // first, as must those that adding the device may have left in its own queue.
    sim::ListPnP::Instance().Clear();
    device->events.ClearPnPEvents();
    Recorder rec;
    sim::ListPnP::Instance().EnableCallback(rec);
    ASSERT_TRUE(sim::PlugDevice(device->Id(), false));
    ASSERT_TRUE(sim::PlugDevice(device->Id(), true));
    // Waits for the calls in progress, so the names can be compared without the lock.
    sim::ListPnP::Instance().DisableCallback();
    EXPECT_EQ(rec.names, (std::vector<std::string>{"DeviceRemoved", "DeviceArrived"}));
    // The device's own queue gets the same two events, without any EnableEvent for them.
    EXPECT_EQ(device->events.GetPnPEvent(0).GetName().str(), "DeviceRemoved");
    EXPECT_EQ(device->events.GetPnPEvent(0).GetName().str(), "DeviceArrived");
    EXPECT_TRUE(device->events.GetPnPEvent(0).IsEmpty());
    PelkEvent listEvent = sim::ListPnP::Instance().Get(0);
    EXPECT_EQ(listEvent.GetCameraId().str(), device->Id());
}

TEST_F(Events, DestroyedCallbackLeavesEveryPlaceItIsEnabled) {
    auto &hub = device->events;
    Gate gate;
    gate.release = true;  // calls pass straight through
    // On the heap, so that the test can destroy it while it is still enabled in four places.
    auto *cb = new GatedEvents(gate);
    hub.EnableEvent("Test", 0);
    hub.EnableCallback(*cb, "Test");
    hub.EnableCallback(*cb, "");
    hub.EnablePnPCallback(*cb);
    sim::ListPnP::Instance().EnableCallback(*cb);
    hub.Raise("Test");
    sim::Dispatcher::Instance().Flush();
    EXPECT_EQ(gate.calls, 2);  // by name and for every event
    delete cb;
    // This reaches the two places for named events, and the unplugging and plugging below reach
    // the two for plug-and-play. A place that still held the object would call into freed memory.
    hub.Raise("Test");
    ASSERT_TRUE(sim::PlugDevice(device->Id(), false));
    ASSERT_TRUE(sim::PlugDevice(device->Id(), true));
    sim::Dispatcher::Instance().Flush();
    EXPECT_EQ(gate.calls, 2);
    // Disabling must also be accepted when the callback is already gone.
    sim::ListPnP::Instance().DisableCallback();
    hub.DisableCallback("Test");
}

TEST_F(Events, DestroyingACallbackWaitsForItsRunningCall) {
    auto &hub = device->events;
    Gate gate;
    auto *cb = new GatedEvents(gate);
    hub.EnableEvent("Test", 0);
    hub.EnableCallback(*cb, "Test");
    hub.Raise("Test");
    ASSERT_TRUE(gate.WaitEntered());
    // Another callback takes the place while the call runs: the call of the
    // first one is still waited for.
    Recorder other;
    hub.EnableCallback(other, "Test");
    Background destroy([&] { delete cb; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // EXPECT rather than ASSERT, so that a failure still goes on to Release and does not leave a
    // call waiting in a gate that is being destroyed.
    EXPECT_FALSE(destroy.Done());  // still inside the call
    gate.Release();
    destroy.Join();
    // The destructor has returned by now, which it may do only once the call has left the gate.
    EXPECT_TRUE(gate.finished);
    hub.DisableCallback("Test");
}

TEST_F(Events, ACallbackMayDestroyItselfInsideItsCall) {
    struct SelfDestroying : PelkEventCallback {
        // Points to a counter in the test, because one inside the object would vanish with it.
        std::atomic<int> *calls;
        void EventCallback(PelkEvent const &) override {
            ++*calls;
            // The destructor must notice that it runs inside the object's own call and not wait
            // for it. No member may be touched after this.
            delete this;
        }
    };
    std::atomic<int> calls{0};
    auto *cb = new SelfDestroying;
    cb->calls = &calls;
    device->events.EnableEvent("Test", 0);
    device->events.EnableCallback(*cb, "Test");
    device->events.Raise("Test");
    // Whether this event is queued before or after the object goes, it must not reach it.
    device->events.Raise("Test");
    sim::Dispatcher::Instance().Flush();
    EXPECT_EQ(calls, 1);
    device->events.DisableCallback("Test");
}

TEST(FeatureStackCore, ReplaceModeReplacesInPlace) {
    FeatureStack stack;
    // Without replace mode a repeated name is simply appended, so A is there twice.
    stack.Add(PelkString("A"), int32_t(1)).Add(PelkString("B"), 2.5).Add(PelkString("A"), int64_t(3));
    ASSERT_EQ(stack.Entries().size(), 3u);
    stack.Clear().SetReplaceMode(true);
    // The second A takes the place of the first, ahead of B, and changes its type from integer to
    // string.
    stack.Add(PelkString("A"), int32_t(1)).Add(PelkString("B"), true).Add(PelkString("A"), PelkString("x"));
    auto entries = stack.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "A");
    EXPECT_EQ(entries[0].kind, sim::StackEntry::kString);
    EXPECT_EQ(entries[0].text, "x");
    // The copy has entries of its own, which clearing the original does not touch.
    FeatureStack copy(stack);
    stack.Clear();
    EXPECT_EQ(copy.Entries().size(), 2u);
}

namespace {
struct Lines : PelkTraceCallback {
    std::mutex mutex;
    std::vector<std::string> lines;
    void LogCallback(PelkString const &message) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(message.str());
    }
};
}  // namespace

TEST(TraceCore, SeverityFilterFileAndCallback) {
    PelkTrace trace;
    Lines lines;
    // The process id keeps test runs going on at the same time out of each other's file.
    std::string path = ::testing::TempDir() + "trace_core_" + std::to_string(::getpid()) + ".log";
    // The whole file is compared below, so lines left from an earlier run would break the test.
    std::remove(path.c_str());
    trace.EnableLogfile(PelkString(path.c_str()));
    trace.EnableLogCallback(lines);
    trace.SetSeverity(PelkTraceSeverity::Warning);
    trace.Info(PelkString("hidden"));
    // The texts are joined with "; ", and the null argument adds neither text nor separator.
    trace.Warning(PelkString("w"), PelkString("2"), PelkString("3"), nullptr);
    trace.Error(PelkString("e"));
    // Comes before the lines are read without their lock; the file is likewise disabled before it
    // is read.
    trace.DisableLogCallback();
    trace.DisableLogfile();
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Warning: w; 2; 3", "Error: e"}));
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "Warning: w; 2; 3\nError: e\n");
    std::remove(path.c_str());
    EXPECT_THROW(trace.EnableLogfile(PelkString("/nonexistent-dir/x.log")), FileAccessException);
    trace.SetSeverity(PelkTraceSeverity::Info);
}

TEST(TraceCore, DestroyedLogCallbackIsNoLongerCalled) {
    PelkTrace trace;
    Gate gate;
    gate.release = true;
    auto *cb = new GatedLines(gate);
    trace.EnableLogCallback(*cb);
    trace.Warning(PelkString("one"));
    // Log callbacks also run on the dispatcher's thread, so the call is certain to have happened
    // only after this.
    sim::Dispatcher::Instance().Flush();
    EXPECT_EQ(gate.calls, 1);
    delete cb;
    trace.Warning(PelkString("two"));
    sim::Dispatcher::Instance().Flush();
    EXPECT_EQ(gate.calls, 1);
    // Disabling is accepted here although the callback has been destroyed.
    trace.DisableLogCallback();
}

TEST(TraceCore, DestroyingALogCallbackWaitsForItsRunningCall) {
    PelkTrace trace;
    Gate gate;
    auto *cb = new GatedLines(gate);
    trace.EnableLogCallback(*cb);
    // Returns although the callback blocks in the gate; a call made on this thread would never get
    // to the Release below.
    trace.Warning(PelkString("one"));
    ASSERT_TRUE(gate.WaitEntered());
    Background destroy([&] { delete cb; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroy.Done());
    // The deletion can finish only after this, so Join has to come second.
    gate.Release();
    destroy.Join();
    EXPECT_TRUE(gate.finished);
    trace.DisableLogCallback();
}
