#include "tools/preview/png_file.h"

#include "tools/preview/failure.h"
#include "tools/preview/output_file.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <png.h>
#include <sys/stat.h>
#include <vector>

namespace preview {

namespace {

// libpng reports an error by calling this, which must not return: the
// message is kept for the user and control goes back to the setjmp of the
// function that called libpng.
void OnPngError(png_structp png, png_const_charp message)
{
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

// A warning (an odd colour profile, say) does not stop the picture from
// being read, and must not add to the tool's output.
void IgnorePngWarning(png_structp, png_const_charp)
{
}

png_structp CreateReadStruct(std::string* message)
{
    return png_create_read_struct(PNG_LIBPNG_VER_STRING, message, OnPngError, IgnorePngWarning);
}

void DestroyReadStruct(png_structpp png, png_infopp info)
{
    png_destroy_read_struct(png, info, nullptr);
}

png_structp CreateWriteStruct(std::string* message)
{
    return png_create_write_struct(PNG_LIBPNG_VER_STRING, message, OnPngError, IgnorePngWarning);
}

void DestroyWriteStruct(png_structpp png, png_infopp info)
{
    png_destroy_write_struct(png, info);
}

// libpng's state for reading or writing one file, with the message of the
// error that stopped it.
template <png_structp (*Create)(std::string*), void (*Destroy)(png_structpp, png_infopp)>
struct PngState {
    PngState() : png(Create(&message)), info(png ? png_create_info_struct(png) : nullptr)
    {
        if (!info) {
            Destroy(&png, &info);
            throw std::bad_alloc();
        }
    }
    ~PngState() { Destroy(&png, &info); }
    PngState(const PngState&) = delete;
    PngState& operator=(const PngState&) = delete;

    // First, so that it exists before libpng may report anything.
    std::string message;
    png_structp png;
    png_infop info;
};

using PngReader = PngState<CreateReadStruct, DestroyReadStruct>;
using PngWriter = PngState<CreateWriteStruct, DestroyWriteStruct>;

// The bytes of a file being read, and why they ran out if they did.
struct Source {
    std::FILE* file;
    bool ended = false;
    int error = 0;
};

void ReadFromSource(png_structp png, png_bytep data, std::size_t length)
{
    Source& source = *static_cast<Source*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, source.file) == length)
        return;
    if (std::ferror(source.file))
        source.error = errno;
    else
        source.ended = true;
    png_error(png, "read failed");
}

// libpng's own writer says only "Write Error"; the cause is worth more.
void WriteToFile(png_structp png, png_bytep data, std::size_t length)
{
    if (std::fwrite(data, 1, length, static_cast<std::FILE*>(png_get_io_ptr(png))) != length)
        png_error(png, std::strerror(errno));
}

void FlushFile(png_structp png)
{
    std::fflush(static_cast<std::FILE*>(png_get_io_ptr(png)));
}

// Our pixels are 32-bit words 0x00RRGGBB, which libpng sees as four bytes in
// memory: it reads and writes the rows of a picture in place.
void UsePictureLayout(png_structp png)
{
    if constexpr (std::endian::native == std::endian::little) {
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    } else {
        png_set_filler(png, 0, PNG_FILLER_BEFORE);
    }
}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    // Of each pixel as stored, before any transformation.
    int bits = 0;
};

// In the functions below that call setjmp, nothing lives between the setjmp
// and libpng's longjmp that a destructor would have to clean up: only plain
// pointers and numbers, owned by the callers.

// Reads the chunks up to the image data, which allocates nothing the size of
// the picture: whatever size a header claims costs nothing yet.
bool ReadHeader(png_structp png, png_infop info, Header& header)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.bits = png_get_bit_depth(png, info) * png_get_channels(png, info);
    return true;
}

// Sets up the rows libpng hands out, and allocates its buffers for them, a
// row or two of the picture's width: only once that width is known to be the
// screen's. Returns the bytes of a row, or 0 on failure.
std::size_t PrepareRows(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return 0;
    // Palettes, small grey depths and transparency chunks become whole
    // bytes, 16-bit samples lose their low byte, grey fills all three
    // channels and alpha goes.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    UsePictureLayout(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info);
}

bool ReadRows(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

bool WriteRows(png_structp png, png_infop info, std::FILE* file, const raster::Picture& picture)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, file, WriteToFile, FlushFile);
    png_set_IHDR(png, info, png_uint_32(picture.Width()), png_uint_32(picture.Height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    UsePictureLayout(png);
    // libpng copies each row before it changes anything.
    for (std::int32_t y = 0; y < picture.Height(); ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(picture.Row(y)));
    png_write_end(png, nullptr);
    return true;
}

// Deflate turns at most 1032 bytes into one, so a file shorter than this
// cannot hold the pixels its header promises, nor a filter byte for each
// row, interlaced or not.
std::uint64_t LeastFileSize(const Header& header)
{
    constexpr std::uint64_t MOST_DEFLATED = 1032;
    const std::uint64_t height = header.height;
    const std::uint64_t pixelBytes =
        std::uint64_t(header.width) * height * std::uint64_t(header.bits) / 8;
    return (height + pixelBytes) / MOST_DEFLATED;
}

} // namespace

raster::Picture ReadPicture(const std::string& path, std::int32_t width, std::int32_t height)
{
    const auto fail = [&path](const std::string& cause) -> Failure {
        return Failure("cannot read " + path + ": " + cause);
    };
    const File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw fail(std::strerror(errno));
    struct stat status;
    if (::fstat(fileno(file.get()), &status) != 0)
        throw fail(std::strerror(errno));
    if (S_ISDIR(status.st_mode))
        throw fail("is a directory");

    png_byte signature[8];
    const std::size_t signatureLength = std::fread(signature, 1, sizeof signature, file.get());
    if (std::ferror(file.get()))
        throw fail(std::strerror(errno));
    if (signatureLength != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0)
        throw fail("not a PNG file");

    PngReader reader;
    Source source{file.get()};
    png_set_read_fn(reader.png, &source, ReadFromSource);
    png_set_sig_bytes(reader.png, sizeof signature);
    // Any size a PNG can state reaches the comparison with the screen's,
    // which comes before anything that size is allocated.
    png_set_user_limits(reader.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Of the chunks, only the header, the palette, the transparency and the
    // image data count: every other one is skipped, nothing allocated for
    // it. A chunk longer than libpng's usual bound, named here so that it
    // holds however libpng was built, is refused as damaged.
    png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(reader.png, 8'000'000);
    const auto failToRead = [&]() {
        return fail(source.error != 0 ? std::strerror(source.error)
                    : source.ended    ? "truncated"
                                      : "damaged (" + reader.message + ")");
    };
    Header header;
    if (!ReadHeader(reader.png, reader.info, header))
        throw failToRead();
    // Checked before libpng allocates its rows, which a claimed width alone
    // could make gigabytes long.
    if (header.width != png_uint_32(width) || header.height != png_uint_32(height)) {
        const bool larger =
            header.width >= png_uint_32(width) && header.height >= png_uint_32(height);
        throw Failure(path + (larger ? " is too large: " : " is ") + std::to_string(header.width) +
                      "x" + std::to_string(header.height) + ", not " + std::to_string(width) + "x" +
                      std::to_string(height) + " like the screen");
    }
    if (S_ISREG(status.st_mode) && std::uint64_t(status.st_size) < LeastFileSize(header))
        throw fail("truncated (too short for " + std::to_string(width) + "x" +
                   std::to_string(height) + " pixels)");
    const std::size_t rowBytes = PrepareRows(reader.png, reader.info);
    if (rowBytes == 0)
        throw failToRead();
    if (rowBytes != std::size_t(width) * sizeof(std::uint32_t))
        throw fail("pixels of an unexpected size");

    raster::Picture picture(width, height);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y)
        rows[std::size_t(y)] = reinterpret_cast<png_bytep>(picture.Row(y));
    if (!ReadRows(reader.png, rows.data()))
        throw failToRead();
    return picture;
}

void WritePicture(std::FILE* stream, const std::string& name, const raster::Picture& picture)
{
    PngWriter writer;
    if (!WriteRows(writer.png, writer.info, stream, picture))
        throw Failure("cannot write " + name + ": " + writer.message);
}

} // namespace preview
