/*
 * Table of the known pixel formats, the test pattern for streamed images, and the file writers.
 * SavePixels picks a writer by the path's extension: raw data goes to the file untouched, while
 * for the other types ForFile first turns the pixels into a FileImage of gray or RGB samples,
 * which WritePng, WriteBmp or WriteNetpbm then encodes. The writers open the file through
 * OpenForWriting and end with Finish, where a failed write comes out as an exception. libpng is
 * looked up at run time, so only saving a PNG depends on it. Apart from the format tables and the
 * loaded libpng functions there is no shared state.
 */
#include "Pixels.h"

#include <dlfcn.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pelkar/PelkException.h"

namespace Pelkar { namespace sim {

namespace {

// R=0, G=1, B=2
PixelFormatInfo const g_formats[] = {
    {"Mono8", PixelKind::Mono, 8, 1, 1, {0, 0, 0, 0}},
    {"Mono10", PixelKind::Mono, 10, 2, 1, {0, 0, 0, 0}},
    {"Mono12", PixelKind::Mono, 12, 2, 1, {0, 0, 0, 0}},
    {"Mono16", PixelKind::Mono, 16, 2, 1, {0, 0, 0, 0}},
    {"BayerRG8", PixelKind::Bayer, 8, 1, 1, {0, 1, 1, 2}},
    {"BayerBG8", PixelKind::Bayer, 8, 1, 1, {2, 1, 1, 0}},
    {"BayerGR8", PixelKind::Bayer, 8, 1, 1, {1, 0, 2, 1}},
    {"BayerGB8", PixelKind::Bayer, 8, 1, 1, {1, 2, 0, 1}},
    {"BayerRG12", PixelKind::Bayer, 12, 2, 1, {0, 1, 1, 2}},
    {"BayerRG16", PixelKind::Bayer, 16, 2, 1, {0, 1, 1, 2}},
    {"RGB8", PixelKind::RGB, 8, 1, 3, {0, 0, 0, 0}},
    {"BGR8", PixelKind::BGR, 8, 1, 3, {0, 0, 0, 0}},
};

// Targets any source can be converted to (besides its own format).
char const *const g_targets[] = {"Mono8", "Mono16", "RGB8", "BGR8"};

// `index` counts values, not bytes. Two-byte values are little endian: the bytes 34 12 (hex) read
// as 0x1234.
inline unsigned ReadValue(PixelFormatInfo const &info, uint8_t const *data, size_t index) {
    if (info.bytesPerValue == 1)
        return data[index];
    return unsigned(data[2 * index]) | (unsigned(data[2 * index + 1]) << 8);
}

// Moves a value between bit depths by shifting alone. Going up fills the low bits with zeros, so
// the 12-bit maximum 4095 becomes 4095 << 4 = 65520 at 16 bits, not 65535.
int32_t Rescale(int32_t v, unsigned from, unsigned to) {
    if (from == to)
        return v;
    if (from > to)
        return v >> (from - to);
    return v << (to - from);
}

// Bytes of the image as 8-bit gray, 16-bit gray or 8-bit RGB for a file writer.
struct FileImage {
    // Samples are interleaved in red, green, blue order when there are 3 channels. Each takes a
    // 16-bit element of `values` even at depth 8, so the writers need just one source type.
    unsigned channels;  // 1 or 3
    unsigned depth;     // 8 or 16
    std::vector<uint16_t> values;
};

// `data` must hold PayloadSize bytes for this format and size, since nothing here checks its
// length.
FileImage ForFile(PixelFormatInfo const &info, uint8_t const *data, uint64_t width, uint64_t height) {
    FileImage f;
    size_t const n = size_t(width * height);
    if (info.kind == PixelKind::RGB || info.kind == PixelKind::BGR) {
        f.channels = 3;
        f.depth = 8;
        f.values.resize(3 * n);
        // For BGR sources the channel index is mirrored (2 - c), so that channel 0 of the result
        // is red for both orders.
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                f.values[3 * i + c] = uint16_t(ReadValue(info, data, 3 * i + (info.kind == PixelKind::RGB ? c : 2 - c)));
        return f;
    }
    // Mono and raw Bayer data are written as gray values; deeper formats as
    // 16-bit values scaled to the full range.
    f.channels = 1;
    f.depth = info.depth == 8 ? 8 : 16;
    f.values.resize(n);
    // The mask removes bits above the format's depth before scaling. For Mono12 a stored 0xF123
    // becomes 0x123 and then 0x1230; without the mask stray high bits would shift out of range.
    for (size_t i = 0; i < n; ++i)
        f.values[i] = uint16_t(Rescale(int32_t(ReadValue(info, data, i) & ((1u << info.depth) - 1)), info.depth, f.depth));
    return f;
}

// Closes the file when a writer leaves by an exception. On the normal path Finish has already
// taken the pointer out.
struct FileCloser {
    void operator()(FILE *f) const {
        if (f)
            fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// An existing file is truncated here, so checks that can refuse the image belong before this call.
File OpenForWriting(std::string const &path) {
    File f(fopen(path.c_str(), "wb"));
    if (!f)
        throw FileAccessException(("cannot open '" + path + "' for writing: " + strerror(errno)).c_str());
    return f;
}

// The writers ignore the results of fwrite and fprintf because the stream's error flag is sticky
// and is read here. The fclose result counts too, as buffered data may reach the disk only then.
// release() comes first so that FileCloser does not close the file a second time.
void Finish(File &f, std::string const &path) {
    bool ok = !ferror(f.get());
    ok = fclose(f.release()) == 0 && ok;
    if (!ok)
        throw FileAccessException(("cannot write '" + path + "'").c_str());
}

// libpng, loaded when the first PNG file is written.
struct Png {
    // The pointer types are taken from the declarations in png.h, so they follow the header
    // without a link-time dependency on the library.
    decltype(&png_create_write_struct) create_write_struct = nullptr;
    decltype(&png_create_info_struct) create_info_struct = nullptr;
    decltype(&png_destroy_write_struct) destroy_write_struct = nullptr;
    decltype(&png_set_longjmp_fn) set_longjmp_fn = nullptr;
    decltype(&png_init_io) init_io = nullptr;
    decltype(&png_set_IHDR) set_IHDR = nullptr;
    decltype(&png_set_compression_level) set_compression_level = nullptr;
    decltype(&png_write_info) write_info = nullptr;
    decltype(&png_write_row) write_row = nullptr;
    decltype(&png_write_end) write_end = nullptr;
    bool ok = false;

    // Stores the address of `name` in `f`; false when the library lacks the symbol.
    template <class F>
    bool Load(void *lib, F &f, char const *name) {
        f = reinterpret_cast<F>(dlsym(lib, name));
        return f != nullptr;
    }

    // Tries the versioned library name first, then the generic one. `ok` turns true only if every
    // function was found; the && chain stops at the first that is missing. The handle is not
    // closed, since the pointers are used for the rest of the process.
    Png() {
        void *lib = dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            lib = dlopen("libpng.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return;
        ok = Load(lib, create_write_struct, "png_create_write_struct") &&
             Load(lib, create_info_struct, "png_create_info_struct") &&
             Load(lib, destroy_write_struct, "png_destroy_write_struct") &&
             Load(lib, set_longjmp_fn, "png_set_longjmp_fn") && Load(lib, init_io, "png_init_io") &&
             Load(lib, set_IHDR, "png_set_IHDR") && Load(lib, set_compression_level, "png_set_compression_level") &&
             Load(lib, write_info, "png_write_info") && Load(lib, write_row, "png_write_row") &&
             Load(lib, write_end, "png_write_end");
    }

    // The static is built once, also when several threads save their first PNG together. A failed
    // load is remembered and not tried again.
    static Png const &Get() {
        static Png const png;
        return png;
    }
};

// Size and library are checked before the file is opened, so a refusal leaves an existing file as
// it was.
void WritePng(FileImage const &img, uint64_t width, uint64_t height, std::string const &path) {
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || width == 0 || height == 0)
        throw InvalidArgumentException("image size not supported by the file format");
    Png const &lib = Png::Get();
    if (!lib.ok)
        throw PelkException("PNG support (libpng16) is not available");
    File f = OpenForWriting(path);
    png_structp png = lib.create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? lib.create_info_struct(png) : nullptr;
    if (!png || !info) {
        lib.destroy_write_struct(&png, &info);
        throw PelkException("out of memory");
    }
    size_t const rowValues = size_t(width) * img.channels;
    // Made before setjmp on purpose: a longjmp must not skip the destructor of an object created
    // after it. For the same reason the code below creates only plain variables.
    std::vector<uint8_t> row(rowValues * (img.depth / 8));
    // libpng reports errors by jumping back here, where setjmp then returns nonzero. The PNG
    // structures are freed by hand, while `row` and the file are released by the exception's
    // unwinding.
    if (setjmp(*lib.set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
        lib.destroy_write_struct(&png, &info);
        throw FileAccessException(("cannot write '" + path + "'").c_str());
    }
    lib.init_io(png, f.get());
    lib.set_IHDR(png, info, png_uint_32(width), png_uint_32(height), int(img.depth),
                 img.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 1 is zlib's fastest: larger files in exchange for quicker saving.
    lib.set_compression_level(png, 1);
    lib.write_info(png, info);
    for (uint64_t y = 0; y < height; ++y) {
        uint16_t const *src = img.values.data() + y * rowValues;
        for (size_t i = 0; i < rowValues; ++i) {
            if (img.depth == 8) {
                row[i] = uint8_t(src[i]);
            } else {  // PNG stores 16-bit samples big endian
                row[2 * i] = uint8_t(src[i] >> 8);
                row[2 * i + 1] = uint8_t(src[i] & 0xFF);
            }
        }
        lib.write_row(png, row.data());
    }
    lib.write_end(png, nullptr);
    lib.destroy_write_struct(&png, &info);
    Finish(f, path);
}

// Appends little endian, as BMP headers need, whatever the byte order of the machine. Put32 builds
// on it with the low half first: 0x12345678 becomes 78 56 34 12.
void Put16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t> &b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

void WriteBmp(FileImage const &img, uint64_t width, uint64_t height, std::string const &path) {
    // The width limit also keeps the 64-bit stride and file size below from overflowing.
    if (width > 0x7FFF'FFFF / 4 || height > 0x7FFF'FFFF || width == 0 || height == 0)
        throw InvalidArgumentException("image size not supported by the file format");
    unsigned const bytesPerPixel = img.channels == 3 ? 3 : 1;
    // BMP rows are padded to a multiple of 4 bytes. An RGB row of 5 pixels has 15 bytes: (15 + 3)
    // & ~3 = 16.
    uint64_t const stride = (width * bytesPerPixel + 3) & ~uint64_t(3);
    // 8-bit images need a colour table of 256 entries of 4 bytes. Pixel data thus starts at 14 +
    // 40 = 54 for RGB and at 54 + 1024 = 1078 for gray.
    uint64_t const palette = img.channels == 3 ? 0 : 256 * 4;
    uint64_t const offset = 14 + 40 + palette;
    uint64_t const fileSize = offset + stride * height;
    // The header stores the file size in 32 bits, so a larger one would be cut off silently.
    if (fileSize > 0xFFFF'FFFFull)
        throw InvalidArgumentException("image too large for the file format");
    std::vector<uint8_t> head;
    head.push_back('B');
    head.push_back('M');
    Put32(head, uint32_t(fileSize));
    Put32(head, 0);
    Put32(head, uint32_t(offset));
    Put32(head, 40);
    Put32(head, uint32_t(width));
    Put32(head, uint32_t(height));  // positive: rows bottom-up
    Put16(head, 1);
    Put16(head, uint16_t(bytesPerPixel * 8));
    Put32(head, 0);
    Put32(head, uint32_t(stride * height));
    Put32(head, 2835);
    Put32(head, 2835);
    Put32(head, palette ? 256 : 0);
    Put32(head, 0);
    // Entry i is the gray level i, so pixel values can be stored directly as table indexes.
    for (unsigned i = 0; palette && i < 256; ++i) {
        head.push_back(uint8_t(i));
        head.push_back(uint8_t(i));
        head.push_back(uint8_t(i));
        head.push_back(0);
    }
    File f = OpenForWriting(path);
    fwrite(head.data(), 1, head.size(), f.get());
    // Zero-filled once; the padding at the end of the row is not written below and stays zero.
    std::vector<uint8_t> row(size_t(stride), 0);
    // BMP gets 8 bits per sample: 16-bit values keep their high byte (0x1230 >> 8 = 0x12), 8-bit
    // values shift by 0.
    unsigned const shift = img.depth - 8;
    for (uint64_t r = 0; r < height; ++r) {
        // The last image row is written first, matching the positive height in the header. With
        // height 480, r = 0 takes row 479.
        uint64_t const y = height - 1 - r;
        uint16_t const *src = img.values.data() + y * width * img.channels;
        for (uint64_t x = 0; x < width; ++x) {
            if (img.channels == 3) {  // BMP stores blue, green, red
                row[3 * x] = uint8_t(src[3 * x + 2] >> shift);
                row[3 * x + 1] = uint8_t(src[3 * x + 1] >> shift);
                row[3 * x + 2] = uint8_t(src[3 * x] >> shift);
            } else {
                row[x] = uint8_t(src[x] >> shift);
            }
        }
        fwrite(row.data(), 1, row.size(), f.get());
    }
    Finish(f, path);
}

// Binary netpbm: P6 for RGB, P5 for gray, with the largest sample value in the header telling
// readers whether a sample has one or two bytes.
void WriteNetpbm(FileImage const &img, uint64_t width, uint64_t height, std::string const &path) {
    File f = OpenForWriting(path);
    fprintf(f.get(), "%s\n%llu %llu\n%u\n", img.channels == 3 ? "P6" : "P5", (unsigned long long)width,
            (unsigned long long)height, img.depth == 8 ? 255u : 65535u);
    std::vector<uint8_t> out;
    out.reserve(img.values.size() * (img.depth / 8));
    for (uint16_t v : img.values) {
        // Two-byte samples go high byte first in this format, unlike the library's own pixel
        // memory.
        if (img.depth == 16)
            out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v & 0xFF));
    }
    fwrite(out.data(), 1, out.size(), f.get());
    Finish(f, path);
}

// Lower-case text after the last dot of the file name, or empty. A dot in a directory does not
// count: "/tmp/a.b/img" gives "", while "IMG.PNG" gives "png".
std::string Extension(std::string const &path) {
    auto const slash = path.find_last_of('/');
    auto const dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot + 1);
    for (auto &c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

// Exact, case-sensitive match. The pointer refers to the static table, so it may be kept and must
// not be freed.
PixelFormatInfo const *FindPixelFormat(std::string const &name) {
    for (auto const &f : g_formats)
        if (name == f.name)
            return &f;
    return nullptr;
}

std::vector<std::string> StreamPixelFormats() {
    std::vector<std::string> out;
    for (auto const &f : g_formats)
        out.push_back(f.name);
    return out;
}

std::vector<std::string> ConvertTargets(std::string const &source) {
    std::vector<std::string> out;
    if (!FindPixelFormat(source))
        return out;
    for (auto const *t : g_targets)
        out.push_back(t);
    // The source's own format is added only if it is not a common target: BayerRG8 gets five
    // entries, Mono8 stays at four.
    if (std::find(out.begin(), out.end(), source) == out.end())
        out.push_back(source);
    return out;
}

// Rows are packed without padding: 640 x 480 in RGB8 is 921600 bytes. The product is not checked
// for overflow, so callers limit the sides first, as Stream::Configure does.
size_t PayloadSize(PixelFormatInfo const &info, uint64_t width, uint64_t height) {
    return size_t(width * height * info.channels * info.bytesPerValue);
}

// Pattern of image `id`: Mono and Bayer value at (x, y) is
// (x + 2*y + id) mod 2^8 for 8-bit formats and (3*x + 5*y + 7*id) mod 2^depth
// for deeper ones; RGB8/BGR8 hold R = (x + id), G = (y + id), B = (x + y) mod 256.
void FillPattern(PixelFormatInfo const &info, uint64_t width, uint64_t height, uint64_t id, uint8_t *out) {
    if (info.channels == 3) {
        for (uint64_t y = 0; y < height; ++y) {
            uint8_t *row = out + y * width * 3;
            for (uint64_t x = 0; x < width; ++x) {
                uint8_t const rgb[3] = {uint8_t(x + id), uint8_t(y + id), uint8_t(x + y)};
                for (int c = 0; c < 3; ++c)
                    row[3 * x + c] = rgb[info.kind == PixelKind::RGB ? c : 2 - c];
            }
        }
        return;
    }
    if (info.bytesPerValue == 1) {
        for (uint64_t y = 0; y < height; ++y) {
            uint8_t *row = out + y * width;
            // The casts to uint8_t do the mod 256. At (3, 2) of image 5, start is 2*2 + 5 = 9 and
            // the value 12.
            uint8_t const start = uint8_t(2 * y + id);
            for (uint64_t x = 0; x < width; ++x)
                row[x] = uint8_t(start + x);
        }
        return;
    }
    uint32_t const mask = (1u << info.depth) - 1;
    for (uint64_t y = 0; y < height; ++y) {
        uint8_t *row = out + y * width * 2;
        uint64_t const start = 5 * y + 7 * id;
        for (uint64_t x = 0; x < width; ++x) {
            // Masking is the modulo, since 2^depth is a power of two. Mono12 at (1000, 400) of
            // image 1: 3000 + 2000 + 7 = 5007, and 5007 & 4095 = 911 = 0x38F, stored as 8F 03.
            uint32_t const v = uint32_t(start + 3 * x) & mask;
            row[2 * x] = uint8_t(v & 0xFF);
            row[2 * x + 1] = uint8_t(v >> 8);
        }
    }
}

// ConvertPixels: Converter.cpp.

void SavePixels(PixelFormatInfo const &info, uint8_t const *data, uint64_t width, uint64_t height,
                std::string const &path) {
    std::string const ext = Extension(path);
    // Only the pixel bytes are written; size and format are not in the file, so a reader has to
    // know them.
    if (ext == "raw") {
        File f = OpenForWriting(path);
        fwrite(data, 1, PayloadSize(info, width, height), f.get());
        Finish(f, path);
        return;
    }
    // Checked before the pixels are converted and before a file is created.
    if (ext != "png" && ext != "bmp" && ext != "pgm" && ext != "ppm" && ext != "pnm")
        throw InvalidArgumentException(
            ("unsupported file type '" + ext + "' (use .png, .bmp, .pgm, .ppm or .raw)").c_str());
    FileImage const img = ForFile(info, data, width, height);
    if (ext == "png")
        WritePng(img, width, height, path);
    else if (ext == "bmp")
        WriteBmp(img, width, height, path);
    else {
        // Must come before WriteNetpbm, which truncates the file on opening. A .pnm takes either
        // kind, so it needs no check.
        if ((ext == "pgm" && img.channels != 1) || (ext == "ppm" && img.channels != 3))
            throw InvalidArgumentException(("a ." + ext + " file cannot hold a " + info.name + " image").c_str());
        WriteNetpbm(img, width, height, path);
    }
}

}}  // namespace Pelkar::sim
