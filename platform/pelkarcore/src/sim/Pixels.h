#pragma once
// Pixel formats the library produces and converts, test patterns, conversion
// and saving.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pelkar/ConverterSettings.h"

namespace Pelkar { namespace sim {

enum class PixelKind { Mono, Bayer, RGB, BGR };

struct PixelFormatInfo {
    char const *name;
    PixelKind kind;
    unsigned depth;          // significant bits per value
    unsigned bytesPerValue;  // 1 or 2 (little endian)
    unsigned channels;       // 1 or 3
    // Bayer: colour (0 R, 1 G, 2 B) of the pixels at (0,0), (1,0), (0,1), (1,1)
    int cfa[4];
};

// Null for a name the library does not know.
PixelFormatInfo const *FindPixelFormat(std::string const &name);
// Formats a camera can stream in.
std::vector<std::string> StreamPixelFormats();
// Formats Convert accepts as target for a source of format `source`.
std::vector<std::string> ConvertTargets(std::string const &source);

size_t PayloadSize(PixelFormatInfo const &info, uint64_t width, uint64_t height);

// Test pattern of image `id` (see Pixels.cpp for the formula).
void FillPattern(PixelFormatInfo const &info, uint64_t width, uint64_t height, uint64_t id, uint8_t *out);

// Pixel memory of a converted image; null data for size 0.
struct PixelBuffer {
    std::shared_ptr<uint8_t> data;
    size_t size = 0;
};

// Converts (Converter.cpp tells how); throws InvalidArgumentException for a
// target that ConvertTargets does not offer.
PixelBuffer ConvertPixels(PixelFormatInfo const &src, uint8_t const *data, uint64_t width, uint64_t height,
                          PixelFormatInfo const &dst, ConverterSettings const &settings);

// Writes an image file chosen by the extension of `path`.
void SavePixels(PixelFormatInfo const &info, uint8_t const *data, uint64_t width, uint64_t height,
                std::string const &path);

}}  // namespace Pelkar::sim
