// Images: properties, pixel memory, copy, conversion and saving.
#include "pelkar/Image.h"

#include <algorithm>
#include <cstring>

#include "pelkar/BufferBase.h"
#include "pelkar/ConverterSettings.h"
#include "pelkar/Feature.h"
#include "pelkar/PelkException.h"
#include "sim/FeatureTable.h"
#include "sim/Faults.h"
#include "sim/Frame.h"
#include "sim/Live.h"
#include "sim/Pixels.h"

namespace Pelkar {

using sim::CheckFault;

namespace sim {

// Makes a frame that owns its pixel memory, filled with zeros. data points into own, so own must
// not be resized afterwards without setting data again.
std::shared_ptr<Frame> Frame::Make(std::string const &format, uint64_t width, uint64_t height, size_t bytes) {
    auto frame = std::make_shared<Frame>();
    frame->own.assign(bytes, 0);
    frame->data = frame->own.data();
    frame->size = bytes;
    frame->width = width;
    frame->height = height;
    frame->format = format;
    frame->FillFormats();
    return frame;
}

// Rebuilds the list of target formats from the current format, so it has to run after format is
// set. Clearing first keeps a repeated call from doubling the names.
void Frame::FillFormats() {
    formats.Clear();
    for (auto const &name : ConvertTargets(format))
        formats.Append(PelkString(name));
}

}  // namespace sim

namespace {
// GetAvailablePixelFormats returns a reference, so empty images need a list that outlives the
// call.
PelkStringList const g_noFormats;

sim::Frame const &NonEmpty(std::shared_ptr<sim::Frame> const &frame) {
    if (!frame)
        throw NoImageBufferException("The image is empty");
    return *frame;
}
}  // namespace

Image::Image() { sim::LiveAdd("Image", this); }

Image::Image(std::shared_ptr<sim::Frame> frame) : m_frame(std::move(frame)) { sim::LiveAdd("Image", this); }

// Copies share one frame, pixels and chunk list included; use Copy() for separate memory. The
// frame lives until the last Image that holds it lets go.
Image::Image(Image const &other) : m_frame(other.m_frame) { sim::LiveAdd("Image", this); }

Image &Image::operator=(Image const &other) {
    m_frame = other.m_frame;
    return *this;
}

Image::~Image() { sim::LiveRemove("Image", this); }

bool Image::IsEmpty() const {
    CheckFault("Image::IsEmpty");
    return !m_frame;
}

// The reference points into the shared frame, so it must not be used after the last Image holding
// that frame is gone.
PelkStringList const &Image::GetAvailablePixelFormats() const {
    CheckFault("Image::GetAvailablePixelFormats");
    return m_frame ? m_frame->formats : g_noFormats;
}

bool Image::IsPixelFormatAvailable(PelkString const &format) const {
    CheckFault("Image::IsPixelFormatAvailable");
    if (!m_frame)
        return false;
    auto const &list = m_frame->formats;
    for (size_t i = 0; i < list.GetSize(); ++i)
        if (list.At(i) == format)
            return true;
    return false;
}

uint64_t Image::GetImageID() const {
    CheckFault("Image::GetImageID");
    // An empty image answers with zero here and in the other numeric getters rather than throwing;
    // IsEmpty() is the way to tell the cases apart.
    return m_frame ? m_frame->id : 0;
}

uint64_t Image::GetTimestamp() const {
    CheckFault("Image::GetTimestamp");
    return m_frame ? m_frame->timestamp : 0;
}

void *Image::GetImageData() const {
    CheckFault("Image::GetImageData");
    return m_frame ? m_frame->data : nullptr;
}

uint64_t Image::GetSize() const {
    CheckFault("Image::GetSize");
    return m_frame ? m_frame->size : 0;
}

uint64_t Image::GetHeight() const {
    CheckFault("Image::GetHeight");
    return m_frame ? m_frame->height : 0;
}

uint64_t Image::GetWidth() const {
    CheckFault("Image::GetWidth");
    return m_frame ? m_frame->width : 0;
}

PelkString Image::GetPixelFormat() const {
    CheckFault("Image::GetPixelFormat");
    return m_frame ? PelkString(m_frame->format) : PelkString("");
}

uint64_t Image::GetXPadding() const {
    CheckFault("Image::GetXPadding");
    return m_frame ? m_frame->xPadding : 0;
}

uint64_t Image::GetYPadding() const {
    CheckFault("Image::GetYPadding");
    return m_frame ? m_frame->yPadding : 0;
}

// Creates the chunk list on first use, under a lock so that two threads asking at once get the
// same one. Images sharing a frame share its list, and all empty images share a single one.
FeatureList &Image::GetChunkList() const {
    CheckFault("Image::GetChunkList");
    static std::mutex emptyMutex;
    static sim::FeatureTable *emptyTable = nullptr;  // chunk list of empty images; never freed
    if (!m_frame) {
        std::lock_guard<std::mutex> lock(emptyMutex);
        if (!emptyTable)
            emptyTable = new sim::FeatureTable(std::vector<sim::FeatureDef>());
        return emptyTable->List();
    }
    std::lock_guard<std::mutex> lock(m_frame->chunkMutex);
    if (!m_frame->chunks)
        m_frame->chunks = std::make_shared<sim::FeatureTable>(std::vector<sim::FeatureDef>());
    return m_frame->chunks->List();
}

PelkImageCompression Image::GetCompression() const {
    CheckFault("Image::GetCompression");
    return m_frame ? m_frame->compression : RAW;
}

// Gives the new image its own pixel memory, unlike the copy constructor. Id, timestamp, padding,
// compression and chunks come along; the user buffer does not, so _GetUserBuffer() on the result
// gives Frame's initial value. An empty image copies to an empty image.
Image Image::Copy() const {
    CheckFault("Image::Copy");
    if (!m_frame)
        return Image();
    auto copy = sim::Frame::Make(m_frame->format, m_frame->width, m_frame->height, m_frame->size);
    // With no bytes the data pointers may be null, and memcpy must not be given null even for a
    // length of zero.
    if (m_frame->size)
        std::memcpy(copy->data, m_frame->data, m_frame->size);
    copy->id = m_frame->id;
    copy->timestamp = m_frame->timestamp;
    copy->xPadding = m_frame->xPadding;
    copy->yPadding = m_frame->yPadding;
    copy->compression = m_frame->compression;
    {
        // Locks the source because GetChunkList may be creating its table on another thread. The
        // table is copied, so later changes on one side do not replace the other's table.
        std::lock_guard<std::mutex> lock(m_frame->chunkMutex);
        if (m_frame->chunks)
            copy->chunks = std::make_shared<sim::FeatureTable>(*m_frame->chunks);
    }
    return Image(copy);
}

void Image::Save(PelkString const &filename) const {
    CheckFault("Image::Save");
    // Checks run in a fixed order: empty image, then empty file name, then unknown format. Each
    // throws before any file is written.
    auto const &frame = NonEmpty(m_frame);
    if (filename.length() == 0)
        throw InvalidArgumentException("No file name given");
    auto const *info = sim::FindPixelFormat(frame.format);
    if (!info)
        throw InvalidArgumentException(("cannot save an image of format " + frame.format).c_str());
    sim::SavePixels(*info, frame.data, frame.width, frame.height, filename.str());
}

// Converts to the format named in the settings, leaving this image untouched. Both the source and
// the target format must be known. The result keeps size in pixels, id, timestamp and chunks,
// while padding, compression and user buffer stay at Frame's initial values.
Image Image::Convert(ConverterSettings const &settings) const {
    CheckFault("Image::Convert");
    auto const &frame = NonEmpty(m_frame);
    std::string const target = settings.GetDebayerFormat().str();
    auto const *src = sim::FindPixelFormat(frame.format);
    auto const *dst = sim::FindPixelFormat(target);
    if (!src || !dst)
        throw InvalidArgumentException(("cannot convert " + frame.format + " to " + target).c_str());
    auto pixels = sim::ConvertPixels(*src, frame.data, frame.width, frame.height, *dst, settings);
    auto out = std::make_shared<sim::Frame>();
    // data must be read before the move below, which empties pixels.data. hold then keeps the
    // converted memory alive as long as the frame, whose own buffer stays unused.
    out->data = pixels.data.get();
    out->size = pixels.size;
    out->hold = std::move(pixels.data);
    out->width = frame.width;
    out->height = frame.height;
    out->format = target;
    out->id = frame.id;
    out->timestamp = frame.timestamp;
    out->FillFormats();
    {
        std::lock_guard<std::mutex> lock(m_frame->chunkMutex);
        if (m_frame->chunks)
            out->chunks = std::make_shared<sim::FeatureTable>(*m_frame->chunks);
    }
    return Image(out);
}

// Shorthand that puts the format into otherwise default settings and calls the overload above. The
// emptiness check comes first, so an empty image throws NoImageBufferException even when the
// format is unknown too.
Image Image::Convert(PelkString const &format) const {
    CheckFault("Image::Convert");
    auto const &frame = NonEmpty(m_frame);
    if (!sim::FindPixelFormat(format.str()))
        throw InvalidArgumentException(("unknown pixel format '" + format.str() + "'").c_str());
    (void)frame;
    ConverterSettings settings;
    settings.SetDebayerFormat(format);
    return Convert(settings);
}

BufferBase *Image::_GetUserBuffer() const { return m_frame ? m_frame->userBuffer : nullptr; }

}  // namespace Pelkar
