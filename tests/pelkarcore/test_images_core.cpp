// Acquisition engine and pixel work of the camera library stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <thread>
#include <vector>

#include "pelkar/BufferBase.h"
#include "pelkar/CamBase.h"
#include "pelkar/ConverterSettings.h"
#include "pelkar/Image.h"
#include "pelkar/PelkCallback.h"
#include "pelkar/PelkException.h"

extern "C" {
void pelkarsim_reset(void);
int pelkarsim_images_configure(char const *id, char const *format, uint64_t width, uint64_t height);
int pelkarsim_images_set_rate(char const *id, double fps);
int pelkarsim_images_trigger(char const *id, uint64_t frames);
int pelkarsim_images_wait(char const *id, uint64_t count, uint32_t timeout_ms);
// Fills five counters. The tests below use index 3 for lost frames and index 4 for exceptions out
// of callbacks.
int pelkarsim_images_stats(char const *id, uint64_t *out);
int pelkarsim_images_running(char const *id);
}

using namespace Pelkar;

namespace {
char const *const kCam = "GEV:02:00:00:21:00:01";
uint32_t const kLong = 20000;  // ms; only reached when something is broken

class Acquisition : public ::testing::Test {
protected:
    void SetUp() override {
        pelkarsim_reset();
        ASSERT_EQ(0, pelkarsim_images_configure(kCam, "Mono8", 8, 4));
        // With rate 0 no frame comes by itself, so a test gets exactly the frames it triggers.
        ASSERT_EQ(0, pelkarsim_images_set_rate(kCam, 0));
        cam.Connect(PelkString(kCam));
    }
    // The camera is a member of the fixture and is destroyed after this, so it must cope with a
    // simulation that was already reset.
    void TearDown() override { pelkarsim_reset(); }
    // Produces n frames and waits for them.
    void Produce(uint64_t n) {
        // The counters are read before the trigger, or new frames could be counted twice. Lost
        // frames count toward the target, so the wait also ends when no buffer was free.
        uint64_t stats[5];
        pelkarsim_images_stats(kCam, stats);
        pelkarsim_images_trigger(kCam, n);
        ASSERT_EQ(1, pelkarsim_images_wait(kCam, stats[0] + stats[3] + n, kLong));
    }
    Cam cam;
};

TEST_F(Acquisition, ImagesCarryThePatternWithRisingIdsAndTimestamps) {
    cam.StartStreaming();
    Produce(3);
    // Starting from 0 also checks that the first id is above zero. Ids must rise strictly, while
    // two timestamps may be equal.
    uint64_t lastId = 0, lastTs = 0;
    for (int k = 0; k < 3; ++k) {
        Image img = cam.GetImage(kLong);
        ASSERT_FALSE(img.IsEmpty());
        EXPECT_GT(img.GetImageID(), lastId);
        EXPECT_GE(img.GetTimestamp(), lastTs);
        lastId = img.GetImageID();
        lastTs = img.GetTimestamp();
        ASSERT_EQ(32u, img.GetSize());
        auto const *p = static_cast<uint8_t const *>(img.GetImageData());
        // The expected byte is x + 2y + id, modulo 256: with id 1, the pixel at x = 3, y = 2 holds
        // 8.
        for (uint64_t y = 0; y < 4; ++y)
            for (uint64_t x = 0; x < 8; ++x)
                ASSERT_EQ(uint8_t(x + 2 * y + lastId), p[y * 8 + x]);
    }
}

TEST_F(Acquisition, TimeOutGivesAnEmptyImage) {
    cam.StartStreaming();
    // Nothing was triggered, so the wait runs out. That is reported by an empty image; an
    // exception comes only when the image is saved.
    Image img = cam.GetImage(10);
    EXPECT_TRUE(img.IsEmpty());
    EXPECT_EQ(nullptr, img.GetImageData());
    EXPECT_THROW(img.Save(PelkString("/tmp/x.png")), NoImageBufferException);
}

TEST_F(Acquisition, BufferCountsAreChecked) {
    // Zero, one above a thousand, and the value that -1 turns into as a size_t.
    for (size_t bad : {size_t(0), size_t(1001), SIZE_MAX}) {
        EXPECT_THROW(cam.SetImageBufferCount(bad), InvalidArgumentException);
        EXPECT_THROW(cam.SetImageBufferCycleCount(bad), InvalidArgumentException);
    }
    cam.SetImageBufferCount(3).SetImageBufferCycleCount(2);
    EXPECT_EQ(3u, cam.GetImageBufferCount());
    EXPECT_EQ(2u, cam.GetImageBufferCycleCount());
}

TEST_F(Acquisition, FullPoolDropsTheCycleCountOldest) {
    // Frames 1 to 4 fill the pool. The fifth finds no free buffer, so two of the oldest are
    // dropped at once and 3, 4 and 5 remain.
    cam.SetImageBufferCount(4).SetImageBufferCycleCount(2);
    cam.StartStreaming();
    Produce(5);  // the fifth frame drops ids 1 and 2
    std::vector<uint64_t> ids;
    for (;;) {
        // A timeout of 0 takes what is ready, so the loop ends at the first empty image.
        Image img = cam.GetImage(0);
        if (img.IsEmpty())
            break;
        ids.push_back(img.GetImageID());
    }
    EXPECT_EQ((std::vector<uint64_t>{3, 4, 5}), ids);
}

TEST_F(Acquisition, HeldImagesKeepTheirBuffers) {
    // With a single buffer, the held image leaves none for the next frame.
    cam.SetImageBufferCount(1);
    cam.StartStreaming();
    Produce(1);
    Image held = cam.GetImage(kLong);
    ASSERT_FALSE(held.IsEmpty());
    Produce(1);  // no free buffer: lost
    uint64_t stats[5];
    pelkarsim_images_stats(kCam, stats);
    EXPECT_EQ(1u, stats[3]);
    EXPECT_TRUE(cam.GetImage(0).IsEmpty());
    // The first pixel equals the low byte of the id, which shows that the lost frame did not write
    // over the held one.
    EXPECT_EQ(uint8_t(held.GetImageID()), *static_cast<uint8_t *>(held.GetImageData()));
}

TEST_F(Acquisition, UserBuffersAreFilled) {
    // 32 bytes are exactly one 8 by 4 Mono8 frame. The fill value 0xEE makes any write visible.
    std::vector<uint8_t> a(32, 0xEE), small(8, 0xEE);
    BufferBase ba, bs;
    ba.RegisterMemory(a.data(), a.size());
    bs.RegisterMemory(small.data(), small.size());
    // The small buffer is added first, so the engine has to pass over it to reach the one that
    // fits.
    cam.SetUserBufferMode(true).AddUserBuffer(&bs).AddUserBuffer(&ba);
    EXPECT_THROW(cam.AddUserBuffer(nullptr), InvalidArgumentException);
    cam.StartStreaming();
    Produce(1);
    Image img = cam.GetImage(kLong);
    ASSERT_FALSE(img.IsEmpty());
    // The image points into the user's own memory instead of a copy.
    EXPECT_EQ(a.data(), img.GetImageData());
    EXPECT_EQ(uint8_t(img.GetImageID()), a[0]);
    EXPECT_EQ(0xEE, small[0]);  // too small: never used
    // After this the camera no longer knows the buffer, so revoking it again is an error.
    cam.RevokeUserBuffer(&ba);
    EXPECT_THROW(cam.RevokeUserBuffer(&ba), InvalidArgumentException);
}

TEST_F(Acquisition, DestroyedBufferIsForgotten) {
    // The memory outlives the block; just the BufferBase that describes it is destroyed while
    // still added to the camera.
    std::vector<uint8_t> a(32);
    {
        BufferBase b;
        b.RegisterMemory(a.data(), a.size());
        cam.SetUserBufferMode(true).AddUserBuffer(&b);
    }
    cam.StartStreaming();
    Produce(1);
    // User buffer mode is on and no buffer is left, so the frame has nowhere to go.
    EXPECT_TRUE(cam.GetImage(0).IsEmpty());
}

struct Counting : PelkImageCallback {
    std::atomic<int> calls{0};
    std::function<void(Image const &)> body;
    void ImageCallback(Image const &image) override {
        // Counted before the body runs, so a call that throws is counted too.
        ++calls;
        if (body)
            body(image);
    }
};

TEST_F(Acquisition, CallbacksRunOnTheLibraryThreadAndSurviveExceptions) {
    Counting cb;
    // A plain variable written on the callback's thread. It is read after DisableImageCallback,
    // which waits for a running call.
    std::thread::id seen;
    cb.body = [&](Image const &image) {
        seen = std::this_thread::get_id();
        // Throws for the first image only; the other two must still be delivered, giving three
        // calls and one counted exception.
        if (image.GetImageID() == 1)
            throw std::runtime_error("bad callback");
    };
    cam.EnableImageCallback(cb);
    cam.StartStreaming();
    Produce(3);
    cam.DisableImageCallback();
    EXPECT_EQ(3, cb.calls.load());
    EXPECT_NE(std::this_thread::get_id(), seen);
    uint64_t stats[5];
    pelkarsim_images_stats(kCam, stats);
    EXPECT_EQ(1u, stats[4]);
}

TEST_F(Acquisition, DisableAndStopFromInsideTheCallbackDoNotDeadlock) {
    Counting cb;
    // From another thread, disabling waits for the running call. Here that call is the caller
    // itself, so waiting would never end.
    cb.body = [&](Image const &) {
        cam.DisableImageCallback();
        cam.StopStreaming();
    };
    cam.EnableImageCallback(cb);
    cam.StartStreaming();
    Produce(1);
    // Stopping from inside the callback may finish later, so this polls for at least 10 seconds
    // (2000 times 5 ms) before giving up.
    for (int i = 0; i < 2000 && pelkarsim_images_running(kCam); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0, pelkarsim_images_running(kCam));
    EXPECT_EQ(1, cb.calls.load());
}

TEST_F(Acquisition, DisableWaitsForARunningCallback) {
    Counting cb;
    std::atomic<bool> inside{false}, done{false};
    cb.body = [&](Image const &) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done = true;
    };
    cam.EnableImageCallback(cb);
    cam.StartStreaming();
    pelkarsim_images_trigger(kCam, 1);
    // Disabling before the callback has begun would prove nothing, so the test waits until it is
    // inside. The 100 ms sleep keeps it there.
    while (!inside)
        std::this_thread::yield();
    cam.DisableImageCallback();
    EXPECT_TRUE(done.load());
}

// Blocks inside the callback until released; everything it uses lives
// outside the object, which the test destroys while the call runs.
struct Hold {
    // Guards the three flags below; the condition variable signals changes to entered and release.
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, release = false, finished = false;
};

struct Holding : PelkImageCallback {
    Hold *hold;
    explicit Holding(Hold &h) : hold(&h) {}
    void ImageCallback(Image const &) override {
        // The member is read before blocking, so nothing after the wait needs the object itself.
        Hold &h = *hold;
        std::unique_lock<std::mutex> lock(h.mutex);
        h.entered = true;
        h.cv.notify_all();
        h.cv.wait(lock, [&] { return h.release; });
        h.finished = true;
    }
};

TEST_F(Acquisition, DestroyingAReplacedCallbackWaitsForItsRunningCall) {
    Hold hold;
    auto *cb = new Holding(hold);
    cam.EnableImageCallback(*cb);
    cam.StartStreaming();
    pelkarsim_images_trigger(kCam, 1);
    {
        std::unique_lock<std::mutex> lock(hold.mutex);
        // Waits for the call to be inside before the callback is replaced. The flag is tested
        // under the lock, so a notification sent earlier is not missed.
        ASSERT_TRUE(hold.cv.wait_for(lock, std::chrono::milliseconds(kLong), [&] { return hold.entered; }));
    }
    Counting other;
    cam.EnableImageCallback(other);  // takes the place while the first one runs
    std::atomic<bool> destroyed{false};
    // The delete blocks until the call returns, so it runs on its own thread while this one
    // releases the call.
    std::thread destroy([&] {
        delete cb;
        destroyed = true;
    });
    // Gives the other thread time to reach the delete; destroyed must still be false because the
    // call has not been released.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load());  // still inside the call
    {
        std::lock_guard<std::mutex> lock(hold.mutex);
        hold.release = true;
        hold.cv.notify_all();
    }
    // After the join the delete has returned, and so has the call, which set finished before it
    // ended.
    destroy.join();
    EXPECT_TRUE(hold.finished);
    cam.DisableImageCallback();
}

TEST_F(Acquisition, LastCameraGoneEndsTheThread) {
    // A second Cam on the same camera. Once the fixture's own is disconnected, this one alone
    // keeps the stream alive.
    auto *other = new Cam();
    other->Connect(PelkString(kCam));
    cam.Disconnect();
    pelkarsim_images_set_rate(kCam, 1000);
    other->StartStreaming();
    EXPECT_EQ(1, pelkarsim_images_running(kCam));
    // Deleted without StopStreaming, so the destructor has to end the acquisition.
    delete other;
    for (int i = 0; i < 2000 && pelkarsim_images_running(kCam); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0, pelkarsim_images_running(kCam));
}

// Gives an image with chosen pixels: one frame of the wanted format is produced and its bytes are
// overwritten. Resets the simulation first, and the result outlives the local camera. The data
// must have exactly the size of such a frame.
Image MakeImage(char const *format, uint64_t w, uint64_t h, std::vector<uint8_t> const &data) {
    pelkarsim_reset();
    pelkarsim_images_configure(kCam, format, w, h);
    pelkarsim_images_set_rate(kCam, 0);
    Cam cam;
    cam.Connect(PelkString(kCam)).StartStreaming();
    pelkarsim_images_trigger(kCam, 1);
    Image img = cam.GetImage(kLong);
    // A fatal assertion cannot be used here, because it needs a function that returns void.
    EXPECT_EQ(data.size(), img.GetSize());
    std::memcpy(img.GetImageData(), data.data(), data.size());
    cam.StopStreaming();
    return img;
}

TEST(Convert, BayerBilinearOnAFlatScene) {
    // RGGB mosaic of a flat colour (R 200, G 100, B 50): every method gives it back inside.
    std::vector<uint8_t> raw(6 * 4);
    // Even rows hold 200, 100, 200 and so on, odd rows 100, 50, 100.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            raw[y * 6 + x] = (y % 2 == 0) ? (x % 2 == 0 ? 200 : 100) : (x % 2 == 0 ? 100 : 50);
    Image img = MakeImage("BayerRG8", 6, 4, raw);
    for (auto method : {ConverterSettings::Bilinear3x3, ConverterSettings::NearestNeighbor, ConverterSettings::Oskvel5x5}) {
        ConverterSettings s;
        s.SetDebayerFormat(PelkString("RGB8")).SetDemosaicingMethod(method);
        Image rgb = img.Convert(s);
        ASSERT_EQ(6u * 4 * 3, rgb.GetSize());
        auto const *p = static_cast<uint8_t const *>(rgb.GetImageData());
        // Runs over the 6 * 4 pixels, the ones at the border included.
        for (int i = 0; i < 24; ++i) {
            EXPECT_EQ(200, p[3 * i]) << method << " at " << i;
            EXPECT_EQ(100, p[3 * i + 1]) << method << " at " << i;
            EXPECT_EQ(50, p[3 * i + 2]) << method << " at " << i;
        }
    }
    // Same colour with the channels turned round, so the first byte is blue.
    Image bgr = img.Convert(PelkString("BGR8"));
    EXPECT_EQ(50, static_cast<uint8_t *>(bgr.GetImageData())[0]);
    Image mono = img.Convert(PelkString("Mono8"));
    // The weights 77, 150 and 29 add up to 256, and 128 rounds: (15400 + 15000 + 1450 + 128) >> 8
    // = 124.
    EXPECT_EQ((77 * 200 + 150 * 100 + 29 * 50 + 128) >> 8, static_cast<uint8_t *>(mono.GetImageData())[0]);
}

TEST(Convert, ColourMatrixAndErrors) {
    std::vector<uint8_t> rgb = {10, 20, 30, 250, 250, 250};
    Image img = MakeImage("RGB8", 2, 1, rgb);
    ConverterSettings s;
    ColorMatrix m;
    // Red takes the blue input and green is doubled; the blue gain is left as it was. The pixel
    // (10, 20, 30) becomes (30, 40, 30), and the doubled 250 of the second pixel is held at 255.
    m.SetValue(ColorMatrix::Gain00, 0).SetValue(ColorMatrix::Gain02, 1).SetValue(ColorMatrix::Gain11, 2);
    s.SetDebayerFormat(PelkString("RGB8")).SetColorTransformationMatrix(m);
    Image out = img.Convert(s);
    auto const *p = static_cast<uint8_t const *>(out.GetImageData());
    EXPECT_EQ(30 + 10 * 0, p[0]);  // R = B
    EXPECT_EQ(40, p[1]);
    EXPECT_EQ(30, p[2]);
    EXPECT_EQ(250, p[3]);
    EXPECT_EQ(255, p[4]);  // clamped
    // An unknown name and a Bayer target are both refused, in line with IsPixelFormatAvailable,
    // which says no to BayerRG8 below.
    EXPECT_THROW(img.Convert(PelkString("Nope")), InvalidArgumentException);
    EXPECT_THROW(img.Convert(PelkString("BayerRG8")), InvalidArgumentException);
    // One past the last gain and one before the first; the casts get such values past the
    // compiler.
    EXPECT_THROW(m.GetValue(ColorMatrix::Gain(9)), InvalidArgumentException);
    EXPECT_THROW(m.SetValue(ColorMatrix::Gain(-1), 1.0), InvalidArgumentException);
    EXPECT_THROW(s.SetSharpeningMode(ConverterSettings::Sharpening(7)), InvalidArgumentException);
    EXPECT_THROW(s.SetDebayerFormat(PelkString("Nope")), InvalidArgumentException);
    EXPECT_TRUE(img.IsPixelFormatAvailable(PelkString("Mono16")));
    EXPECT_FALSE(img.IsPixelFormatAvailable(PelkString("BayerRG8")));
}

TEST(Convert, MonoDepths) {
    // Low byte first, so the first pixel is 0x1234 on a little-endian machine.
    std::vector<uint8_t> m16 = {0x34, 0x12, 0xFF, 0xFF};
    Image img = MakeImage("Mono16", 2, 1, m16);
    Image m8 = img.Convert(PelkString("Mono8"));
    // Mono8 keeps the high byte. Going back to 16 bits puts 0x12 on top again, but the lower 0x34
    // is lost, giving 0x1200.
    EXPECT_EQ(0x12, static_cast<uint8_t *>(m8.GetImageData())[0]);
    EXPECT_EQ(0xFF, static_cast<uint8_t *>(m8.GetImageData())[1]);
    Image back = m8.Convert(PelkString("Mono16"));
    EXPECT_EQ(0x1200, static_cast<uint16_t *>(back.GetImageData())[0]);
}

TEST(Save, FilesByExtension) {
    std::vector<uint8_t> m8 = {1, 2, 3, 4, 5, 6};
    Image img = MakeImage("Mono8", 3, 2, m8);
    // The process id keeps test runs at the same time from writing to the same files.
    std::string const base = "/tmp/pelkar_images_core_" + std::to_string(getpid());
    img.Save(PelkString((base + ".png").c_str()));
    img.Save(PelkString((base + ".bmp").c_str()));
    img.Save(PelkString((base + ".pgm").c_str()));
    std::ifstream png(base + ".png", std::ios::binary);
    char sig[8];
    png.read(sig, 8);
    // The eight bytes with which a PNG file begins.
    EXPECT_EQ(0, std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8));
    std::ifstream pgm(base + ".pgm", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(pgm)), std::istreambuf_iterator<char>());
    // Binary PGM: width and height, the largest value 255, then the six pixels without padding.
    EXPECT_EQ(std::string("P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06"), content);
    // The file type follows from the extension, so an unknown or absent one is a bad argument. A
    // good extension in a directory that does not exist is a file error instead.
    EXPECT_THROW(img.Save(PelkString((base + ".xyz").c_str())), InvalidArgumentException);
    EXPECT_THROW(img.Save(PelkString("")), InvalidArgumentException);
    EXPECT_THROW(img.Save(PelkString("/nonexistent-dir/x.png")), FileAccessException);
    for (auto ext : {".png", ".bmp", ".pgm"})
        std::remove((base + ext).c_str());
}

}  // namespace
