// The enumeration-feature classes and the named feature set of the stand-in.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "enumerations/EnumerationSupport.h"
#include "featureaccess/FeatureAccessSupport.h"
#include "pelkar/CamBase.h"
#include "pelkar/FeatureAccess.h"
#include "sim/Device.h"
#include "sim/FeatureTable.h"

using namespace Pelkar;

namespace {

// Gives each test a camera object of its own, connected after the simulation is reset, so the
// connection starts from the state the reset leaves.
class NamedFeatures : public ::testing::Test {
protected:
    void SetUp() override {
        sim::ResetSimulation();
        cam.Connect(PelkString(""));
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp failed, so cam may not be connected here.
        if (cam.IsConnected())
            cam.Disconnect();
    }
    Cam cam;
};

// Checks presence only, through a set of the defined names. The closing loop compares neighbours
// strictly, so it also rules out a name listed twice.
TEST_F(NamedFeatures, EveryMemberIsAFeatureOfTheCamera) {
    size_t count = 0;
    sim::NamedFeatureInfo const *members = sim::NamedFeatures(&count);
    ASSERT_EQ(count, 616u);
    std::set<std::string> defined;
    for (auto const &def : sim::DefaultDefinitions())
        defined.insert(def.name);
    for (size_t i = 0; i < count; ++i)
        EXPECT_TRUE(defined.count(members[i].name)) << members[i].name;
    // Declaration order is ASCII order.
    for (size_t i = 1; i < count; ++i)
        EXPECT_LT(std::string(members[i - 1].name), std::string(members[i].name));
}

TEST_F(NamedFeatures, DefaultsStartWithTheMembersInOrder) {
    // The registry is built on first use; a plain camera sees it the same way.
    CamBase plain;
    plain.Connect(PelkString(""));
    size_t count = 0;
    sim::NamedFeatureInfo const *members = sim::NamedFeatures(&count);
    std::vector<sim::FeatureDef> const defs = sim::DefaultDefinitions();
    // Keeps defs[i] below within range. More definitions may follow the members, since only the
    // leading ones are compared.
    ASSERT_GE(defs.size(), count);
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(defs[i].name, members[i].name) << i;
    // Probes the last member through a live connection, which ties the table to what a camera
    // reports.
    EXPECT_TRUE(plain.HasFeature(PelkString(members[count - 1].name)));
    plain.Disconnect();
}

TEST_F(NamedFeatures, EnumerationFeaturesOfferTheirEnumerators) {
    size_t count = 0;
    sim::EnumerationInfo const *enums = sim::Enumerations(&count);
    ASSERT_EQ(count, 155u);
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        EnumerationFeature feature(&cam, PelkString(enums[i].name));
        FeatureList const &list = feature.GetEnumValueList();
        // Stops the test on a size mismatch, before At(v) could index past the end of the list.
        // The loop then compares names position by position, so the order counts too.
        ASSERT_EQ(list.GetSize(), static_cast<size_t>(enums[i].count)) << enums[i].name;
        for (int32_t v = 0; v < enums[i].count; ++v)
            EXPECT_EQ(list.At(v).GetName().str(), enums[i].entries[v]) << enums[i].name;
        total += enums[i].count;
    }
    EXPECT_EQ(total, 1561u);
}

// Writes through a typed member and reads through a feature looked up by name, then the other way
// round, so two separate copies of a value would show up as a mismatch.
TEST_F(NamedFeatures, MemberValuesAreTheCameraValues) {
    FeatureAccess &f = cam.f();
    f.TriggerSource.Set(TriggerSource::Software);
    EnumerationFeature byName(&cam, PelkString("TriggerSource"));
    EXPECT_EQ(byName.GetString().str(), "Software");
    // The single setting must read both as the text Software and as the number 28.
    EXPECT_EQ(byName.GetInt(), 28);
    byName.SetString(PelkString("Off"));
    EXPECT_EQ(f.TriggerSource.Get(), TriggerSource::Off);

    f.Width.Set(1234);
    EXPECT_EQ(IntegerFeature(&cam, PelkString("Width")).Get(), 1234);
    f.ExposureTime.Set(2.5);
    EXPECT_DOUBLE_EQ(DoubleFeature(&cam, PelkString("ExposureTime")).Get(), 2.5);
    f.ReverseX.Set(true);
    EXPECT_TRUE(BoolFeature(&cam, PelkString("ReverseX")).Get());
    f.DeviceUserID.SetString(PelkString("left"));
    EXPECT_EQ(StringFeature(&cam, PelkString("DeviceUserID")).GetString().str(), "left");
}

TEST_F(NamedFeatures, LookAlikeMembersAreDistinct) {
    FeatureAccess &f = cam.f();
    // The two names differ by one letter, the second lacking an i in Sensitivity. Different values
    // expose a mix-up: if both members reached one feature, the first Get would return 7 instead
    // of 5.
    f.SharpeningSensitivityThreshold.Set(5);
    f.SharpeningSensitvityThreshold.Set(7);
    EXPECT_EQ(f.SharpeningSensitivityThreshold.Get(), 5);
    EXPECT_EQ(f.SharpeningSensitvityThreshold.Get(), 7);
    EXPECT_EQ(f.LineDebouncerHighTime.GetName().str(), "LineDebouncerHighTime");
    EXPECT_EQ(f.LineDebouncerHighTimeAbs.GetName().str(), "LineDebouncerHighTimeAbs");
}

TEST_F(NamedFeatures, SetRefusesValuesOutsideTheEnumeration) {
    CTriggerMode mode(&cam, PelkString("TriggerMode"));
    mode.Set(TriggerMode::On);
    EXPECT_THROW(mode.Set(static_cast<TriggerMode>(2)), InvalidArgumentException);
    EXPECT_THROW(mode.Set(static_cast<TriggerMode>(-1)), InvalidArgumentException);
    // The two refused calls must leave the earlier On in place.
    EXPECT_EQ(mode.Get(), TriggerMode::On);
    // Set returns the object it was called on, not a copy.
    EXPECT_EQ(&mode.Set(TriggerMode::Off), &mode);
}

TEST_F(NamedFeatures, UnknownNameAndMissingCameraThrow) {
    // Construction accepts an unknown name, and the failure comes only on use.
    CTriggerMode unknown(&cam, PelkString("NoSuchFeature"));
    EXPECT_THROW(unknown.Get(), FeatureAccessException);
    CTriggerMode none(nullptr, PelkString("TriggerMode"));
    // EXPECT_THROW also accepts types derived from PelkException.
    EXPECT_THROW(none.Set(TriggerMode::On), PelkException);
    Cam offline;
    EXPECT_THROW(offline.f().TriggerMode.Get(), NotConnectedException);
    // A set for no camera is made; its members fail when used.
    FeatureAccess noCamera(nullptr);
    EXPECT_THROW(noCamera.Width.Get(), FeatureAccessException);
    EXPECT_THROW(noCamera.PixelFormat.Set(PixelFormat::Mono8), FeatureAccessException);
}

TEST_F(NamedFeatures, CopiesActOnTheSameFeature) {
    CPixelFormat copy(cam.f().PixelFormat);
    copy.Set(PixelFormat::Mono8);
    EXPECT_EQ(cam.f().PixelFormat.Get(), PixelFormat::Mono8);
    FeatureAccess set(cam.f());
    set.PixelFormat.Set(PixelFormat::RGB8);
    EXPECT_EQ(cam.f().PixelFormat.Get(), PixelFormat::RGB8);
    // The copied set has member objects of its own, although both reach the same camera feature.
    EXPECT_NE(&set.PixelFormat, &cam.f().PixelFormat);
}

}  // namespace
