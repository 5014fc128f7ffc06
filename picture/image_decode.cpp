#include "picture/image_decode.h"

// The JPEG library's header needs the standard definitions before it.
#include <cstdio>

#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A progressive JPEG may repeat scans without end, each costing a pass over the image;
// real files have a few dozen at most.
constexpr int kMaxJpegScans = 500;

// Nothing libpng allocates for an image we take comes near this (the pixels go to our own
// buffer), and no chunk it inflates may grow beyond it.
constexpr png_alloc_size_t kMaxPngAllocation = 16 << 20;
// Ancillary chunks other than transparency are skipped, so libpng keeps none; should one be
// kept all the same, no more than these.
constexpr png_uint_32 kMaxPngChunks = 32;
// Skipped ones cost only their reading, but a file of nothing else is no image: real ones
// carry a few, a few hundred at the very most.
constexpr int kMaxPngSideChunks = 4096;

// What libpng allocates, and whether an allocation the size limit let through failed.
struct PngMemory {
  bool exhausted = false;
};

png_voidp AllocateForPng(png_structp png, png_alloc_size_t size) {
  if (size > kMaxPngAllocation) return nullptr;
  png_voidp memory = std::malloc(size);
  if (memory == nullptr) static_cast<PngMemory*>(png_get_mem_ptr(png))->exhausted = true;
  return memory;
}

void FreeForPng(png_structp, png_voidp memory) {
  std::free(memory);
}

std::string SizeText(uint64_t width, uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

bool TooLarge(uint64_t width, uint64_t height, uint64_t max_pixels, DecodedImage* result) {
  if (width <= kMaxImageSide && height <= kMaxImageSide && width * height <= max_pixels)
    return false;
  result->failure = DecodeFailure::kTooLarge;
  result->reason = SizeText(width, height);
  return true;
}

// The first bytes, read to tell the format, then the rest of the source.
class PrefixedSource : public ByteSource {
 public:
  PrefixedSource(const uint8_t* prefix, std::size_t size, ByteSource& rest)
      : prefix_(prefix), size_(size), rest_(rest) {}
  std::size_t Read(uint8_t* out, std::size_t count) noexcept override {
    std::size_t done = 0;
    if (offset_ < size_) {
      done = std::min(count, size_ - offset_);
      std::memcpy(out, prefix_ + offset_, done);
      offset_ += done;
    }
    return done < count ? done + rest_.Read(out + done, count - done) : done;
  }

 private:
  const uint8_t* prefix_;
  std::size_t size_;
  std::size_t offset_ = 0;
  ByteSource& rest_;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t Read(uint8_t* out, std::size_t count) noexcept override {
    const std::size_t done = std::min(count, size_ - offset_);
    if (done > 0) std::memcpy(out, data_ + offset_, done);
    offset_ += done;
    return done;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// ---- PNG

struct PngInput {
  ByteSource* source;
  std::string message;
  int side_chunks = 0;
};

void OnPngError(png_structp png, png_const_charp message) {
  static_cast<PngInput*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void ReadPngBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  if (input->source->Read(out, count) < count) png_error(png, "the file ends early");
  // A chunk's header: its length, then its type, whose first letter is lower case for an
  // ancillary (side) chunk.
  const bool header = (png_get_io_state(png) & PNG_IO_CHUNK_HDR) != 0 && count == 8;
  if (header && (out[4] & 0x20) != 0 && ++input->side_chunks > kMaxPngSideChunks)
    png_error(png, "too many side chunks");
}

// Frees libpng's state however the decoding ends.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

// libpng reports errors by a long jump; each step that may fail sets its own landing
// place and holds no C++ object across it. Both return false after a libpng error.
bool ReadPngHeader(png_structp png, png_infop info, bool* palette) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  // The pixel limit is ours; libpng's own would call a large image corrupt.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // Text, colour profiles and the like change nothing here: all ancillary chunks but the
  // transparency are passed over, read through for their checksum only. A text bomb (many
  // small compressed chunks that each inflate to megabytes) costs what its bytes do.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_chunk_cache_max(png, kMaxPngChunks);
  png_set_chunk_malloc_max(png, kMaxPngAllocation);
  png_read_info(png, info);
  *palette = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
  if (*palette) {
    // A palette image's indices as they are, one byte each at every bit depth.
    png_set_packing(png);
  } else {
    // Every other kind becomes 8-bit RGBA: low bit depths expanded, a transparency chunk
    // turned into alpha, 16 bits rounded, grey copied to all three.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool ReadPngPixels(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_image(png, rows);
  png_read_end(png, info);  // reads on to the end marker, so a file cut short is caught
  return true;
}

uint32_t BigEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The palette and its transparency, once the header is read.
void ReadPngPalette(png_structp png, png_infop info, PaletteImage* image) {
  for (auto& entry : image->palette) entry = {0, 0, 0, 255};
  png_colorp colours = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colours, &count) != 0) {
    for (int i = 0; i < count && i < 256; ++i)
      image->palette[static_cast<std::size_t>(i)] = {colours[i].red, colours[i].green,
                                                     colours[i].blue, 255};
  }
  png_bytep alpha = nullptr;
  int alpha_count = 0;
  if (png_get_tRNS(png, info, &alpha, &alpha_count, nullptr) != 0 && alpha != nullptr) {
    for (int i = 0; i < alpha_count && i < 256; ++i)
      image->palette[static_cast<std::size_t>(i)][3] = alpha[i];
  }
}

RgbaImage PaletteToRgba(const PaletteImage& image) {
  RgbaImage rgba{image.width, image.height, std::vector<uint8_t>(image.indices.size() * 4)};
  for (std::size_t i = 0; i < image.indices.size(); ++i) {
    const auto& entry = image.palette[image.indices[i]];
    std::copy(entry.begin(), entry.end(), &rgba.rgba[4 * i]);
  }
  return rgba;
}

DecodedImage DecodePng(ByteSource& source, uint64_t max_pixels) {
  DecodedImage result;
  PngInput input{&source, {}, 0};
  PngMemory memory;
  PngReader reader;
  reader.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &input, OnPngError, OnPngWarning,
                                        &memory, AllocateForPng, FreeForPng);
  reader.info = reader.png != nullptr ? png_create_info_struct(reader.png) : nullptr;
  if (reader.info == nullptr) {
    result.failure = DecodeFailure::kOutOfMemory;
    result.reason = "out of memory";
    return result;
  }
  png_set_read_fn(reader.png, &input, ReadPngBytes);
  std::vector<png_bytep> rows;
  bool palette = false;
  bool decoded = ReadPngHeader(reader.png, reader.info, &palette);
  if (decoded) {
    const png_uint_32 width = png_get_image_width(reader.png, reader.info);
    const png_uint_32 height = png_get_image_height(reader.png, reader.info);
    const std::size_t row_bytes = std::size_t{width} * (palette ? 1 : 4);
    if (TooLarge(width, height, max_pixels, &result)) return result;  // a header read late
    if (png_get_rowbytes(reader.png, reader.info) != row_bytes) {
      input.message = "unexpected row layout";
      decoded = false;
    } else {
      std::vector<uint8_t>* pixels = &result.image.rgba;
      if (palette) {
        result.palette_image.emplace();
        result.palette_image->width = static_cast<int>(width);
        result.palette_image->height = static_cast<int>(height);
        ReadPngPalette(reader.png, reader.info, &*result.palette_image);
        pixels = &result.palette_image->indices;
      } else {
        result.image.width = static_cast<int>(width);
        result.image.height = static_cast<int>(height);
      }
      pixels->resize(row_bytes * height);
      rows.resize(height);
      for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels->data() + y * row_bytes;
      decoded = ReadPngPixels(reader.png, reader.info, rows.data());
    }
  }
  if (!decoded) {
    result = {};
    result.failure = memory.exhausted ? DecodeFailure::kOutOfMemory : DecodeFailure::kCorrupt;
    result.reason = memory.exhausted ? "out of memory" : input.message;
  } else if (palette) {
    result.image = PaletteToRgba(*result.palette_image);
  }
  return result;
}

// ---- JPEG

struct JpegErrors {
  jpeg_error_mgr manager;  // first, so that the library's pointer to it is a pointer to this
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool too_large;
  bool out_of_memory;
};

// The library's input, filled from the source a buffer at a time.
struct JpegInput {
  jpeg_source_mgr manager;  // first, as above
  ByteSource* source;
  JOCTET buffer[1 << 16];
};

void StartJpegInput(j_decompress_ptr) {}
void EndJpegInput(j_decompress_ptr) {}

boolean FillJpegInput(j_decompress_ptr cinfo) {
  auto* input = reinterpret_cast<JpegInput*>(cinfo->src);
  std::size_t got = input->source->Read(input->buffer, sizeof input->buffer);
  if (got == 0) {
    // As the library's own sources do at the end: a warning (a corrupt image here), and an
    // end marker so that it stops asking.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    input->buffer[0] = 0xFF;
    input->buffer[1] = JPEG_EOI;
    got = 2;
  }
  input->manager.next_input_byte = input->buffer;
  input->manager.bytes_in_buffer = got;
  return TRUE;
}

void SkipJpegInput(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr& manager = *cinfo->src;
  if (count <= 0) return;
  auto left = static_cast<std::size_t>(count);
  while (left > manager.bytes_in_buffer) {
    left -= manager.bytes_in_buffer;
    FillJpegInput(cinfo);
  }
  manager.next_input_byte += left;
  manager.bytes_in_buffer -= left;
}

// Takes plain characters: a C++ object alive here would be skipped over by the jump.
[[noreturn]] void FailJpeg(j_common_ptr cinfo, const char* message) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  std::longjmp(errors->jump, 1);
}

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  errors->too_large = cinfo->err->msg_code == JERR_IMAGE_TOO_BIG;
  errors->out_of_memory = cinfo->err->msg_code == JERR_OUT_OF_MEMORY;
  FailJpeg(cinfo, text);
}

// The library only warns about damaged or missing data and then fills in grey; that is a
// corrupt image here. Warnings about markers around intact data are let pass.
void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  switch (cinfo->err->msg_code) {
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
      return;
    default:
      OnJpegError(cinfo);
  }
}

void OnJpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
    FailJpeg(cinfo, "too many scans");
  }
}

// CMYK as Adobe writes it (inverted when its marker is there) to RGB, in place.
void CmykRowToRgba(uint8_t* row, int width, bool inverted) {
  for (int x = 0; x < width; ++x) {
    uint8_t* pixel = row + 4 * x;
    int ink[4];
    for (int i = 0; i < 4; ++i) ink[i] = inverted ? pixel[i] : 255 - pixel[i];
    for (int i = 0; i < 3; ++i) pixel[i] = static_cast<uint8_t>((ink[i] * ink[3] + 127) / 255);
    pixel[3] = 255;
  }
}

// Decodes into `result`, which lives outside this frame so that the long jump of an error
// leaves it well-defined. False after an error (set in `errors`) or when too large.
bool ReadJpeg(j_decompress_ptr cinfo, JpegErrors* errors, jpeg_progress_mgr* progress,
              JpegInput* input, uint64_t max_pixels, DecodedImage* result) {
  if (setjmp(errors->jump) != 0) return false;
  jpeg_create_decompress(cinfo);
  cinfo->progress = progress;  // after the creation, which clears the whole struct
  cinfo->src = &input->manager;
  jpeg_read_header(cinfo, TRUE);
  if (TooLarge(cinfo->image_width, cinfo->image_height, max_pixels, result)) return false;
  // What a progressive image buffers grows with its size; nothing goes to disk instead.
  cinfo->mem->max_memory_to_use = static_cast<long>(max_pixels * 16 + (64 << 20));
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(cinfo);
  const int width = static_cast<int>(cinfo->output_width);
  const std::size_t row_bytes = std::size_t{cinfo->output_width} * 4;
  result->image.width = width;
  result->image.height = static_cast<int>(cinfo->output_height);
  result->image.rgba.resize(row_bytes * cinfo->output_height);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = result->image.rgba.data() + row_bytes * cinfo->output_scanline;
    jpeg_read_scanlines(cinfo, &row, 1);
    if (cmyk) CmykRowToRgba(row, width, cinfo->saw_Adobe_marker);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

// Frees the library's state however the decoding ends.
struct JpegReader {
  jpeg_decompress_struct cinfo{};
  ~JpegReader() { jpeg_destroy_decompress(&cinfo); }
};

DecodedImage DecodeJpeg(ByteSource& source, uint64_t max_pixels) {
  DecodedImage result;
  JpegReader reader;
  JpegErrors errors{};
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnJpegProgress;
  const auto input = std::make_unique<JpegInput>();
  input->source = &source;
  input->manager.init_source = StartJpegInput;
  input->manager.fill_input_buffer = FillJpegInput;
  input->manager.skip_input_data = SkipJpegInput;
  input->manager.resync_to_restart = jpeg_resync_to_restart;
  input->manager.term_source = EndJpegInput;
  reader.cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegError;
  errors.manager.emit_message = OnJpegMessage;
  const bool decoded =
      ReadJpeg(&reader.cinfo, &errors, &progress, input.get(), max_pixels, &result);
  if (!decoded && result.failure == DecodeFailure::kNone) {
    result.image = {};
    result.failure = errors.out_of_memory ? DecodeFailure::kOutOfMemory
                     : errors.too_large   ? DecodeFailure::kTooLarge
                                          : DecodeFailure::kCorrupt;
    result.reason = errors.message;
  }
  return result;
}

// ---- GIF

// Extension blocks (comments, application data, frame controls) before the first image are
// read through; real files have a few, of a few hundred bytes.
constexpr int kMaxGifExtensions = 4096;
constexpr std::size_t kMaxGifExtensionBytes = std::size_t{16} << 20;

int ReadGifBytes(GifFileType* gif, GifByteType* out, int count) {
  if (count <= 0) return 0;
  return static_cast<int>(
      static_cast<ByteSource*>(gif->UserData)->Read(out, static_cast<std::size_t>(count)));
}

// Frees giflib's state however the decoding ends.
struct GifReader {
  GifFileType* gif = nullptr;
  ~GifReader() {
    int ignored = 0;
    if (gif != nullptr) DGifCloseFile(gif, &ignored);
  }
};

DecodedImage GifFailure(int error) {
  DecodedImage result;
  result.failure =
      error == D_GIF_ERR_NOT_ENOUGH_MEM ? DecodeFailure::kOutOfMemory : DecodeFailure::kCorrupt;
  const char* text = GifErrorString(error);
  result.reason = text != nullptr ? text : "GIF error " + std::to_string(error);
  return result;
}

DecodedImage GifCorrupt(const char* reason) {
  DecodedImage result;
  result.failure = DecodeFailure::kCorrupt;
  result.reason = reason;
  return result;
}

// The rows of an interlaced image come in four passes: every eighth from 0, every eighth
// from 4, every fourth from 2, every second from 1.
std::vector<int> GifRowOrder(int height, bool interlaced) {
  std::vector<int> order;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  constexpr int kStart[4] = {0, 4, 2, 1};
  constexpr int kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  }
  return order;
}

DecodedImage DecodeGif(ByteSource& source, uint64_t max_pixels) {
  GifReader reader;
  int error = 0;
  reader.gif = DGifOpen(&source, ReadGifBytes, &error);
  if (reader.gif == nullptr) return GifFailure(error);
  GifFileType* gif = reader.gif;
  int transparent = -1;  // of the graphic control extension that comes with the first image
  int extensions = 0;
  std::size_t extension_bytes = 0;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return GifFailure(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) return GifCorrupt("it holds no image");
    if (record == EXTENSION_RECORD_TYPE) {
      if (++extensions > kMaxGifExtensions) return GifCorrupt("too many extension blocks");
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return GifFailure(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
        transparent = (block[1] & 1) != 0 ? block[4] : -1;
      while (block != nullptr) {
        extension_bytes += block[0];
        if (extension_bytes > kMaxGifExtensionBytes) return GifCorrupt("too long extension blocks");
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return GifFailure(gif->Error);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return GifFailure(gif->Error);
    break;
  }

  const GifImageDesc& frame = gif->Image;
  if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
    return GifCorrupt("its first image has no size");
  DecodedImage result;
  if (TooLarge(static_cast<uint64_t>(frame.Width), static_cast<uint64_t>(frame.Height), max_pixels,
               &result))
    return result;
  // The image is the logical screen; a first image placed in part of it leaves the rest
  // see-through where the file has a transparent colour, else in its background colour.
  const int width = gif->SWidth > 0 ? gif->SWidth : frame.Left + frame.Width;
  const int height = gif->SHeight > 0 ? gif->SHeight : frame.Top + frame.Height;
  if (TooLarge(static_cast<uint64_t>(width), static_cast<uint64_t>(height), max_pixels, &result))
    return result;
  const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colours == nullptr) return GifCorrupt("it has no colour table");

  PaletteImage image;
  image.width = width;
  image.height = height;
  for (auto& entry : image.palette) entry = {0, 0, 0, 255};
  for (int i = 0; i < colours->ColorCount && i < 256; ++i) {
    const GifColorType& colour = colours->Colors[i];
    image.palette[static_cast<std::size_t>(i)] = {colour.Red, colour.Green, colour.Blue, 255};
  }
  if (transparent >= 0) image.palette[static_cast<std::size_t>(transparent)][3] = 0;
  const int fill = transparent >= 0 ? transparent : gif->SBackGroundColor & 0xFF;
  image.indices.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                       static_cast<uint8_t>(fill));
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  for (const int y : GifRowOrder(frame.Height, frame.Interlace)) {
    if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return GifFailure(gif->Error);
    const int row = frame.Top + y;
    const int count = std::min(frame.Width, width - frame.Left);
    if (row >= height || count <= 0) continue;
    std::copy_n(
        line.begin(), count,
        image.indices.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) *
                                                                static_cast<std::size_t>(width) +
                                                            static_cast<std::size_t>(frame.Left)));
  }
  result.image = PaletteToRgba(image);
  result.palette_image = std::move(image);
  return result;
}

}  // namespace

DecodedImage DecodeImage(ByteSource& source, uint64_t max_pixels) {
  static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr uint8_t kJpegSignature[3] = {0xFF, 0xD8, 0xFF};
  // The signature first, and nothing more of an input that has none of ours.
  uint8_t head[24];
  std::size_t got = source.Read(head, sizeof kPngSignature);
  if (got == sizeof kPngSignature && std::memcmp(head, kPngSignature, got) == 0) {
    // The header chunk comes first, right after the signature; its size is checked before
    // libpng reads on through the chunks in front of the pixel data.
    got += source.Read(head + got, sizeof head - got);
    DecodedImage result;
    if (got == sizeof head && std::memcmp(head + 12, "IHDR", 4) == 0 &&
        TooLarge(BigEndian32(head + 16), BigEndian32(head + 20), max_pixels, &result)) {
      return result;
    }
    PrefixedSource input(head, got, source);
    return DecodePng(input, max_pixels);
  }
  if (got >= sizeof kJpegSignature &&
      std::memcmp(head, kJpegSignature, sizeof kJpegSignature) == 0) {
    PrefixedSource input(head, got, source);
    return DecodeJpeg(input, max_pixels);
  }
  if (got >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0)) {
    PrefixedSource input(head, got, source);
    return DecodeGif(input, max_pixels);
  }
  DecodedImage result;
  result.failure = DecodeFailure::kNotAnImage;
  result.reason = "not a PNG, JPEG or GIF image";
  return result;
}

DecodedImage DecodeImage(const uint8_t* data, std::size_t size, uint64_t max_pixels) {
  MemorySource source(data, size);
  return DecodeImage(source, max_pixels);
}
