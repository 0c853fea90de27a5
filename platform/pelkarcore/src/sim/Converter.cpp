// Image conversion (ConvertPixels): decoding with demosaicing, colour matrix,
// luma, sharpening and packing into the target format.
//
// The work goes row by row through a pipeline, so that every intermediate
// row stays in the cache:
//   1. source rows are widened to int32 once, with two mirrored values on
//      either side (the demosaicing kernels read up to two columns beyond
//      the image), and kept in a small cache while they are needed;
//   2. decoding gives one (mono) or three (R, G, B) planes of the row;
//   3. the colour matrix (a colour source only) and the luma (a colour
//      source to a mono target) work on that row;
//   4. sharpening needs the rows above and below, so the rows of step 3
//      go through a ring of three;
//   5. the row is rescaled to the target depth and packed.
// Every loop runs over whole rows without branches on the pixel's colour
// (the Bayer position selects through masks), which the compiler vectorises.
//
// Rules (the results are exact in integers unless stated):
// - Bayer values are read as stored; mono values are masked to their depth.
//   Outside the image, rows and columns are mirrored (-1 -> 1, n -> n-2),
//   which keeps the Bayer parity; the colour of a position is always that of
//   the unmirrored position.
// - Bilinear3x3: each missing colour is the mean of the pixels of that
//   colour in the 3x3 neighbourhood, rounded half up.
// - Oskvel5x5: gradient-corrected 5x5 kernels (in eighths and sixteenths),
//   rounded half away from zero and clamped to the depth.
// - NearestNeighbor: the missing colours from the 2x2 cell at even
//   coordinates; green from the cell's green in the pixel's own row.
// - Colour matrix (unless the identity): out[i] = k[i][0] R + k[i][1] G +
//   k[i][2] B in double, rounded half away from zero and clamped.
// - Luma: (77 R + 150 G + 29 B + 128) >> 8.
// - Sharpening, with s the sum of the 3x3 neighbourhood (edges repeated),
//   blur = s / 9, detail = v - blur and strength = factor / 10: Global gives
//   v + strength * detail; Adaptive that where |detail| >= threshold and v
//   elsewhere; ActiveNoiseReduction that where |detail| >= threshold and the
//   blur elsewhere. The result is the exact value rounded half away from
//   zero, clamped to the depth: (90 v + factor (9 v - s)) / 90 in integers.
// - Packing shifts each value to the target depth and keeps its low bits.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Pixels.h"
#include "pelkar/PelkException.h"

namespace Pelkar { namespace sim {

namespace {

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
// One copy of each hot loop for AVX2 and one for the base instruction set,
// picked when the library is loaded.
#define PELKAR_KERNEL __attribute__((target_clones("avx2", "default"))) static
#else
#define PELKAR_KERNEL static
#endif

constexpr int64_t kPad = 2;  // mirrored values on either side of a source row

// Mirror an index into 0..n-1 (-1 -> 1, n -> n-2), keeping the Bayer parity.
int64_t Mirror(int64_t i, int64_t n) {
    if (n == 1)
        return 0;
    while (i < 0 || i >= n) {
        if (i < 0)
            i = -i;
        if (i >= n)
            i = 2 * (n - 1) - i;
    }
    return i;
}

// ---- source rows ---------------------------------------------------------

// Widened copies of single-channel source rows (mono or Bayer), each with
// kPad mirrored values on either side. Keeps the rows most recently used.
class SourceRows {
public:
    SourceRows(PixelFormatInfo const &info, uint8_t const *data, int64_t width, int64_t height, bool mask)
        : m_info(info), m_data(data), m_width(width), m_height(height),
          m_mask(mask ? (1u << info.depth) - 1 : 0xFFFFFFFFu) {
        for (auto &s : m_slots)
            s.values.resize(size_t(width + 2 * kPad));
    }

    // Row y (mirrored into the image); index -kPad .. width+kPad-1.
    int32_t const *Get(int64_t y) {
        y = Mirror(y, m_height);
        Slot *victim = &m_slots[0];
        for (auto &s : m_slots) {
            if (s.row == y) {
                s.used = ++m_clock;
                return s.values.data() + kPad;
            }
            if (s.used < victim->used)
                victim = &s;
        }
        Fill(*victim, y);
        victim->row = y;
        victim->used = ++m_clock;
        return victim->values.data() + kPad;
    }

private:
    struct Slot {
        int64_t row = -1;
        uint64_t used = 0;
        std::vector<int32_t> values;
    };

    void Fill(Slot &slot, int64_t y) {
        int32_t *out = slot.values.data() + kPad;
        int64_t const w = m_width;
        if (m_info.bytesPerValue == 1)
            Widen8(m_data + size_t(y * w), out, w);
        else
            Widen16(m_data + size_t(2 * y * w), out, w, m_mask);
        for (int64_t i = 1; i <= kPad; ++i) {
            out[-i] = out[Mirror(-i, w)];
            out[w - 1 + i] = out[Mirror(w - 1 + i, w)];
        }
    }

    PELKAR_KERNEL void Widen8(uint8_t const *__restrict src, int32_t *__restrict out, int64_t n) {
        for (int64_t x = 0; x < n; ++x)
            out[x] = src[x];
    }

    PELKAR_KERNEL void Widen16(uint8_t const *__restrict src, int32_t *__restrict out, int64_t n, uint32_t mask) {
        for (int64_t x = 0; x < n; ++x)
            out[x] = int32_t((uint32_t(src[2 * x]) | (uint32_t(src[2 * x + 1]) << 8)) & mask);
    }

    PixelFormatInfo const &m_info;
    uint8_t const *m_data;
    int64_t m_width, m_height;
    uint32_t m_mask;
    Slot m_slots[6];
    uint64_t m_clock = 0;
};

// ---- RGB sources ----------------------------------------------------------

PELKAR_KERNEL void Unpack3x8(uint8_t const *__restrict p, int32_t *__restrict a, int32_t *__restrict b,
                             int32_t *__restrict c, int64_t w) {
    for (int64_t x = 0; x < w; ++x) {
        a[x] = p[3 * x];
        b[x] = p[3 * x + 1];
        c[x] = p[3 * x + 2];
    }
}

void Unpack3x16(uint8_t const *p, int32_t *a, int32_t *b, int32_t *c, int64_t w) {
    int32_t *const planes[3] = {a, b, c};
    for (int64_t x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) {
            size_t const i = size_t(3 * x + k);
            planes[k][x] = int32_t(p[2 * i] | (p[2 * i + 1] << 8));
        }
}

// ---- demosaicing -----------------------------------------------------------

// Output planes of one row, by role: N is the non-green colour of the row,
// M the other non-green colour.
struct BayerOut {
    int32_t *n, *g, *m;
};

// `ng[x]` is -1 where the pixel at x is not green, 0 where it is.
PELKAR_KERNEL void BilinearRow(int32_t const *__restrict up, int32_t const *__restrict cur,
                               int32_t const *__restrict dn, int32_t const *__restrict ng, int32_t *__restrict outN,
                               int32_t *__restrict outG, int32_t *__restrict outM, int64_t w) {
    for (int64_t x = 0; x < w; ++x) {
        int32_t const c0 = cur[x];
        int32_t const h = cur[x - 1] + cur[x + 1];
        int32_t const v = up[x] + dn[x];
        int32_t const d = up[x - 1] + up[x + 1] + dn[x - 1] + dn[x + 1];
        int32_t const cross = (h + v + 2) >> 2;
        int32_t const diag = (d + 2) >> 2;
        int32_t const hMean = (h + 1) >> 1;
        int32_t const vMean = (v + 1) >> 1;
        int32_t const m = ng[x];
        outN[x] = (c0 & m) | (hMean & ~m);
        outG[x] = (cross & m) | (c0 & ~m);
        outM[x] = (diag & m) | (vMean & ~m);
    }
}

// Round half away from zero of s / 2^shift, then clamp to 0..maxv.
inline int32_t DivClamp(int32_t s, int shift, int32_t maxv) {
    int32_t const q = (std::max(s, 0) + (1 << (shift - 1))) >> shift;
    return std::min(q, maxv);
}

PELKAR_KERNEL void Oskvel5x5Row(int32_t const *__restrict up2, int32_t const *__restrict up,
                                int32_t const *__restrict cur, int32_t const *__restrict dn,
                                int32_t const *__restrict dn2, int32_t const *__restrict ng, int32_t maxv,
                                int32_t *__restrict outN, int32_t *__restrict outG, int32_t *__restrict outM,
                                int64_t w) {
    for (int64_t x = 0; x < w; ++x) {
        int32_t const c0 = cur[x];
        int32_t const h1 = cur[x - 1] + cur[x + 1];
        int32_t const v1 = up[x] + dn[x];
        int32_t const d1 = up[x - 1] + up[x + 1] + dn[x - 1] + dn[x + 1];
        int32_t const h2 = cur[x - 2] + cur[x + 2];
        int32_t const v2 = up2[x] + dn2[x];
        // At a red or blue pixel: green, and the other of red and blue.
        int32_t const green = DivClamp(4 * c0 + 2 * (h1 + v1) - h2 - v2, 3, maxv);
        int32_t const other = DivClamp(12 * c0 + 4 * d1 - 3 * (h2 + v2), 4, maxv);
        // At a green pixel: the colour of its row and of its column.
        int32_t const rowColour = DivClamp(10 * c0 + 8 * h1 - 2 * h2 - 2 * d1 + v2, 4, maxv);
        int32_t const colColour = DivClamp(10 * c0 + 8 * v1 - 2 * v2 - 2 * d1 + h2, 4, maxv);
        int32_t const m = ng[x];
        outN[x] = (c0 & m) | (rowColour & ~m);
        outG[x] = (green & m) | (c0 & ~m);
        outM[x] = (other & m) | (colColour & ~m);
    }
}

// Nearest neighbour: N and M come from the rows and columns of their pixel
// in the 2x2 cell (rowN/aN, rowM/aM), green from the other pixel of the
// pixel's own row. Writes one value past w when w is odd.
PELKAR_KERNEL void NearestRow(int32_t const *__restrict cur, int32_t const *__restrict rowN, int64_t aN,
                              int32_t const *__restrict rowM, int64_t aM, bool greenEven,
                              int32_t *__restrict outN, int32_t *__restrict outG, int32_t *__restrict outM,
                              int64_t w) {
    for (int64_t x = 0; x < w; x += 2) {
        int32_t const n = rowN[x + aN], m = rowM[x + aM];
        int32_t const c0 = cur[x], c1 = cur[x + 1];
        outM[x] = m;
        outM[x + 1] = m;
        if (greenEven) {  // G N
            outN[x] = n;
            outN[x + 1] = c1;
            outG[x] = c0;
            outG[x + 1] = c0;
        } else {  // N G
            outN[x] = c0;
            outN[x + 1] = n;
            outG[x] = c1;
            outG[x + 1] = c1;
        }
    }
}

// ---- colour steps ----------------------------------------------------------

// Round half away from zero and clamp to 0..maxv, as llround of the value
// limited to -1..1e12 followed by the clamp would (NaN gives 0).
inline int32_t RoundClamp(double v, double maxv) {
    double const c = v >= 0.5 ? v : 0.0;  // below 0.5 (or NaN): 0
    double const limited = c < maxv ? c : maxv;
    return int32_t(limited + 0.5);
}

PELKAR_KERNEL void MatrixRow(int32_t *__restrict r, int32_t *__restrict g, int32_t *__restrict b,
                             double const *__restrict k, double maxv, int64_t w) {
    double const k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], k5 = k[5], k6 = k[6], k7 = k[7], k8 = k[8];
    for (int64_t x = 0; x < w; ++x) {
        double const in0 = r[x], in1 = g[x], in2 = b[x];
        double const o0 = k0 * in0 + k1 * in1 + k2 * in2;
        double const o1 = k3 * in0 + k4 * in1 + k5 * in2;
        double const o2 = k6 * in0 + k7 * in1 + k8 * in2;
        r[x] = RoundClamp(o0, maxv);
        g[x] = RoundClamp(o1, maxv);
        b[x] = RoundClamp(o2, maxv);
    }
}

PELKAR_KERNEL void LumaRow(int32_t const *__restrict r, int32_t const *__restrict g, int32_t const *__restrict b,
                           int32_t *__restrict y, int64_t w) {
    for (int64_t x = 0; x < w; ++x)
        y[x] = (77 * r[x] + 150 * g[x] + 29 * b[x] + 128) >> 8;
}

// ---- sharpening ------------------------------------------------------------

struct SharpenParams {
    ConverterSettings::Sharpening mode;
    uint32_t factor;
    int64_t threshold9;  // 9 * threshold: |9 v - s| is compared with it
    int32_t maxv;
};

// Exact: round half away from zero of num / 90, clamped to 0..maxv.
inline int32_t Div90Clamp(int64_t num, int32_t maxv) {
    if (num <= 0)
        return 0;
    int64_t const q = (num + 45) / 90;
    return int32_t(std::min<int64_t>(q, maxv));
}

// cs[x] = up[x] + cur[x] + dn[x] for x in -1 .. w.
PELKAR_KERNEL void ColumnSums(int32_t const *__restrict up, int32_t const *__restrict cur,
                              int32_t const *__restrict dn, int32_t *__restrict cs, int64_t w) {
    for (int64_t x = -1; x <= w; ++x)
        cs[x] = up[x] + cur[x] + dn[x];
}

// With every intermediate value inside 32 bits (see SharpenFitsInt32); cs
// from ColumnSums. One loop per mode, so that each does only its own work.
PELKAR_KERNEL void SharpenRow32(int32_t const *__restrict cs, int32_t const *__restrict cur, int32_t *__restrict out,
                                int32_t mode, int32_t factor, int32_t threshold9, int32_t maxv, int64_t w) {
    uint32_t const umax = uint32_t(maxv);
    if (mode == ConverterSettings::Global) {
        for (int64_t x = 0; x < w; ++x) {
            int32_t const v = cur[x];
            int32_t const num = 90 * v + factor * (9 * v - (cs[x - 1] + cs[x] + cs[x + 1]));
            out[x] = int32_t(num <= 0 ? 0u : std::min((uint32_t(num) + 45u) / 90u, umax));
        }
    } else if (mode == ConverterSettings::Adaptive) {
        for (int64_t x = 0; x < w; ++x) {
            int32_t const v = cur[x];
            int32_t const d = 9 * v - (cs[x - 1] + cs[x] + cs[x + 1]);
            int32_t const num = 90 * v + factor * d;
            int32_t const sharp = int32_t(num <= 0 ? 0u : std::min((uint32_t(num) + 45u) / 90u, umax));
            out[x] = std::abs(d) >= threshold9 ? sharp : std::min(v, maxv);
        }
    } else {  // ActiveNoiseReduction
        for (int64_t x = 0; x < w; ++x) {
            int32_t const v = cur[x];
            int32_t const s = cs[x - 1] + cs[x] + cs[x + 1];
            int32_t const d = 9 * v - s;
            int32_t const num = 90 * v + factor * d;
            int32_t const sharp = int32_t(num <= 0 ? 0u : std::min((uint32_t(num) + 45u) / 90u, umax));
            int32_t const blur = int32_t(std::min((uint32_t(s) + 4u) / 9u, umax));
            out[x] = std::abs(d) >= threshold9 ? sharp : blur;
        }
    }
}

void SharpenRow64(int32_t const *up, int32_t const *cur, int32_t const *dn, int32_t *out, SharpenParams const &p,
                  int64_t w) {
    for (int64_t x = 0; x < w; ++x) {
        int64_t const s = int64_t(up[x - 1]) + up[x] + up[x + 1] + cur[x - 1] + cur[x] + cur[x + 1] + dn[x - 1] +
                          dn[x] + dn[x + 1];
        int64_t const v = cur[x];
        int64_t const d = 9 * v - s;
        int32_t const sharp = Div90Clamp(90 * v + int64_t(p.factor) * d, p.maxv);
        int32_t const blur = int32_t(std::min<int64_t>((s + 4) / 9, p.maxv));
        bool const strong = (d < 0 ? -d : d) >= p.threshold9;
        int32_t res;
        switch (p.mode) {
        case ConverterSettings::Global: res = sharp; break;
        case ConverterSettings::Adaptive: res = strong ? sharp : int32_t(std::min<int64_t>(v, p.maxv)); break;
        default: res = strong ? sharp : blur; break;
        }
        out[x] = res;
    }
}

// Whether SharpenRow32 is exact for values up to vmax (they are never
// negative: every source value and every clamped result is at least 0, and
// the largest is that of the source's storage: Bayer data is not masked).
bool SharpenFitsInt32(uint32_t factor, int64_t vmax) {
    int64_t const dmax = 9 * vmax;
    return int64_t(factor) * dmax + 90 * vmax + 45 < int64_t(INT32_MAX);
}

// ---- packing ---------------------------------------------------------------

PELKAR_KERNEL void Pack3x8(int32_t const *__restrict c0, int32_t const *__restrict c1, int32_t const *__restrict c2,
                           int shiftR, int shiftL, uint8_t *__restrict out, int64_t w) {
    for (int64_t x = 0; x < w; ++x) {
        out[3 * x] = uint8_t((c0[x] >> shiftR) << shiftL);
        out[3 * x + 1] = uint8_t((c1[x] >> shiftR) << shiftL);
        out[3 * x + 2] = uint8_t((c2[x] >> shiftR) << shiftL);
    }
}

PELKAR_KERNEL void Pack1x8(int32_t const *__restrict c, int shiftR, int shiftL, uint8_t *__restrict out, int64_t w) {
    for (int64_t x = 0; x < w; ++x)
        out[x] = uint8_t((c[x] >> shiftR) << shiftL);
}

PELKAR_KERNEL void Pack1x16(int32_t const *__restrict c, int shiftR, int shiftL, uint8_t *__restrict out, int64_t w) {
    for (int64_t x = 0; x < w; ++x) {
        uint32_t const v = uint32_t((c[x] >> shiftR) << shiftL);
        out[2 * x] = uint8_t(v & 0xFF);
        out[2 * x + 1] = uint8_t(v >> 8);
    }
}

// Values of any width (a general fallback; the formats of the library use
// the loops above).
void PackAny(int32_t const *const *planes, unsigned channels, int const *slotOf, PixelFormatInfo const &dst,
             int shiftR, int shiftL, uint8_t *out, int64_t w) {
    for (int64_t x = 0; x < w; ++x)
        for (unsigned c = 0; c < channels; ++c) {
            uint32_t const v = uint32_t((planes[c][x] >> shiftR) << shiftL);
            size_t const i = size_t(channels * x + slotOf[c]);
            if (dst.bytesPerValue == 1) {
                out[i] = uint8_t(v);
            } else {
                out[2 * i] = uint8_t(v & 0xFF);
                out[2 * i + 1] = uint8_t(v >> 8);
            }
        }
}

// ---- the pipeline ----------------------------------------------------------

// One processed row: 1 or 3 planes of width w, with one repeated value on
// either side for the sharpening.
struct RowPlanes {
    std::vector<int32_t> store;
    int64_t stride = 0;
    int32_t *plane(int c) { return store.data() + size_t(c * stride + 1); }
    void Init(unsigned planes, int64_t w) {
        stride = w + 2 + 1;  // + 1: NearestRow may write one value past w
        store.assign(size_t(planes * stride), 0);
    }
    void RepeatEdges(unsigned planes, int64_t w) {
        for (unsigned c = 0; c < planes; ++c) {
            int32_t *p = plane(int(c));
            p[-1] = p[0];
            p[w] = p[w - 1];
        }
    }
};

class Pipeline {
public:
    Pipeline(PixelFormatInfo const &src, uint8_t const *data, int64_t w, int64_t h, PixelFormatInfo const &dst,
             ConverterSettings const &settings)
        : m_src(src), m_data(data), m_w(w), m_h(h), m_dst(dst),
          m_rows(src, data, w, h, src.kind == PixelKind::Mono) {
        if (src.kind == PixelKind::Bayer)
            m_method = settings.GetDemosaicingMethod();
        m_colourIn = src.kind != PixelKind::Mono;
        m_colourOut = dst.channels == 3;
        m_maxv = int32_t((int64_t(1) << src.depth) - 1);
        if (m_colourIn) {
            ColorMatrix const &matrix = settings.GetColorTransformationMatrix();
            m_matrix = false;
            for (int i = 0; i < 9; ++i) {
                m_k[i] = matrix.GetValue(ColorMatrix::Gain(i));
                if (m_k[i] != ((i % 4 == 0) ? 1.0 : 0.0))
                    m_matrix = true;
            }
        }
        m_sharpen.mode = settings.GetSharpeningMode();
        if (m_sharpen.mode != ConverterSettings::Off) {
            m_sharpen.factor = settings.GetSharpeningFactor();
            m_sharpen.threshold9 = 9 * int64_t(settings.GetSharpeningSensitivityThreshold());
            m_sharpen.maxv = m_maxv;
        }
        // Planes after the colour steps: mono for a mono target.
        m_planes = (m_colourIn && m_colourOut) ? 3 : 1;
        m_decoded.Init(m_colourIn ? 3 : 1, w);
        for (auto &r : m_ring)
            r.Init(m_planes, w);
        m_sharp.Init(m_planes, w);
        if (m_sharpen.mode != ConverterSettings::Off)
            m_columnSums.resize(size_t(w + 2));
        if (src.depth > dst.depth)
            m_shiftR = int(src.depth - dst.depth);
        else
            m_shiftL = int(dst.depth - src.depth);
        if (src.kind == PixelKind::Bayer) {
            for (int p = 0; p < 2; ++p) {
                m_ngMask[p].resize(size_t(w + 1));
                for (int64_t x = 0; x <= w; ++x)
                    m_ngMask[p][size_t(x)] = ((x & 1) == p) ? -1 : 0;
            }
        }
    }

    void Run(uint8_t *out) {
        size_t const rowBytes = size_t(m_w) * m_dst.channels * m_dst.bytesPerValue;
        bool const sharpen = m_sharpen.mode != ConverterSettings::Off;
        if (!sharpen) {
            for (int64_t y = 0; y < m_h; ++y) {
                Process(y, m_ring[0]);
                Pack(m_ring[0], out + size_t(y) * rowBytes);
            }
            return;
        }
        // Rows y-1, y, y+1 of the colour steps live in m_ring[(row) % 3].
        Process(0, m_ring[0]);
        for (int64_t y = 0; y < m_h; ++y) {
            int64_t const next = y + 1;
            if (next < m_h)
                Process(next, m_ring[next % 3]);
            RowPlanes &up = m_ring[(y > 0 ? y - 1 : 0) % 3];
            RowPlanes &cur = m_ring[y % 3];
            RowPlanes &dn = m_ring[(next < m_h ? next : y) % 3];
            bool const narrow = SharpenFitsInt32(m_sharpen.factor, m_src.bytesPerValue == 1 ? 255 : 65535);
            for (unsigned c = 0; c < m_planes; ++c) {
                if (narrow) {
                    int32_t *cs = m_columnSums.data() + 1;
                    ColumnSums(up.plane(int(c)), cur.plane(int(c)), dn.plane(int(c)), cs, m_w);
                    SharpenRow32(cs, cur.plane(int(c)), m_sharp.plane(int(c)), int32_t(m_sharpen.mode),
                                 int32_t(m_sharpen.factor), int32_t(std::min<int64_t>(m_sharpen.threshold9, INT32_MAX)),
                                 m_maxv, m_w);
                } else
                    SharpenRow64(up.plane(int(c)), cur.plane(int(c)), dn.plane(int(c)), m_sharp.plane(int(c)),
                                 m_sharpen, m_w);
            }
            Pack(m_sharp, out + size_t(y) * rowBytes);
        }
    }

private:
    // Row y through decoding and the colour steps into `row`.
    void Process(int64_t y, RowPlanes &row) {
        RowPlanes &dec = m_planes == 3 || !m_colourIn ? row : m_decoded;
        Decode(y, dec);
        if (m_colourIn && m_matrix)
            MatrixRow(dec.plane(0), dec.plane(1), dec.plane(2), m_k, double(m_maxv), m_w);
        if (m_colourIn && !m_colourOut)
            LumaRow(dec.plane(0), dec.plane(1), dec.plane(2), row.plane(0), m_w);
        row.RepeatEdges(m_planes, m_w);
    }

    void Decode(int64_t y, RowPlanes &out) {
        switch (m_src.kind) {
        case PixelKind::Mono:
            std::memcpy(out.plane(0), m_rows.Get(y), size_t(m_w) * sizeof(int32_t));
            return;
        case PixelKind::RGB:
        case PixelKind::BGR:
            DecodeRgb(y, out);
            return;
        case PixelKind::Bayer:
            DecodeBayer(y, out);
            return;
        }
    }

    void DecodeRgb(int64_t y, RowPlanes &out) {
        uint8_t const *p = m_data + size_t(y * m_w * 3 * m_src.bytesPerValue);
        bool const bgr = m_src.kind == PixelKind::BGR;
        // Planes of the values at offsets 0, 1 and 2 of a pixel.
        int32_t *first = out.plane(bgr ? 2 : 0), *second = out.plane(1), *third = out.plane(bgr ? 0 : 2);
        if (m_src.bytesPerValue == 1)
            Unpack3x8(p, first, second, third, m_w);
        else
            Unpack3x16(p, first, second, third, m_w);
    }

    void DecodeBayer(int64_t y, RowPlanes &out) {
        int const even = m_src.cfa[2 * (y & 1)], odd = m_src.cfa[2 * (y & 1) + 1];
        bool const greenEven = even == 1;
        int const n = greenEven ? odd : even;
        int const mColour = 2 - n;
        int32_t *outN = out.plane(n), *outG = out.plane(1), *outM = out.plane(mColour);
        int32_t const *ng = m_ngMask[greenEven ? 1 : 0].data();
        switch (m_method) {
        case ConverterSettings::NearestNeighbor: {
            // Position of colour c in the 2x2 cell at even coordinates.
            int64_t const cy = y & ~int64_t(1);
            int64_t ax[3] = {0, 0, 0}, ay[3] = {0, 0, 0};
            for (int i = 3; i >= 0; --i) {  // the first position of a colour wins
                ax[m_src.cfa[i]] = i & 1;
                ay[m_src.cfa[i]] = i >> 1;
            }
            int32_t const *rowN = m_rows.Get(cy + ay[n]);
            int32_t const *rowM = m_rows.Get(cy + ay[mColour]);
            int32_t const *cur = m_rows.Get(y);
            NearestRow(cur, rowN, ax[n], rowM, ax[mColour], greenEven, outN, outG, outM, m_w);
            return;
        }
        case ConverterSettings::Oskvel5x5: {
            int32_t const *up2 = m_rows.Get(y - 2), *up = m_rows.Get(y - 1), *cur = m_rows.Get(y);
            int32_t const *dn = m_rows.Get(y + 1), *dn2 = m_rows.Get(y + 2);
            Oskvel5x5Row(up2, up, cur, dn, dn2, ng, m_maxv, outN, outG, outM, m_w);
            return;
        }
        default: {
            int32_t const *up = m_rows.Get(y - 1), *cur = m_rows.Get(y), *dn = m_rows.Get(y + 1);
            BilinearRow(up, cur, dn, ng, outN, outG, outM, m_w);
            return;
        }
        }
    }

    void Pack(RowPlanes &row, uint8_t *out) {
        if (!m_colourOut) {
            if (m_dst.bytesPerValue == 1)
                Pack1x8(row.plane(0), m_shiftR, m_shiftL, out, m_w);
            else
                Pack1x16(row.plane(0), m_shiftR, m_shiftL, out, m_w);
            return;
        }
        bool const bgr = m_dst.kind == PixelKind::BGR;
        int32_t const *c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = row.plane(m_planes == 3 ? (bgr ? 2 - k : k) : 0);
        if (m_dst.bytesPerValue == 1) {
            Pack3x8(c[0], c[1], c[2], m_shiftR, m_shiftL, out, m_w);
        } else {
            int const slots[3] = {0, 1, 2};
            PackAny(c, 3, slots, m_dst, m_shiftR, m_shiftL, out, m_w);
        }
    }

    PixelFormatInfo const &m_src;
    uint8_t const *m_data;
    int64_t m_w, m_h;
    PixelFormatInfo const &m_dst;
    SourceRows m_rows;
    ConverterSettings::Demosaicing m_method = ConverterSettings::Bilinear3x3;
    bool m_colourIn = false, m_colourOut = false, m_matrix = false;
    double m_k[9] = {};
    SharpenParams m_sharpen{ConverterSettings::Off, 0, 0, 0};
    int32_t m_maxv = 255;
    unsigned m_planes = 1;
    RowPlanes m_decoded, m_ring[3], m_sharp;
    std::vector<int32_t> m_ngMask[2];
    std::vector<int32_t> m_columnSums;  // index -1 .. w
    int m_shiftR = 0, m_shiftL = 0;
};

}  // namespace

PixelBuffer ConvertPixels(PixelFormatInfo const &src, uint8_t const *data, uint64_t width, uint64_t height,
                          PixelFormatInfo const &dst, ConverterSettings const &settings) {
    auto const targets = ConvertTargets(src.name);
    if (std::find(targets.begin(), targets.end(), dst.name) == targets.end())
        throw InvalidArgumentException((std::string("cannot convert ") + src.name + " to " + dst.name).c_str());
    PixelBuffer out;
    out.size = PayloadSize(dst, width, height);
    if (out.size == 0)
        return out;
    // Every byte is written below: no need to clear the memory first.
    out.data = std::shared_ptr<uint8_t>(new uint8_t[out.size], std::default_delete<uint8_t[]>());
    if (dst.kind == PixelKind::Bayer)  // only to itself: the raw data
        std::memcpy(out.data.get(), data, out.size);
    else
        Pipeline(src, data, int64_t(width), int64_t(height), dst, settings).Run(out.data.get());
    return out;
}

}}  // namespace Pelkar::sim
