#include "picture/image_decode.h"

// The JPEG library's header needs the standard definitions before it.
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace {

// A progressive JPEG may repeat scans without end, each costing a pass over the image;
// real files have a few dozen at most.
constexpr int kMaxJpegScans = 500;

// libpng holds a side chunk (text, colour profile) whole, allocated as long as its
// stated length before any of it is read, so a damaged length could ask for gigabytes.
// No real chunk and no row comes near this; the pixels go to our own buffer.
constexpr png_alloc_size_t kMaxPngAllocation = 16 << 20;
constexpr png_uint_32 kMaxPngChunks = 1000;

png_voidp AllocateForPng(png_structp, png_alloc_size_t size) {
  return size <= kMaxPngAllocation ? std::malloc(size) : nullptr;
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

// ---- PNG

struct PngSource {
  const uint8_t* data;
  std::size_t size;
  std::size_t offset;
  std::string message;
};

void OnPngError(png_structp png, png_const_charp message) {
  static_cast<PngSource*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void ReadPngBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->size - source->offset < count) png_error(png, "the file ends early");
  std::memcpy(out, source->data + source->offset, count);
  source->offset += count;
}

// libpng reports errors by a long jump; each step that may fail sets its own landing
// place and holds no C++ object across it. Both return false after a libpng error.
bool ReadPngHeader(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  // The pixel limit is ours; libpng's own would call a large image corrupt.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_chunk_cache_max(png, kMaxPngChunks);
  png_read_info(png, info);
  // Every kind of PNG becomes 8-bit RGBA: palettes and low bit depths expanded,
  // transparency chunks turned into alpha, 16 bits rounded, grey copied to all three.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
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

DecodedImage DecodePng(const uint8_t* data, std::size_t size, uint64_t max_pixels) {
  DecodedImage result;
  // The header chunk comes first, right after the signature; its size is checked before
  // libpng reads on through the chunks in front of the pixel data.
  if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0 &&
      TooLarge(BigEndian32(data + 16), BigEndian32(data + 20), max_pixels, &result)) {
    return result;
  }
  PngSource source{data, size, 0, {}};
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &source, OnPngError,
                                             OnPngWarning, nullptr, AllocateForPng, FreeForPng);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    result.failure = DecodeFailure::kCorrupt;
    result.reason = "out of memory";
    return result;
  }
  png_set_read_fn(png, &source, ReadPngBytes);
  std::vector<png_bytep> rows;
  bool decoded = ReadPngHeader(png, info);
  if (decoded) {
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const std::size_t row_bytes = std::size_t{width} * 4;
    if (png_get_rowbytes(png, info) != row_bytes) {
      source.message = "unexpected row layout";
      decoded = false;
    } else {
      result.image.width = static_cast<int>(width);
      result.image.height = static_cast<int>(height);
      result.image.rgba.resize(row_bytes * height);
      rows.resize(height);
      for (png_uint_32 y = 0; y < height; ++y) rows[y] = result.image.rgba.data() + y * row_bytes;
      decoded = ReadPngPixels(png, info, rows.data());
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!decoded) {
    result.image = {};
    result.failure = DecodeFailure::kCorrupt;
    result.reason = source.message;
  }
  return result;
}

// ---- JPEG

struct JpegErrors {
  jpeg_error_mgr manager;  // first, so that the library's pointer to it is a pointer to this
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool too_large;
};

// Takes plain characters: a C++ object alive here would be skipped over by the jump.
[[noreturn]] void FailJpeg(j_common_ptr cinfo, const char* message) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  std::longjmp(errors->jump, 1);
}

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  reinterpret_cast<JpegErrors*>(cinfo->err)->too_large = cinfo->err->msg_code == JERR_IMAGE_TOO_BIG;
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
              const uint8_t* data, std::size_t size, uint64_t max_pixels, DecodedImage* result) {
  if (setjmp(errors->jump) != 0) return false;
  jpeg_create_decompress(cinfo);
  cinfo->progress = progress;  // after the creation, which clears the whole struct
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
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

DecodedImage DecodeJpeg(const uint8_t* data, std::size_t size, uint64_t max_pixels) {
  DecodedImage result;
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnJpegProgress;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegError;
  errors.manager.emit_message = OnJpegMessage;
  const bool decoded = ReadJpeg(&cinfo, &errors, &progress, data, size, max_pixels, &result);
  jpeg_destroy_decompress(&cinfo);
  if (!decoded && result.failure == DecodeFailure::kNone) {
    result.image = {};
    result.failure = errors.too_large ? DecodeFailure::kTooLarge : DecodeFailure::kCorrupt;
    result.reason = errors.message;
  }
  return result;
}

}  // namespace

DecodedImage DecodeImage(const uint8_t* data, std::size_t size, uint64_t max_pixels) {
  static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr uint8_t kJpegSignature[3] = {0xFF, 0xD8, 0xFF};
  if (size >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0) {
    return DecodePng(data, size, max_pixels);
  }
  if (size >= sizeof kJpegSignature &&
      std::memcmp(data, kJpegSignature, sizeof kJpegSignature) == 0) {
    return DecodeJpeg(data, size, max_pixels);
  }
  DecodedImage result;
  result.failure = DecodeFailure::kNotAnImage;
  result.reason = "not a PNG or JPEG image";
  return result;
}
