// Frames per second of an acquisition loop written directly on the camera
// library: GetImage + GetImageData (reading one byte), and through an image
// callback (the native side of bench/images_fps.py, which runs it once per
// round between its own measurements).
// Usage: bench_images_native <width> <height> <seconds>
// Prints: "getimage <fps>" and "callback <fps>".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "pelkar/CamBase.h"
#include "pelkar/Image.h"
#include "pelkar/PelkCallback.h"

extern "C" {
void pelkarsim_reset(void);
int pelkarsim_images_configure(char const *id, char const *format, uint64_t width, uint64_t height);
int pelkarsim_images_set_rate(char const *id, double fps);
}

using namespace Pelkar;
using Clock = std::chrono::steady_clock;

namespace {
char const *const kCam = "GEV:02:00:00:21:00:01";
volatile unsigned g_sink;

struct Counter : PelkImageCallback {
    std::atomic<uint64_t> frames{0};
    void ImageCallback(Image const &image) override {
        g_sink = *static_cast<unsigned char const *>(image.GetImageData());
        ++frames;
    }
};
}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <width> <height> <seconds>\n", argv[0]);
        return 2;
    }
    uint64_t const width = std::strtoull(argv[1], nullptr, 10), height = std::strtoull(argv[2], nullptr, 10);
    double const seconds = std::atof(argv[3]);
    pelkarsim_reset();
    if (pelkarsim_images_configure(kCam, "Mono8", width, height) != 0)
        return 1;
    pelkarsim_images_set_rate(kCam, 1e9);  // as fast as the camera can
    Cam cam;
    cam.Connect(PelkString(kCam)).SetImageBufferCount(10).StartStreaming();

    uint64_t frames = 0;
    auto const start = Clock::now();
    auto const end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        Image image = cam.GetImage(1000);
        if (image.IsEmpty())
            continue;
        g_sink = *static_cast<unsigned char const *>(image.GetImageData());
        (void)image.GetSize();
        ++frames;
    }
    double const elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("getimage %.1f\n", frames / elapsed);

    Counter counter;
    cam.EnableImageCallback(counter);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint64_t const first = counter.frames;
    auto const t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    uint64_t const last = counter.frames;
    double const t = std::chrono::duration<double>(Clock::now() - t0).count();
    cam.DisableImageCallback();
    std::printf("callback %.1f\n", (last - first) / t);
    cam.StopStreaming();
    return 0;
}
