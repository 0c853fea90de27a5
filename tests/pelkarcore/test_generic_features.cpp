// Feature accessors, feature lists and feature tables of the stand-in.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "pelkar/CamBase.h"
#include "pelkar/Feature.h"
#include "sim/Device.h"
#include "sim/FeatureTable.h"

using namespace Pelkar;
using sim::FeatureDef;

namespace {

class GenericFeatures : public ::testing::Test {
protected:
    void SetUp() override {
        sim::ResetSimulation();
        cam.Connect(PelkString(""));
        auto &t = table();
        // Steps count from the minimum: -4 is -1000 + 332 * 3 and fits, -5 does not. The starting
        // value -6 is off the steps too, yet is read back as defined.
        t.Define(FeatureDef::Int("TInt", -6, -1000, int64_t(1) << 40, 3));
        t.Define(FeatureDef::Double("TDouble", 1.5, -2.0, 100.0, 3, "ms"));
        t.Define(FeatureDef::String("TString", "abc", 8));
        t.Define(FeatureDef::Bool("TBool", true));
        FeatureDef cmd = FeatureDef::Command("TCommand");
        // After Execute, two polls of IsDone give false and the third gives true.
        cmd.pendingPolls = 2;
        t.Define(cmd);
        FeatureDef sel = FeatureDef::Enum("TSelector", {{"Red", 0}, {"Green", 1}, {"Blue", -7}});
        // The selected features keep one value per selector entry; the order here is the order of
        // the selected list.
        sel.selects = {"TGain", "TInt"};
        t.Define(sel);
        t.Define(FeatureDef::Int("TGain", 10, 0, 100));
        // The address has its top bit set, so it would turn negative if it went through a signed
        // 64-bit value.
        t.Define(FeatureDef::Register("TReg", 0x8000000000000010ull, 4));
    }
    void TearDown() override {
        // Some tests disconnect on their own, so the state is asked first.
        if (cam.IsConnected())
            cam.Disconnect();
    }
    // Goes through the connected device, so tests call it before they disconnect.
    sim::FeatureTable &table() { return cam.SimDevice().features; }
    Cam cam;
};

TEST_F(GenericFeatures, CopiesAndSlicesViewTheSameValue) {
    IntegerFeature a(&cam, PelkString("TInt"));
    IntegerFeature b(a);
    BaseFeature sliced(a);
    // Needs more than 32 bits and lies on the steps, as 2^39 + 1000 divides by 3. Both copies were
    // made before this write, so b must read through to the table.
    a.Set(int64_t(1) << 39);
    EXPECT_EQ(b.Get(), int64_t(1) << 39);
    EXPECT_EQ(sliced.GetName().str(), "TInt");
    EXPECT_EQ(table().Get("TInt").GetInt(), int64_t(1) << 39);
}

TEST_F(GenericFeatures, IntegerRangeAndIncrement) {
    IntegerFeature f(&cam, PelkString("TInt"));
    EXPECT_EQ(f.Get(), -6);
    EXPECT_EQ(f.GetMin(), -1000);
    EXPECT_EQ(f.GetMax(), int64_t(1) << 40);
    EXPECT_EQ(f.GetInc(), 3);
    // Three ways to be refused: -1003 is one step below the minimum, -5 lies between steps, and
    // the largest int64 is above the maximum.
    EXPECT_THROW(f.Set(-1003), InvalidArgumentException);
    EXPECT_THROW(f.Set(-5), InvalidArgumentException);  // off the increment
    EXPECT_THROW(f.Set(std::numeric_limits<int64_t>::max()), InvalidArgumentException);
    // From here a value that does not fit is moved instead of refused: -5 goes to -4, and the
    // smallest int64 is raised to the minimum -1000.
    table().SetAdjustValues(true);
    f.Set(-5);
    EXPECT_EQ(f.Get(), -4);
    f.Set(std::numeric_limits<int64_t>::min());
    EXPECT_EQ(f.Get(), -1000);
    EXPECT_EQ(f.GetString().str(), "-1000");
}

TEST_F(GenericFeatures, KindsAreChecked) {
    // The accessor is built inside the checked expression, so the test does not tell whether the
    // constructor or Get throws.
    EXPECT_THROW(IntegerFeature(&cam, PelkString("TDouble")).Get(), FeatureAccessException);
    EXPECT_THROW(DoubleFeature(&cam, PelkString("Missing")).Get(), FeatureAccessException);
    EXPECT_THROW(table().Get("TDouble").GetInt(), FeatureAccessException);
    EXPECT_THROW(IntegerFeature(nullptr, PelkString("TInt")).Get(), FeatureAccessException);
    IntegerFeature f(&cam, PelkString("TInt"));
    // The accessor was made while connected. Losing the camera gives its own exception type, apart
    // from the one for a wrong or missing feature.
    cam.Disconnect();
    EXPECT_THROW(f.Get(), NotConnectedException);
}

TEST_F(GenericFeatures, AccessState) {
    table().Define(FeatureDef::Int("RO", 1, 0, 10));
    IntegerFeature f(&cam, PelkString("RO"));
    f.Set(2);
    // Defining a name again replaces the definition under the existing accessor f, which must
    // follow it without being rebuilt.
    FeatureDef ro = FeatureDef::Int("RO", 1, 0, 10);
    ro.writable = false;
    table().Define(ro);
    EXPECT_THROW(f.Set(3), NoAccessException);
    EXPECT_FALSE(f.IsWritable());
    EXPECT_TRUE(f.IsReadable());
    // A feature that is not writable can still be read; one that is not available refuses the read
    // as well.
    ro.available = false;
    table().Define(ro);
    EXPECT_THROW(f.Get(), NoAccessException);
}

TEST_F(GenericFeatures, DoubleStringBoolCommand) {
    DoubleFeature d(&cam, PelkString("TDouble"));
    EXPECT_EQ(d.GetUnit().str(), "ms");
    EXPECT_EQ(d.GetPrecision(), 3u);
    // Three digits of precision turn 1.5 into "1.500".
    EXPECT_EQ(d.GetString().str(), "1.500");
    EXPECT_THROW(d.Set(100.5), InvalidArgumentException);
    // Exactly the minimum, so the lower bound itself is allowed.
    d.Set(-2.0);
    EXPECT_DOUBLE_EQ(table().Get("TDouble").GetDouble(), -2.0);

    StringFeature s(&cam, PelkString("TString"));
    EXPECT_EQ(s.GetMaxStringLength(), 8);
    // Nine characters against a limit of eight.
    EXPECT_THROW(s.SetString(PelkString("123456789")), InvalidArgumentException);
    // These two bytes are not valid UTF-8 and must come back unchanged.
    s.SetString(PelkString(std::string("\xff\xfe", 2)));
    EXPECT_EQ(s.GetString().str(), std::string("\xff\xfe", 2));

    BoolFeature b(&cam, PelkString("TBool"));
    // Set returns the accessor, so the text can be read in the same expression.
    EXPECT_TRUE(b.Set(false).GetString() == PelkString("false"));

    CommandFeature c(&cam, PelkString("TCommand"));
    // A command that was never executed counts as done.
    EXPECT_TRUE(c.IsDone());
    c.Execute();
    EXPECT_FALSE(c.IsDone());
    EXPECT_FALSE(c.IsDone());
    EXPECT_TRUE(c.IsDone());
}

TEST_F(GenericFeatures, EnumerationEntriesAndSelector) {
    EnumerationFeature e(&cam, PelkString("TSelector"));
    FeatureList const &entries = e.GetEnumValueList();
    ASSERT_EQ(entries.GetSize(), 3u);
    std::vector<std::pair<std::string, int64_t>> seen;
    for (auto it = entries.begin(); it != entries.end(); it++)
        seen.emplace_back((*it).GetName().str(), (*it).GetInt());
    // Compared in order: the entries come as they were defined, not sorted by value, and a
    // negative value is kept.
    std::vector<std::pair<std::string, int64_t>> want{{"Red", 0}, {"Green", 1}, {"Blue", -7}};
    EXPECT_EQ(seen, want);
    // Neither the value 5 nor the name Purple belongs to an entry, so both setters refuse.
    EXPECT_THROW(e.SetInt(5), InvalidArgumentException);
    EXPECT_THROW(e.SetString(PelkString("Purple")), InvalidArgumentException);

    EXPECT_TRUE(e.IsSelector());
    FeatureList &selected = e.GetSelectedFeatureList();
    ASSERT_EQ(selected.GetSize(), 2u);
    EXPECT_EQ(selected.begin().GetName().str(), "TGain");

    IntegerFeature gain(&cam, PelkString("TGain"));
    // The selector still stands on Red, so 20 goes into the Red slot. Blue then shows the defined
    // 10 and takes 30; going back to value 0 (Red) shows 20 again, and Blue still has 30.
    gain.Set(20);
    e.SetString(PelkString("Blue"));
    EXPECT_EQ(e.GetInt(), -7);
    EXPECT_EQ(gain.Get(), 10);  // the Blue slot starts at the defined value
    gain.Set(30);
    e.SetInt(0);
    EXPECT_EQ(gain.Get(), 20);
    e.SetString(PelkString("Blue"));
    EXPECT_EQ(gain.Get(), 30);
    EXPECT_FALSE(IntegerFeature(&cam, PelkString("TGain")).IsSelector());
    // A feature that selects nothing gives an empty list and does not throw.
    EXPECT_EQ(IntegerFeature(&cam, PelkString("TGain")).GetSelectedFeatureList().GetSize(), 0u);
}

TEST_F(GenericFeatures, RegisterBytesRoundTrip) {
    RegisterFeature r(&cam, PelkString("TReg"));
    EXPECT_EQ(r.GetRegisterAddress(), 0x8000000000000010ull);
    EXPECT_EQ(r.GetRegisterLength(), 4u);
    uint8_t in[4] = {1, 2, 0xfe, 0xff};
    r.SetRegister(in, 4);
    uint8_t out[4] = {};
    r.GetRegister(out, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(in, in + 4));
    // One byte more than the register holds: both directions refuse it instead of cutting it
    // short.
    uint8_t big[5] = {};
    EXPECT_THROW(r.GetRegister(big, 5), InvalidArgumentException);
    EXPECT_THROW(r.SetRegister(big, 5), InvalidArgumentException);
}

TEST_F(GenericFeatures, ListsAndPositions) {
    FeatureList empty;
    EXPECT_EQ(empty.GetSize(), 0u);
    EXPECT_TRUE(empty.begin() == empty.end());
    // An empty list has no element at begin(), so reading there throws.
    EXPECT_THROW(*empty.begin(), InvalidArgumentException);

    FeatureList &all = table().List();
    EXPECT_TRUE(all.HasFeature(PelkString("TInt")));
    EXPECT_FALSE(all.HasFeature(PelkString("Nope")));
    // Looking up a missing name differs by call: HasFeature gives false, the index operator
    // throws, and find returns end().
    EXPECT_THROW(all[PelkString("Nope")], FeatureAccessException);
    EXPECT_TRUE(all.find(PelkString("Nope")) == all.end());
    // The camera's own Feature object is the list's.
    EXPECT_EQ(&all[PelkString("TInt")], &table().Get("TInt"));

    // Copying a list does not copy the features, so the 55 written through the copy shows in the
    // first list.
    FeatureList copy(all);
    EXPECT_EQ(copy.GetSize(), all.GetSize());
    copy[PelkString("TGain")].SetInt(55);
    EXPECT_EQ(all[PelkString("TGain")].GetInt(), 55);

    FeatureListIterator it = all.find(PelkString("TInt"));
    // The postfix step returns the old position. TDouble comes next because SetUp defines it right
    // after TInt.
    FeatureListIterator before = it++;
    EXPECT_EQ(before.GetName().str(), "TInt");
    EXPECT_EQ(it.GetName().str(), "TDouble");
    FeatureListIterator end = all.end();
    // Stepping past the end stays at the end.
    end++;
    EXPECT_TRUE(end == all.end());
    EXPECT_TRUE(FeatureListIterator() == FeatureListIterator());

    // Outlives the list it points into. After the inner block, reading and stepping must both
    // throw instead of touching the destroyed list.
    FeatureListIterator orphan;
    {
        FeatureList gone(all);
        orphan = gone.find(PelkString("TInt"));
        EXPECT_EQ(orphan.GetName().str(), "TInt");
    }
    EXPECT_THROW(orphan.GetName(), InvalidArgumentException);
    EXPECT_THROW(*orphan, InvalidArgumentException);
    EXPECT_THROW(orphan++, InvalidArgumentException);
}

TEST_F(GenericFeatures, TableWritesConvertAndReportChanges) {
    std::vector<std::string> changed;
    table().SetChangeHook([&](std::string const &name) { changed.push_back(name); });
    // The writes convert to the kind of the feature: integer 7 becomes 7.0 and true becomes 1.
    // TGain is written twice, so the hook reports it twice.
    table().SetInt("TDouble", 7);
    table().SetDouble("TGain", 41.6);
    table().SetString("TSelector", "Green");
    table().SetBool("TGain", true);
    table().Execute("TCommand");
    EXPECT_DOUBLE_EQ(DoubleFeature(&cam, PelkString("TDouble")).Get(), 7.0);
    EXPECT_EQ(EnumerationFeature(&cam, PelkString("TSelector")).GetInt(), 1);
    EXPECT_EQ(IntegerFeature(&cam, PelkString("TGain")).Get(), 1);
    // A write through an accessor reaches the same hook as a write on the table.
    IntegerFeature(&cam, PelkString("TInt")).Set(-4);
    // The refused calls add nothing to the list of changes. The value 2 belongs to no entry of
    // TSelector.
    EXPECT_THROW(table().SetInt("TSelector", 2), InvalidArgumentException);
    EXPECT_THROW(table().SetBool("TString", true), FeatureAccessException);
    EXPECT_THROW(table().Execute("Missing"), FeatureAccessException);
    std::vector<std::string> want{"TDouble", "TGain", "TSelector", "TGain", "TCommand", "TInt"};
    EXPECT_EQ(changed, want);
    // The hook refers to the local vector, so it is taken off before the vector goes.
    table().SetChangeHook(nullptr);

    table().SetAdjustValues(true);
    table().SetDouble("TDouble", 1e9);
    EXPECT_DOUBLE_EQ(DoubleFeature(&cam, PelkString("TDouble")).Get(), 100.0);

    // Unlike a copied list, a copied table has values of its own: 5.0 in the copy leaves the 100.0
    // here alone.
    sim::FeatureTable copy(table());
    copy.SetDouble("TDouble", 5.0);
    EXPECT_DOUBLE_EQ(DoubleFeature(&cam, PelkString("TDouble")).Get(), 100.0);
    EXPECT_EQ(copy.Names(), table().Names());
}

TEST_F(GenericFeatures, ConcurrentUseOfOneFeature) {
    IntegerFeature gain(&cam, PelkString("TGain"));
    // Base 0 writes 0 to 39 and base 50 writes 50 to 89, all within the range of TGain. With both
    // threads on one feature, a read may return the other's value, so just the range is checked.
    auto worker = [&](int64_t base) {
        for (int i = 0; i < 500; ++i) {
            IntegerFeature(gain).Set(base + i % 40);
            int64_t v = gain.Get();
            ASSERT_TRUE(v >= 0 && v <= 100);
            FeatureList &all = table().List();
            auto it = all.find(PelkString("TGain"));
            ASSERT_EQ((*it).GetName(), PelkString("TGain"));
            ASSERT_TRUE(all.end() != it);
        }
    };
    std::thread a(worker, 0), b(worker, 50);
    // The table grows while both threads search its list, so find() and end() must stand up to new
    // entries.
    for (int i = 0; i < 200; ++i)
        table().Define(FeatureDef::Int("Extra" + std::to_string(i), i, 0, 1000));
    a.join();
    b.join();
    EXPECT_TRUE(table().Has("Extra199"));
}

TEST_F(GenericFeatures, ListsOfAnAccessorOutliveTheDevice) {
    // The lists an accessor hands out stay valid after its camera let go of
    // a device that has left the simulation.
    EnumerationFeature e(&cam, PelkString("TSelector"));
    FeatureList const &entries = e.GetEnumValueList();
    FeatureList &selected = e.GetSelectedFeatureList();
    // The accessor here is a temporary that ends with this statement, so the list must not live
    // inside it.
    FeatureList &none = IntegerFeature(&cam, PelkString("TGain")).GetSelectedFeatureList();
    ASSERT_TRUE(sim::RemoveDevice(cam.SimDevice().Id()));
    cam.Disconnect();
    // Values are out of reach without the camera, while the lists and the names in them still
    // answer.
    EXPECT_THROW(e.GetInt(), NotConnectedException);
    EXPECT_EQ(entries.GetSize(), 3u);
    EXPECT_EQ(entries.begin().GetName().str(), "Red");
    EXPECT_EQ(selected.GetSize(), 2u);
    EXPECT_EQ(none.GetSize(), 0u);
}

TEST_F(GenericFeatures, FeatureOutlivingItsTable) {
    // Assigned from a table that ends with the inner block. Afterwards the copy must notice that
    // its table is gone, which is another exception than that of a Feature that never had one.
    Feature copy;
    {
        sim::FeatureTable t({FeatureDef::Int("X", 1, 0, 9)});
        copy = t.Get("X");
        EXPECT_EQ(copy.GetInt(), 1);
    }
    EXPECT_THROW(copy.GetInt(), NotConnectedException);
    EXPECT_THROW(Feature().GetName(), FeatureAccessException);
}

}  // namespace
