#pragma once
// The shared state behind Pelkar::Image: pixel memory and image properties.
// Copies of an Image share one Frame; the pixel memory stays valid as long
// as any image refers to the frame.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pelkar/Image.h"
#include "pelkar/PelkString.h"

namespace Pelkar {
class BufferBase;
class FeatureList;

namespace sim {
class FeatureTable;

// Registered memory of a BufferBase; `owner` keeps it valid.
struct UserMemory {
    void *data = nullptr;
    size_t size = 0;
    std::shared_ptr<void> owner;
    ~UserMemory();
};

struct Frame {
    uint8_t *data = nullptr;
    size_t size = 0;
    uint64_t width = 0, height = 0, xPadding = 0, yPadding = 0;
    std::string format;
    uint64_t id = 0, timestamp = 0;
    PelkImageCompression compression = RAW;

    std::vector<uint8_t> own;    // the pixel memory when the frame has its own
    std::shared_ptr<void> hold;  // else what keeps `data` valid (pool buffer, user memory,
                                 // the buffer of a converted image)
    BufferBase *userBuffer = nullptr;

    PelkStringList formats;  // targets of Convert, filled on construction

    // Chunk data of the image (set by the producer when chunks are enabled;
    // an empty table is made on first use otherwise).
    std::mutex chunkMutex;
    std::shared_ptr<FeatureTable> chunks;

    // A frame with its own zeroed memory of `bytes` bytes.
    static std::shared_ptr<Frame> Make(std::string const &format, uint64_t width, uint64_t height, size_t bytes);
    void FillFormats();
};

}  // namespace sim
}  // namespace Pelkar
