// Image conversion of the camera library stand-in (Image::Convert) against
// baselines on the same frame, in one process, interleaved round by round.
//
// usage: bench_convert [width height [rounds]]   (default 1920 1080 15)
//
// Every round converts the same Bayer frame once with each entry of the
// table, in the table's order, so that a slow phase of a shared machine
// hits every entry alike. Printed per entry: median and minimum over the
// rounds, the rate in megapixels per second (median), and the
// ratio of the medians to the entry's baseline.
//
// Baselines: a plain C++ bilinear loop (always), and OpenCV's cvtColor on
// one thread (when the build found OpenCV): COLOR_BayerBG2RGB for the
// bilinear and nearest-neighbour methods, COLOR_BayerBG2RGB_EA (edge aware)
// for Oskvel5x5. OpenCV names Bayer patterns by the second row, so its
// BayerBG is our BayerRG8. OpenCV writes into a destination that it reuses;
// the "new dst" rows give it a fresh destination every time, as
// Image::Convert always makes a new image.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pelkar/CamBase.h"
#include "pelkar/ConverterSettings.h"
#include "pelkar/Image.h"

#ifdef PELKAR_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

extern "C" {
void pelkarsim_reset(void);
int pelkarsim_images_configure(char const *id, char const *format, uint64_t width, uint64_t height);
int pelkarsim_images_set_rate(char const *id, double fps);
int pelkarsim_images_trigger(char const *id, uint64_t frames);
}

using namespace Pelkar;
using Clock = std::chrono::steady_clock;

namespace {
char const *const kCam = "GEV:02:00:00:21:00:01";
volatile unsigned g_sink;

// A BayerRG8 frame of a smooth scene with some texture, as a camera would give.
Image MakeFrame(uint64_t w, uint64_t h) {
    pelkarsim_reset();
    pelkarsim_images_configure(kCam, "BayerRG8", w, h);
    pelkarsim_images_set_rate(kCam, 0);
    Cam cam;
    cam.Connect(PelkString(kCam)).StartStreaming();
    pelkarsim_images_trigger(kCam, 1);
    Image img = cam.GetImage(20000);
    cam.StopStreaming();
    if (img.IsEmpty()) {
        std::fprintf(stderr, "no frame\n");
        std::exit(1);
    }
    auto *p = static_cast<uint8_t *>(img.GetImageData());
    uint32_t seed = 12345;
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            unsigned const base = unsigned((x * 255) / w + (y * 127) / h) / 2 + ((x / 64 + y / 64) % 2) * 60;
            p[y * w + x] = uint8_t(std::min(255u, base + ((seed >> 16) % 24)));
        }
    return img;
}

// The baseline anyone would write first: mean of the 3x3 neighbours of each
// colour, borders mirrored, RGGB.
void NaiveBilinear(uint8_t const *raw, int w, int h, uint8_t *out) {
    auto colour = [](int x, int y) { return (x & 1) + (y & 1); };  // 0 R, 1 G, 2 B
    auto at = [&](int x, int y) {
        x = x < 0 ? -x : (x >= w ? 2 * (w - 1) - x : x);
        y = y < 0 ? -y : (y >= h ? 2 * (h - 1) - y : y);
        return int(raw[y * w + x]);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum[3] = {0, 0, 0}, cnt[3] = {0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int const c = colour(x + dx, y + dy);
                    sum[c] += at(x + dx, y + dy);
                    cnt[c]++;
                }
            int const own = colour(x, y);
            for (int c = 0; c < 3; ++c)
                out[3 * (y * w + x) + c] = uint8_t(c == own ? at(x, y) : (sum[c] + cnt[c] / 2) / cnt[c]);
        }
}

struct Entry {
    std::string name;
    std::string baseline;  // name of the entry to compare with ("" for none)
    std::function<void()> run;
    std::vector<double> ms;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t const n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
}  // namespace

int main(int argc, char **argv) {
    uint64_t const w = argc > 2 ? std::strtoull(argv[1], nullptr, 10) : 1920;
    uint64_t const h = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1080;
    int const rounds = argc > 3 ? std::atoi(argv[3]) : 15;
    Image const frame = MakeFrame(w, h);
    auto const *raw = static_cast<uint8_t const *>(frame.GetImageData());

    auto settings = [](ConverterSettings::Demosaicing method) {
        ConverterSettings s;
        s.SetDebayerFormat(PelkString("RGB8")).SetDemosaicingMethod(method);
        return s;
    };
    ConverterSettings const bilinear = settings(ConverterSettings::Bilinear3x3);
    ConverterSettings const nearest = settings(ConverterSettings::NearestNeighbor);
    ConverterSettings const oskvel = settings(ConverterSettings::Oskvel5x5);
    ConverterSettings withMatrix = bilinear;
    ColorMatrix m;
    m.SetValue(ColorMatrix::Gain00, 1.2).SetValue(ColorMatrix::Gain01, -0.1).SetValue(ColorMatrix::Gain02, -0.1);
    m.SetValue(ColorMatrix::Gain10, -0.05).SetValue(ColorMatrix::Gain11, 1.1).SetValue(ColorMatrix::Gain12, -0.05);
    m.SetValue(ColorMatrix::Gain20, -0.1).SetValue(ColorMatrix::Gain21, -0.2).SetValue(ColorMatrix::Gain22, 1.3);
    withMatrix.SetColorTransformationMatrix(m);
    ConverterSettings withSharpening = bilinear;
    withSharpening.SetSharpeningMode(ConverterSettings::Adaptive).SetSharpeningFactor(5);
    ConverterSettings withBoth = withMatrix;
    withBoth.SetSharpeningMode(ConverterSettings::Adaptive).SetSharpeningFactor(5);
    ConverterSettings toMono = bilinear;
    toMono.SetDebayerFormat(PelkString("Mono8"));

    auto convert = [&](ConverterSettings const &s) {
        return [&frame, &s] {
            Image out = frame.Convert(s);
            g_sink = static_cast<uint8_t const *>(out.GetImageData())[0];
        };
    };
    std::vector<uint8_t> naiveOut(size_t(w * h * 3));
    std::vector<Entry> entries;
    std::string const bilinearBase =
#ifdef PELKAR_HAVE_OPENCV
        "OpenCV bilinear";
#else
        "naive C++ bilinear";
#endif
    std::string const edgeBase =
#ifdef PELKAR_HAVE_OPENCV
        "OpenCV edge-aware";
#else
        "naive C++ bilinear";
#endif
#ifdef PELKAR_HAVE_OPENCV
    cv::setNumThreads(1);
    cv::Mat const src(int(h), int(w), CV_8UC1, const_cast<uint8_t *>(raw));
    cv::Mat dst;
    entries.push_back({"OpenCV bilinear", "", [&] { cv::cvtColor(src, dst, cv::COLOR_BayerBG2RGB); }, {}});
    entries.push_back({"OpenCV edge-aware", "", [&] { cv::cvtColor(src, dst, cv::COLOR_BayerBG2RGB_EA); }, {}});
    entries.push_back({"OpenCV bilinear, new dst", "", [&] {
                           cv::Mat fresh;
                           cv::cvtColor(src, fresh, cv::COLOR_BayerBG2RGB);
                           g_sink = fresh.data[0];
                       }, {}});
#endif
    entries.push_back({"naive C++ bilinear", "",
                       [&] { NaiveBilinear(raw, int(w), int(h), naiveOut.data()); }, {}});
    entries.push_back({"Bilinear3x3", bilinearBase, convert(bilinear), {}});
    entries.push_back({"NearestNeighbor", bilinearBase, convert(nearest), {}});
    entries.push_back({"Oskvel5x5", edgeBase, convert(oskvel), {}});
    entries.push_back({"Bilinear3x3 + matrix", "Bilinear3x3", convert(withMatrix), {}});
    entries.push_back({"Bilinear3x3 + sharpening", "Bilinear3x3", convert(withSharpening), {}});
    entries.push_back({"Bilinear3x3 + both", "Bilinear3x3", convert(withBoth), {}});
    entries.push_back({"Bilinear3x3 to Mono8", "Bilinear3x3", convert(toMono), {}});

    for (auto &e : entries)  // warm-up: page faults, first allocations
        e.run();
    for (int r = 0; r < rounds; ++r)
        for (auto &e : entries) {
            auto const t0 = Clock::now();
            e.run();
            e.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }

    double const mpx = double(w * h) / 1e6;
    std::printf("%llux%llu BayerRG8 to RGB8, %d interleaved rounds, one thread\n", (unsigned long long)w,
                (unsigned long long)h, rounds);
    std::printf("%-26s %9s %9s %9s  %s\n", "entry", "median ms", "min ms", "Mpx/s", "ratio of medians");
    for (auto const &e : entries) {
        double const med = Median(e.ms), lo = *std::min_element(e.ms.begin(), e.ms.end());
        std::printf("%-26s %9.2f %9.2f %9.0f", e.name.c_str(), med, lo, mpx / (med / 1e3));
        for (auto const &b : entries)
            if (b.name == e.baseline)
                std::printf("  %5.2fx %s", med / Median(b.ms), b.name.c_str());
        std::printf("\n");
    }
    return 0;
}
