// Typed accessors reach their camera through a weak handle: used after the
// camera is gone they throw NotConnectedException instead of touching it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "pelkar/CamBase.h"
#include "pelkar/EnumerationFeatures.h"
#include "pelkar/Feature.h"
#include "pelkar/FeatureAccess.h"
#include "sim/CamLink.h"
#include "sim/Device.h"
#include "sim/FeatureTable.h"

extern "C" {
// Test hooks that park a library call: hold names the operation to stop, wait_held returns 1 once
// a call has stopped there, and release lets it go on.
void pelkarsim_hold(char const *op);
void pelkarsim_release(void);
int pelkarsim_wait_held(long timeout_ms);
}

using namespace Pelkar;

namespace {

std::string DescriptionOf(PelkException &e) {
    // The description may be null, and building a std::string from a null pointer is undefined.
    char const *text = e.GetDescription();
    return text ? text : "";
}

// Runs `op` and returns the description of the NotConnectedException it
// must throw.
template <class Op>
std::string NotConnectedText(Op op) {
    // NotConnectedException derives from PelkException, so its handler must come first or the
    // general one would take it. Any other outcome records a failure and returns an empty text,
    // which then also fails the caller's comparison.
    try {
        op();
    } catch (NotConnectedException &e) {
        return DescriptionOf(e);
    } catch (PelkException &e) {
        ADD_FAILURE() << "another library exception: " << DescriptionOf(e);
        return std::string();
    }
    ADD_FAILURE() << "no exception";
    return std::string();
}

// Compared as a whole, because the exception type alone does not tell a destroyed camera from one
// that is merely disconnected.
std::string const kDestroyed = "The camera of this feature was destroyed";

// Each test starts from a reset simulation, so values written by one test do not reach the next.
// The release in TearDown runs after tests that held nothing too.
class CameraLink : public ::testing::Test {
protected:
    void SetUp() override { sim::ResetSimulation(); }
    void TearDown() override { pelkarsim_release(); }

    // Hands out a unique_ptr so that a test can end the camera with reset() while features made
    // from it stay in scope.
    static std::unique_ptr<Cam> ConnectedCam() {
        std::unique_ptr<Cam> cam(new Cam());
        cam->Connect(PelkString(""));
        return cam;
    }
};

TEST_F(CameraLink, EveryKindThrowsOnceItsCameraIsDestroyed) {
    auto cam = ConnectedCam();
    IntegerFeature width(cam.get(), PelkString("Width"));
    DoubleFeature exposure(cam.get(), PelkString("ExposureTime"));
    StringFeature name(cam.get(), PelkString("DeviceUserID"));
    BoolFeature reverse(cam.get(), PelkString("ReverseX"));
    CommandFeature trigger(cam.get(), PelkString("TriggerSoftware"));
    EnumerationFeature mode(cam.get(), PelkString("TriggerMode"));
    RegisterFeature reg(cam.get(), PelkString("UserSetData"));
    CPixelFormat format(cam.get(), PelkString("PixelFormat"));
    // Shows that the accessor works while the camera lives, so the later exception is due to the
    // destruction and not to a feature that never worked.
    width.Set(64);
    EXPECT_EQ(width.Get(), 64);
    // Copied while the camera is alive; the copy must share the link to the camera, not keep the
    // camera or its device usable.
    IntegerFeature copied(width);

    cam.reset();

    uint8_t bytes[4] = {0, 0, 0, 0};
    EXPECT_EQ(NotConnectedText([&] { width.Get(); }), kDestroyed);
    EXPECT_EQ(NotConnectedText([&] { copied.Set(1); }), kDestroyed);
    EXPECT_EQ(NotConnectedText([&] { exposure.Get(); }), kDestroyed);
    EXPECT_EQ(NotConnectedText([&] { name.GetString(); }), kDestroyed);
    EXPECT_EQ(NotConnectedText([&] { reverse.Set(true); }), kDestroyed);
    EXPECT_EQ(NotConnectedText([&] { trigger.Execute(); }), kDestroyed);
    EXPECT_EQ(NotConnectedText([&] { mode.GetInt(); }), kDestroyed);
    EXPECT_EQ(NotConnectedText([&] { reg.GetRegister(bytes, sizeof bytes); }), kDestroyed);
    EXPECT_EQ(NotConnectedText([&] { format.Get(); }), kDestroyed);
    EXPECT_EQ(NotConnectedText([&] { format.Set(PixelFormat::Mono8); }), kDestroyed);
    EXPECT_EQ(NotConnectedText([&] { format.GetName(); }), kDestroyed);
    // A copy made after the camera's end is as detached as its source.
    IntegerFeature late(width);
    EXPECT_EQ(NotConnectedText([&] { late.Get(); }), kDestroyed);
}

// Separates three states: no camera at all gives FeatureAccessException, an unconnected camera
// gives its own text, and a connected one works. The same accessor passes through the last two, so
// it must look up the device at each call and not when it is made.
TEST_F(CameraLink, NoCameraAndNotConnectedKeepTheirOwnErrors) {
    EXPECT_THROW(IntegerFeature(nullptr, PelkString("Width")).Get(), FeatureAccessException);
    Cam cam;
    IntegerFeature width(&cam, PelkString("Width"));
    EXPECT_EQ(NotConnectedText([&] { width.Get(); }), "Camera is not connected");
    cam.Connect(PelkString(""));
    EXPECT_EQ(width.Get(), 0);
    cam.Disconnect();
    EXPECT_EQ(NotConnectedText([&] { width.Get(); }), "Camera is not connected");
}

TEST_F(CameraLink, FeatureFollowsItsCameraAcrossConnections) {
    auto cam = ConnectedCam();
    IntegerFeature width(cam.get(), PelkString("Width"));
    width.Set(8);
    // The second default camera has its own table.
    sim::Devices()[1]->features.SetInt("Width", 24);
    // Connects to another device without an explicit Disconnect. Width was 8 on the first device
    // and 24 on this one, so reading 24 proves that the accessor did not keep the first device.
    cam->Connect(PelkString(sim::Devices()[1]->Id()));
    EXPECT_EQ(width.Get(), 24);
    // A copy of the camera is a camera of its own: features of the copy
    // outlive the original.
    std::unique_ptr<Cam> copy(new Cam(*cam));
    IntegerFeature ofCopy(copy.get(), PelkString("Width"));
    cam.reset();
    EXPECT_EQ(ofCopy.Get(), 24);
    EXPECT_EQ(NotConnectedText([&] { width.Get(); }), kDestroyed);
}

TEST_F(CameraLink, SetMadeForACameraOutlivesIt) {
    auto cam = ConnectedCam();
    // A set separate from the one the camera returns from f(). Both reach the same device, so the
    // 32 written through this set is read back through the other.
    std::unique_ptr<FeatureAccess> set(new FeatureAccess(cam.get()));
    set->Width.Set(32);
    EXPECT_EQ(cam->f().Width.Get(), 32);
    cam.reset();
    EXPECT_EQ(NotConnectedText([&] { set->Width.Get(); }), kDestroyed);
    EXPECT_EQ(NotConnectedText([&] { set->PixelFormat.Get(); }), kDestroyed);
    EXPECT_EQ(NotConnectedText([&] { set->TriggerSoftware.Execute(); }), kDestroyed);
    FeatureAccess copy(*set);
    EXPECT_EQ(NotConnectedText([&] { copy.ExposureTime.Get(); }), kDestroyed);
}

TEST_F(CameraLink, HandleExpiresWithTheCamera) {
    auto cam = ConnectedCam();
    std::weak_ptr<sim::CamLink> link = cam->Link();
    // The returned pointer shares ownership of the device, which is why it can still be used at
    // the end of this test, after the camera and its link are gone.
    auto device = sim::CamLink::NeedDevice(link);
    EXPECT_EQ(device, cam->SimDevicePtr());
    cam.reset();
    EXPECT_TRUE(link.expired());
    EXPECT_THROW(sim::CamLink::NeedDevice(link), NotConnectedException);
    // A weak_ptr that never had a link must be told apart from one whose link has expired,
    // although lock() gives null for both: the first means no camera, the second a destroyed one.
    EXPECT_THROW(sim::CamLink::NeedDevice(std::weak_ptr<sim::CamLink>()), FeatureAccessException);
    // What a call resolved before the camera's end stays usable.
    device->features.SetInt("Width", 16);
    EXPECT_EQ(device->features.Get("Width").GetInt(), 16);
}

TEST_F(CameraLink, DetachedLinkRefusesWhileStillShared) {
    // A call that holds the link while the camera is destroyed finds it
    // detached, not merely disconnected.
    auto cam = ConnectedCam();
    // This shared_ptr keeps the link object alive past the camera, so expiry cannot signal the end
    // here; the camera's destruction has to clear the link itself, and Get() then returns null.
    std::shared_ptr<sim::CamLink> held = cam->Link().lock();
    cam.reset();
    ASSERT_TRUE(held != nullptr);
    EXPECT_EQ(held->Get(), nullptr);
    EXPECT_EQ(NotConnectedText([&] { sim::CamLink::NeedDevice(held); }), kDestroyed);
}

TEST_F(CameraLink, CameraDestroyedWhileACallWaits) {
    auto cam = ConnectedCam();
    IntegerFeature width(cam.get(), PelkString("Width"));
    // The hold is set before the thread starts, so the call cannot slip past it. Waiting until it
    // is held places the destruction in the middle of the call, and the call must notice this
    // after its release.
    pelkarsim_hold("IntegerFeature::Get");
    std::string outcome;
    std::thread caller([&] { outcome = NotConnectedText([&] { width.Get(); }); });
    ASSERT_EQ(pelkarsim_wait_held(30000), 1);
    cam.reset();
    pelkarsim_release();
    // The join also orders the access to outcome: the other thread has finished writing it before
    // it is read below.
    caller.join();
    EXPECT_EQ(outcome, kDestroyed);
}

TEST_F(CameraLink, CameraDestroyedDuringCallsOnAnotherThread) {
    // Each call ends with its normal result or NotConnectedException.
    for (int round = 0; round < 200; ++round) {
        auto cam = ConnectedCam();
        IntegerFeature width(cam.get(), PelkString("Width"));
        CTriggerMode mode(cam.get(), PelkString("TriggerMode"));
        width.Set(round);
        std::atomic<bool> started(false);
        std::atomic<int> failures(0);
        // The loop has no stop flag and ends through an exception, so the camera must be reset
        // before the join, or the join would wait forever.
        std::thread caller([&] {
            for (;;) {
                try {
                    if (width.Get() != round)
                        failures++;
                    mode.Set(TriggerMode::On);
                    mode.Get();
                } catch (NotConnectedException &) {
                    // The expected end of the loop; it may come from any of the three calls,
                    // depending on where the destruction falls.
                    return;
                } catch (...) {
                    failures++;
                    return;
                }
                // Set after a full pass, so the main thread destroys the camera only once calls
                // have succeeded and while more are being made.
                started = true;
            }
        });
        while (!started)
            std::this_thread::yield();
        cam.reset();
        caller.join();
        EXPECT_EQ(failures.load(), 0) << "round " << round;
    }
}

}  // namespace
