// Image::Convert against a plain per-pixel implementation of the same rules
// (the converter before it worked row by row), over every source format,
// target, demosaicing method, colour matrix and sharpening mode, on tiny
// images, odd sizes and rows long enough for the vectorised loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pelkar/ConverterSettings.h"
#include "pelkar/Image.h"
#include "pelkar/PelkException.h"
#include "sim/Frame.h"
#include "sim/Pixels.h"

using namespace Pelkar;

namespace {

// ---- the reference ---------------------------------------------------------

unsigned ReadValue(sim::PixelFormatInfo const &info, uint8_t const *data, size_t index) {
    if (info.bytesPerValue == 1)
        return data[index];
    // Values wider than a byte are stored low byte first, and index counts values, not bytes:
    // bytes 0x34 0x12 read as 0x1234.
    return unsigned(data[2 * index]) | (unsigned(data[2 * index + 1]) << 8);
}

void WriteValue(sim::PixelFormatInfo const &info, uint8_t *data, size_t index, unsigned value) {
    if (info.bytesPerValue == 1) {
        data[index] = uint8_t(value);
    } else {
        data[2 * index] = uint8_t(value & 0xFF);
        data[2 * index + 1] = uint8_t(value >> 8);
    }
}

// Reflects an index about the edge samples without repeating them: with n = 4, -1 becomes 1 and 4
// becomes 2. Both reflections keep odd indices odd and even ones even, so for n > 1 a mirrored
// Bayer sample has the colour its outside position would have.
int64_t Mirror(int64_t i, int64_t n) {
    // One sample has nothing to reflect about, and the loop below would swap 1 and -1 forever.
    if (n == 1)
        return 0;
    // One pass is not always enough on tiny images: with n = 2, index 3 first becomes -1 and then
    // 1.
    while (i < 0 || i >= n) {
        if (i < 0)
            i = -i;
        if (i >= n)
            i = 2 * (n - 1) - i;
    }
    return i;
}

// Limits v to 0..hi, both ends included.
int64_t Clamp(int64_t v, int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Round half away from zero of s / d (d > 0).
int64_t RoundDiv(int64_t s, int64_t d) { return s >= 0 ? (s + d / 2) / d : -((-s + d / 2) / d); }

// Working image: one plane for mono, three in the order red, green, blue, each holding width *
// height values row by row. The values stay at the source's depth until Reference writes them out,
// and are signed and wide so that sums and negative filter weights need no care.
struct Planes {
    int64_t width = 0, height = 0;
    unsigned depth = 8;
    std::vector<std::vector<int64_t>> p;
};

// Colour codes are 0 red, 1 green and 2 blue, the same as the plane indices. The lowest bit of -1
// is 1, so the 2x2 pattern also continues correctly to positions left of or above the image.
int BayerColour(sim::PixelFormatInfo const &info, int64_t x, int64_t y) { return info.cfa[(x & 1) + 2 * (y & 1)]; }

void Demosaic(sim::PixelFormatInfo const &info, uint8_t const *data, Planes &out,
              ConverterSettings::Demosaicing method) {
    int64_t const w = out.width, h = out.height;
    int64_t const maxv = (int64_t(1) << info.depth) - 1;
    // Every read of a sample is mirrored here, so the three methods may ask for positions outside
    // the image.
    auto raw = [&](int64_t x, int64_t y) -> int64_t {
        return ReadValue(info, data, size_t(Mirror(y, h) * w + Mirror(x, w)));
    };
    out.p.assign(3, std::vector<int64_t>(size_t(w * h)));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            int const own = BayerColour(info, x, y);
            int64_t rgb[3];
            if (method == ConverterSettings::NearestNeighbor) {
                // Rounds down to the top left pixel of the 2x2 cell; pixel (5, 3) belongs to the
                // cell at (4, 2).
                int64_t const cx = x & ~int64_t(1), cy = y & ~int64_t(1);
                for (int c = 0; c < 3; ++c) {
                    if (c == own) {
                        rgb[c] = raw(x, y);
                        continue;
                    }
                    // -1 means not found yet. The break leaves only the inner loop, so the outer
                    // one tests vx as well.
                    int64_t vx = -1, vy = -1;
                    // Takes the first pixel of the cell with the wanted colour, but green occurs
                    // twice in a cell, and the one in the pixel's own row is used. At an odd width
                    // or height the cell can reach past the image, where raw mirrors: with width
                    // 3, column 3 reads column 1.
                    for (int dy = 0; dy < 2 && vx < 0; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            if (BayerColour(info, cx + dx, cy + dy) == c && (c != 1 || cy + dy == y)) {
                                vx = cx + dx;
                                vy = cy + dy;
                                break;
                            }
                    rgb[c] = raw(vx, vy);
                }
            } else if (method == ConverterSettings::Oskvel5x5) {
                // Sums over the 5x5 window: n1 the four direct neighbours, d1 the four diagonal
                // ones, h1 and v1 the horizontal and vertical pairs at distance one, h2 and v2
                // those at distance two.
                int64_t const c0 = raw(x, y);
                int64_t const n1 = raw(x, y - 1) + raw(x, y + 1) + raw(x - 1, y) + raw(x + 1, y);
                int64_t const d1 = raw(x - 1, y - 1) + raw(x + 1, y - 1) + raw(x - 1, y + 1) + raw(x + 1, y + 1);
                int64_t const h1 = raw(x - 1, y) + raw(x + 1, y);
                int64_t const v1 = raw(x, y - 1) + raw(x, y + 1);
                int64_t const h2 = raw(x - 2, y) + raw(x + 2, y);
                int64_t const v2 = raw(x, y - 2) + raw(x, y + 2);
                // The negative weights can push a result below zero or over the largest value next
                // to strong edges, hence the clamp.
                auto div = [&](int64_t s, int64_t d) { return Clamp(RoundDiv(s, d), maxv); };
                rgb[own] = c0;
                if (own != 1) {
                    // The weights add up to the divisor in each of these formulas, so a flat area
                    // keeps its value: with every sample 100, this one gives (400 + 800 - 200 -
                    // 200) / 8 = 100.
                    rgb[1] = div(4 * c0 + 2 * n1 - h2 - v2, 8);
                    // Red is 0 and blue is 2, so 2 - own is the other one of the two.
                    rgb[2 - own] = div(12 * c0 + 4 * d1 - 3 * (h2 + v2), 16);
                } else {
                    // A green pixel has one of red and blue beside it and the other above and
                    // below. The colour beside it is estimated along the row, the other by the
                    // same formula with the two directions exchanged.
                    int const rowColour = BayerColour(info, x + 1, y);
                    rgb[rowColour] = div(10 * c0 + 8 * h1 - 2 * h2 - 2 * d1 + v2, 16);
                    rgb[2 - rowColour] = div(10 * c0 + 8 * v1 - 2 * v2 - 2 * d1 + h2, 16);
                }
            } else {
                // Averages each missing colour over its samples in the 3x3 window. A Bayer window
                // holds every colour, so no count is zero. Adding half the count rounds halves up:
                // two samples 10 and 13 give (23 + 1) / 2 = 12.
                int64_t sum[3] = {0, 0, 0}, cnt[3] = {0, 0, 0};
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // The colour comes from the position before mirroring, as the value does
                        // in raw, so that both describe the same place in the pattern.
                        int const c = BayerColour(info, x + dx, y + dy);
                        sum[c] += raw(x + dx, y + dy);
                        cnt[c]++;
                    }
                for (int c = 0; c < 3; ++c)
                    rgb[c] = c == own ? raw(x, y) : (sum[c] + cnt[c] / 2) / cnt[c];
            }
            for (int c = 0; c < 3; ++c)
                out.p[c][size_t(y * w + x)] = rgb[c];
        }
}

void Decode(sim::PixelFormatInfo const &info, uint8_t const *data, Planes &out, ConverterSettings const &settings) {
    size_t const n = size_t(out.width * out.height);
    out.depth = info.depth;
    switch (info.kind) {
    case sim::PixelKind::Mono:
        out.p.assign(1, std::vector<int64_t>(n));
        // Stored values can have bits set above the format's depth; for mono they are dropped
        // before any arithmetic.
        for (size_t i = 0; i < n; ++i)
            out.p[0][i] = ReadValue(info, data, i) & ((1u << info.depth) - 1);
        break;
    case sim::PixelKind::Bayer:
        Demosaic(info, data, out, settings.GetDemosaicingMethod());
        break;
    case sim::PixelKind::RGB:
    case sim::PixelKind::BGR:
        // BGR stores the channels in reverse, so channel c is at 2 - c and the planes come out as
        // red, green, blue either way.
        out.p.assign(3, std::vector<int64_t>(n));
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                out.p[c][i] = ReadValue(info, data, 3 * i + (info.kind == sim::PixelKind::RGB ? c : 2 - c));
        break;
    }
}

void ApplyMatrix(Planes &pl, ColorMatrix const &m) {
    // The nine gains are row by row, a row for each output channel; indices 0, 4 and 8 are the
    // diagonal.
    double k[9];
    bool identity = true;
    for (int i = 0; i < 9; ++i) {
        k[i] = m.GetValue(ColorMatrix::Gain(i));
        if (k[i] != ((i % 4 == 0) ? 1.0 : 0.0))
            identity = false;
    }
    // The identity returns before the clamp below, so the values pass through exactly as decoded.
    if (identity)
        return;
    int64_t const maxv = (int64_t(1) << pl.depth) - 1;
    for (size_t i = 0; i < pl.p[0].size(); ++i) {
        // All three inputs are copied first, because the rows below overwrite the planes they are
        // computed from.
        double const in[3] = {double(pl.p[0][i]), double(pl.p[1][i]), double(pl.p[2][i])};
        for (int r = 0; r < 3; ++r) {
            double const v = k[3 * r] * in[0] + k[3 * r + 1] * in[1] + k[3 * r + 2] * in[2];
            // The bounds keep llround within its range whatever the gains. The order of the
            // arguments matters for a NaN, as from infinity minus infinity: min hands it on,
            // max(-1.0, NaN) then yields -1, and the clamp makes that 0.
            pl.p[r][i] = Clamp(std::llround(std::max(-1.0, std::min(v, 1e12))), maxv);
        }
    }
}

// v + strength * (v - s / 9) with strength = factor / 10, as the exact
// rational number, rounded half away from zero.
void Sharpen(Planes &pl, ConverterSettings const &settings) {
    auto const mode = settings.GetSharpeningMode();
    if (mode == ConverterSettings::Off)
        return;
    int64_t const factor = settings.GetSharpeningFactor();
    int64_t const threshold = settings.GetSharpeningSensitivityThreshold();
    int64_t const w = pl.width, h = pl.height;
    int64_t const maxv = (int64_t(1) << pl.depth) - 1;
    // Planes are sharpened one by one, from a copy, so that neighbours already written do not
    // enter the sums.
    for (auto &plane : pl.p) {
        std::vector<int64_t> const in = plane;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                // Neighbours outside the image repeat the edge pixel here, unlike in demosaicing,
                // where they are mirrored.
                int64_t s = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        s += in[size_t(Clamp(y + dy, h - 1) * w + Clamp(x + dx, w - 1))];
                int64_t const v = in[size_t(y * w + x)];
                int64_t const detail9 = 9 * v - s;  // 9 * detail
                // Both sides are scaled by 9 to stay in integers, and equality counts as strong.
                // With v = 10 and s = 72, detail9 is 18, which just reaches a threshold of 2. A
                // threshold of 0 makes every pixel strong.
                bool const strong = std::llabs(detail9) >= 9 * threshold;
                // The formula above multiplied by 90, the common denominator of 10 and 9. With v =
                // 10, s = 72 and factor 5 it is (900 + 90) / 90 = 11. Even the largest 32-bit
                // factor times a 16-bit detail fits in 64 bits.
                int64_t const sharp = RoundDiv(90 * v + factor * detail9, 90);
                // A weak pixel keeps its value in adaptive mode and becomes the 3x3 mean under
                // noise reduction.
                int64_t out = v;
                if (mode == ConverterSettings::Global || strong)
                    out = sharp;
                else if (mode == ConverterSettings::ActiveNoiseReduction)
                    out = RoundDiv(s, 9);
                plane[size_t(y * w + x)] = Clamp(out, maxv);
            }
    }
}

// Depths are changed by shifts alone: 12 to 8 bits drops the low bits without rounding (0xABC to
// 0xAB), and 8 to 12 bits fills with zeros (0xFF to 0xFF0).
int64_t Rescale(int64_t v, unsigned from, unsigned to) {
    if (from == to)
        return v;
    if (from > to)
        return v >> (from - to);
    return v << (to - from);
}

// The order of the steps is part of the rules: decode, colour matrix, grey value, sharpening,
// depth. Each rounds or clamps, so exchanging two of them changes results.
std::vector<uint8_t> Reference(sim::PixelFormatInfo const &src, uint8_t const *data, int64_t width, int64_t height,
                               sim::PixelFormatInfo const &dst, ConverterSettings const &settings) {
    size_t const bytes = sim::PayloadSize(dst, uint64_t(width), uint64_t(height));
    // A Bayer target is a plain copy of the source bytes; no setting has any effect on it.
    if (dst.kind == sim::PixelKind::Bayer)
        return std::vector<uint8_t>(data, data + bytes);
    Planes pl;
    pl.width = width;
    pl.height = height;
    Decode(src, data, pl, settings);
    bool const colourOut = dst.channels == 3;
    // A mono source has a single plane, so the matrix does not apply to it.
    if (pl.p.size() == 3)
        ApplyMatrix(pl, settings.GetColorTransformationMatrix());
    if (!colourOut && pl.p.size() == 3) {
        std::vector<int64_t> y(pl.p[0].size());
        // The weights add up to 256 and 128 rounds, so equal channels keep their value: 255 gives
        // (65280 + 128) >> 8 = 255.
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = (77 * pl.p[0][i] + 150 * pl.p[1][i] + 29 * pl.p[2][i] + 128) >> 8;
        pl.p.assign(1, std::move(y));
    }
    // Runs before the depth changes, so the threshold is measured in steps of the source's depth,
    // and on the single grey plane when the target is mono.
    Sharpen(pl, settings);
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < size_t(width * height); ++i) {
        if (!colourOut) {
            WriteValue(dst, out.data(), i, unsigned(Rescale(pl.p[0][i], pl.depth, dst.depth)));
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            // A mono source fills all three channels with the same value.
            int64_t const v = pl.p.size() == 3 ? pl.p[c][i] : pl.p[0][i];
            int const slot = dst.kind == sim::PixelKind::RGB ? c : 2 - c;
            WriteValue(dst, out.data(), 3 * i + slot, unsigned(Rescale(v, pl.depth, dst.depth)));
        }
    }
    return out;
}

// ---- the comparison --------------------------------------------------------

Image MakeImage(std::string const &format, uint64_t w, uint64_t h, std::mt19937 &rng) {
    // The format must be a known one, as the result is used unchecked. The first third of the
    // buffer ends up in runs of seven bytes, 0xFF, zero and noise in turn; in two-byte formats a
    // run can end in the middle of a value.
    auto const *info = sim::FindPixelFormat(format);
    auto frame = sim::Frame::Make(format, w, h, sim::PayloadSize(*info, w, h));
    // Random bytes: values of deeper formats use all 16 bits, beyond their depth.
    for (size_t i = 0; i < frame->size; ++i)
        frame->data[i] = uint8_t(rng());
    // Some flat and saturated stretches besides the noise.
    for (size_t i = 0; i < frame->size / 3; ++i)
        frame->data[i] = (i / 7) % 3 == 0 ? 0xFF : (i / 7) % 3 == 1 ? 0 : frame->data[i];
    return Image(frame);
}

// One combination of settings to convert with. The factor counts tenths, so 5 adds half of the
// detail.
struct Variant {
    char const *name;
    ConverterSettings::Sharpening sharpening;
    unsigned factor, threshold;
    std::vector<double> matrix;  // empty: the identity
};

std::vector<Variant> Variants() {
    // The gains in mixing drive results below zero and over the maximum, those in odd give
    // fractions that binary cannot hold exactly, and those in huge overflow to infinities and NaN.
    std::vector<double> const mixing = {0.5, 0.25, 0.25, -0.125, 1.75, 0.0, -1.0, 0.3, 1.5};
    std::vector<double> const odd = {1.0 / 3, 2.0 / 3, 0.1, 0.7, -0.2, 0.5, 0.45, 0.45, 0.1};
    std::vector<double> const huge = {1e308, -1e308, 1e308, 1e-300, 1.0, -1e-300, -4.0, 0.0, 0.0};
    // Factor and threshold have no effect while sharpening is off. "adaptive 5/0" sharpens every
    // pixel, and the largest threshold is beyond any detail, so "noise reduction 5/max" smooths
    // every pixel.
    return {
        {"plain", ConverterSettings::Off, 5, 2, {}},
        {"matrix", ConverterSettings::Off, 5, 2, mixing},
        {"matrix thirds", ConverterSettings::Off, 5, 2, odd},
        {"matrix overflowing", ConverterSettings::Off, 5, 2, huge},
        {"global 3", ConverterSettings::Global, 3, 2, {}},
        {"global 10", ConverterSettings::Global, 10, 2, {}},
        {"global 37", ConverterSettings::Global, 37, 2, {}},
        {"adaptive 7/2", ConverterSettings::Adaptive, 7, 2, {}},
        {"adaptive 5/0", ConverterSettings::Adaptive, 5, 0, {}},
        {"noise reduction 15/4", ConverterSettings::ActiveNoiseReduction, 15, 4, {}},
        {"noise reduction 5/max", ConverterSettings::ActiveNoiseReduction, 5, 4294967295u, {}},
        {"global 5000 (wide)", ConverterSettings::Global, 5000, 2, {}},
        {"adaptive max factor", ConverterSettings::Adaptive, 4294967295u, 1, {}},
        {"matrix and adaptive", ConverterSettings::Adaptive, 12, 3, mixing},
    };
}

TEST(ConvertEquivalence, RowPipelineMatchesThePerPixelRules) {
    // The fixed seed makes a failure repeatable. All images draw from this one generator, so
    // adding or reordering sources or sizes changes the pixels of those that follow.
    std::mt19937 rng(20240611);
    std::vector<std::pair<uint64_t, uint64_t>> const sizes = {{1, 1}, {2, 2}, {3, 3}, {1, 4},  {4, 1},
                                                             {2, 5}, {5, 3}, {7, 5}, {37, 6}, {67, 9}};
    char const *const sources[] = {"BayerRG8", "BayerBG8", "BayerGR8", "BayerGB8", "BayerRG12", "BayerRG16",
                                   "Mono8",    "Mono12",   "Mono16",   "RGB8",     "BGR8"};
    auto const variants = Variants();
    size_t compared = 0;
    for (char const *source : sources) {
        auto const *src = sim::FindPixelFormat(source);
        bool const bayer = src->kind == sim::PixelKind::Bayer;
        for (auto const &size : sizes) {
            Image const img = MakeImage(source, size.first, size.second, rng);
            auto const *data = static_cast<uint8_t const *>(img.GetImageData());
            for (auto const &target : sim::ConvertTargets(source)) {
                auto const *dst = sim::FindPixelFormat(target);
                for (auto method : {ConverterSettings::Bilinear3x3, ConverterSettings::Oskvel5x5,
                                    ConverterSettings::NearestNeighbor}) {
                    // The demosaicing method matters only for Bayer sources; the others are
                    // compared once.
                    if (!bayer && method != ConverterSettings::Bilinear3x3)
                        continue;
                    for (auto const &v : variants) {
                        // Fresh settings for each variant, so that no matrix or sharpening value
                        // carries over from the one before.
                        ConverterSettings s;
                        s.SetDebayerFormat(PelkString(target.c_str())).SetDemosaicingMethod(method);
                        s.SetSharpeningMode(v.sharpening).SetSharpeningFactor(v.factor);
                        s.SetSharpeningSensitivityThreshold(v.threshold);
                        for (size_t i = 0; i < v.matrix.size(); ++i)
                            s.GetColorTransformationMatrix().SetValue(ColorMatrix::Gain(i), v.matrix[i]);
                        Image const out = img.Convert(s);
                        auto const expected = Reference(*src, data, int64_t(size.first), int64_t(size.second), *dst, s);
                        ASSERT_EQ(expected.size(), out.GetSize());
                        auto const *got = static_cast<uint8_t const *>(out.GetImageData());
                        // The test for an empty result keeps memcmp away from a pointer that may
                        // be null.
                        ASSERT_TRUE(expected.empty() || std::memcmp(expected.data(), got, expected.size()) == 0)
                            << source << " " << size.first << "x" << size.second << " to " << target << ", method "
                            << method << ", " << v.name;
                        ++compared;
                    }
                }
            }
        }
    }
    // Guards against loops that silently compare nothing. Each source, target and method adds 10
    // sizes times 14 variants, 140 comparisons, so 22 such combinations are enough.
    EXPECT_GT(compared, 3000u);
}

// Sharpening works with the exact value of v + strength * detail: an exact
// half rounds away from zero whatever the factor.
TEST(ConvertEquivalence, SharpeningRoundsExactHalvesAway) {
    // Centre 5, neighbourhood sum 150: 5 + 0.3 * (5 - 150 / 9) = 1.5 exactly.
    std::vector<uint8_t> const px = {18, 18, 18, 18, 5, 18, 18, 18, 19};
    auto frame = sim::Frame::Make("Mono8", 3, 3, px.size());
    std::memcpy(frame->data, px.data(), px.size());
    Image const img(frame);
    ConverterSettings s;
    s.SetDebayerFormat(PelkString("Mono8")).SetSharpeningMode(ConverterSettings::Global).SetSharpeningFactor(3);
    Image const out = img.Convert(s);
    // Index 4 is the centre. The reference's integer form gives 450 - 3 * 105 = 135, and 135 / 90
    // is the half that must become 2.
    EXPECT_EQ(2, static_cast<uint8_t const *>(out.GetImageData())[4]);
}

}  // namespace
