#pragma once
// An image value. Copies made with the copy constructor share the pixel
// memory of the image they were copied from (and keep it valid); Copy()
// makes an image with pixel memory of its own.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "pelkar/PelkString.h"

namespace Pelkar {

class FeatureList;
class ConverterSettings;
class BufferBase;

namespace sim {
struct Frame;
}

enum PelkImageCompression { RAW = 0, Jpeg = 1 };

class Image {
public:
    Image();  // an empty image
    Image(Image const &other);
    Image &operator=(Image const &other);
    virtual ~Image();

    virtual bool IsEmpty() const;
    // The pixel formats Convert(PelkString const &) accepts for this image.
    virtual PelkStringList const &GetAvailablePixelFormats() const;
    virtual bool IsPixelFormatAvailable(PelkString const &format) const;
    virtual uint64_t GetImageID() const;
    virtual uint64_t GetTimestamp() const;  // nanoseconds since the camera was powered
    virtual void *GetImageData() const;     // null for an empty image
    virtual uint64_t GetSize() const;
    virtual uint64_t GetHeight() const;
    virtual uint64_t GetWidth() const;
    virtual PelkString GetPixelFormat() const;
    virtual uint64_t GetXPadding() const;
    virtual uint64_t GetYPadding() const;
    virtual FeatureList &GetChunkList() const;
    virtual PelkImageCompression GetCompression() const;
    virtual Image Copy() const;
    // The file format follows the extension: .png, .bmp, .pgm/.ppm, .raw.
    virtual void Save(PelkString const &filename) const;
    virtual Image Convert(ConverterSettings const &settings) const;
    virtual Image Convert(PelkString const &format) const;

protected:
    virtual BufferBase *_GetUserBuffer() const;

public:
    // ---- library-internal ----
    explicit Image(std::shared_ptr<sim::Frame> frame);
    std::shared_ptr<sim::Frame> const &SimFrame() const { return m_frame; }

private:
    std::shared_ptr<sim::Frame> m_frame;
};

}  // namespace Pelkar
