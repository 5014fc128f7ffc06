#include "picture/image_decode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>

#include "tests/support/picture_images.h"
#include "tests/support/run_program.h"

namespace {

std::vector<uint8_t> Encode(const RgbaImage& image, const std::string& format,
                            const std::vector<std::string>& options = {}) {
  const ScratchFolder scratch;
  const std::string path = scratch.path() + "/image";
  WriteImage(image, format + ":" + path, options);
  return ReadBytes(path);
}

DecodedImage Decode(const std::vector<uint8_t>& bytes, uint64_t max_pixels = kMaxImagePixels) {
  return DecodeImage(bytes.data(), bytes.size(), max_pixels);
}

// Colours that differ in every channel, with alpha 0, 100 and 255.
RgbaImage Colourful() {
  return MakeImage(8, 4, [](int x, int y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(x * 32);
    p[1] = static_cast<uint8_t>(y * 60 + 10);
    p[2] = static_cast<uint8_t>(255 - x * 20 - y);
    p[3] = x == 0 ? 0 : x == 1 ? 100 : 255;
  });
}

// A smooth picture, as photos are where it matters.
RgbaImage Smooth() {
  return MakeImage(64, 48, [](int x, int y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(x * 4);
    p[1] = static_cast<uint8_t>(y * 5);
    p[2] = static_cast<uint8_t>(128 + (x - y));
    p[3] = 255;
  });
}

RgbaImage Grey(const RgbaImage& image) {
  RgbaImage grey = image;
  for (std::size_t i = 0; i < grey.rgba.size(); i += 4)
    std::fill_n(&grey.rgba[i], 3, grey.rgba[i + 1]);
  return grey;
}

// Equal where it can be seen: alpha everywhere, colour where alpha is not 0.
void ExpectSameVisiblePixels(const RgbaImage& expected, const RgbaImage& actual) {
  ASSERT_EQ(actual.width, expected.width);
  ASSERT_EQ(actual.height, expected.height);
  for (std::size_t i = 0; i < expected.rgba.size(); i += 4) {
    EXPECT_EQ(actual.rgba[i + 3], expected.rgba[i + 3]) << "pixel " << i / 4;
    if (expected.rgba[i + 3] == 0) continue;
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_EQ(actual.rgba[i + c], expected.rgba[i + c]) << "pixel " << i / 4;
  }
}

std::size_t FindMarker(const std::vector<uint8_t>& bytes, uint8_t second) {
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == second) return i;
  }
  throw std::runtime_error("marker not found");
}

}  // namespace

TEST(DecodeImage, GivenEachKindOfLosslessPng_WhenDecoded_ThenEveryVisiblePixelIsExact) {
  const RgbaImage colourful = Colourful();
  RgbaImage two_level = colourful;  // what a palette with one transparent entry can hold
  for (std::size_t i = 3; i < two_level.rgba.size(); i += 4)
    two_level.rgba[i] = two_level.rgba[i] == 100 ? 255 : two_level.rgba[i];
  RgbaImage opaque_grey = Grey(Smooth());
  RgbaImage grey_alpha = Grey(colourful);
  const RgbaImage black_white = MakeImage(9, 3, [](int x, int y, uint8_t* p) {
    std::fill_n(p, 3, (x + y) % 2 == 0 ? 0 : 255);
    p[3] = 255;
  });
  struct Case {
    const char* name;
    RgbaImage image;
    std::string format;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"8-bit RGBA", colourful, "PNG32", {}},
      {"16-bit RGBA", colourful, "PNG64", {}},
      {"interlaced", colourful, "PNG32", {"-interlace", "PNG"}},
      {"palette with a transparent entry", two_level, "PNG8", {}},
      {"grey", opaque_grey, "PNG", {"-type", "Grayscale"}},
      {"grey with alpha", grey_alpha, "PNG", {"-type", "GrayscaleAlpha"}},
      {"one bit", black_white, "PNG", {"-type", "Bilevel"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const DecodedImage decoded = Decode(Encode(test.image, test.format, test.options));
    ASSERT_EQ(decoded.failure, DecodeFailure::kNone) << decoded.reason;
    ExpectSameVisiblePixels(test.image, decoded.image);
  }
}

TEST(DecodeImage, GivenEachKindOfJpeg_WhenDecoded_ThenItIsCloseToWhatWasEncodedAndOpaque) {
  const RgbaImage smooth = Smooth();
  const DecodedImage grey_png = Decode(Encode(smooth, "PNG", {"-colorspace", "Gray"}));
  const RgbaImage& grey = grey_png.image;  // ImageMagick's own grey of the same picture
  struct Case {
    const char* name;
    RgbaImage expected;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"baseline", smooth, {"-quality", "95"}},
      {"progressive", smooth, {"-quality", "95", "-interlace", "JPEG"}},
      {"grey", grey, {"-quality", "95", "-colorspace", "Gray"}},
      {"CMYK", smooth, {"-quality", "95", "-colorspace", "CMYK"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const DecodedImage decoded = Decode(Encode(smooth, "JPEG", test.options));
    ASSERT_EQ(decoded.failure, DecodeFailure::kNone) << decoded.reason;
    ASSERT_EQ(decoded.image.width, 64);
    ASSERT_EQ(decoded.image.height, 48);
    EXPECT_GT(PsnrDecibels(test.expected, decoded.image), 35);
    for (std::size_t i = 3; i < decoded.image.rgba.size(); i += 4)
      ASSERT_EQ(decoded.image.rgba[i], 255);
  }
}

TEST(DecodeImage, GivenBytesThatAreNoImageOrADamagedOne_WhenDecoded_ThenTheFailureIsNamed) {
  const std::vector<uint8_t> png = Encode(Smooth(), "PNG24");
  const std::vector<uint8_t> jpeg = Encode(Smooth(), "JPEG");
  auto cut = [](const std::vector<uint8_t>& bytes, std::size_t size) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
  };
  std::vector<uint8_t> png_bad_data = png;
  png_bad_data[png.size() / 2] ^= 0x55;  // inside the pixel data, so its checksum no longer holds
  std::vector<uint8_t> png_huge_chunk = png;  // a text chunk after the header claims 1.9 GB
  const uint8_t huge_chunk[] = {0x73, 0x42, 0x49, 0x54, 't', 'E', 'X', 't', 'd', 'a', 't', 'e'};
  png_huge_chunk.insert(png_huge_chunk.begin() + 33, std::begin(huge_chunk), std::end(huge_chunk));
  std::vector<uint8_t> jpeg_bad_data = jpeg;
  for (std::size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 40; ++i) jpeg_bad_data[i] = 0xFF;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    DecodeFailure failure;
  };
  const Case cases[] = {
      {"empty", {}, DecodeFailure::kNotAnImage},
      {"text",
       {'G', 'I', 'F', ' ', 'n', 'o', 't', ' ', 'o', 'u', 'r', 's'},
       DecodeFailure::kNotAnImage},
      {"GIF signature and text",
       {'G', 'I', 'F', '8', '9', 'a', ' ', 'n', 'o', 't', ' ', 'o', 'u', 'r', 's'},
       DecodeFailure::kCorrupt},
      {"PNG signature alone", cut(png, 8), DecodeFailure::kCorrupt},
      {"PNG cut in its pixel data", cut(png, png.size() / 2), DecodeFailure::kCorrupt},
      {"PNG without its end chunk", cut(png, png.size() - 12), DecodeFailure::kCorrupt},
      {"PNG with damaged pixel data", png_bad_data, DecodeFailure::kCorrupt},
      {"PNG with a damaged chunk length", png_huge_chunk, DecodeFailure::kCorrupt},
      {"JPEG start marker alone", cut(jpeg, 3), DecodeFailure::kCorrupt},
      {"JPEG cut in its scan", cut(jpeg, jpeg.size() / 2), DecodeFailure::kCorrupt},
      {"JPEG without its end marker", cut(jpeg, jpeg.size() - 2), DecodeFailure::kCorrupt},
      {"JPEG with damaged scan data", jpeg_bad_data, DecodeFailure::kCorrupt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const DecodedImage decoded = Decode(test.bytes);
    EXPECT_EQ(decoded.failure, test.failure);
    EXPECT_FALSE(decoded.reason.empty());
    EXPECT_TRUE(decoded.image.rgba.empty());
  }
}

TEST(DecodeImage, GivenAHeaderClaimingAHugeImage_WhenDecoded_ThenItIsTooLargeBeforeAnyPixelIsRead) {
  // Neither file holds any pixel data: decoding would have failed as corrupt.
  const DecodedImage png = Decode(PngHeaderOnly(30000, 40000));
  EXPECT_EQ(png.failure, DecodeFailure::kTooLarge);
  EXPECT_EQ(png.reason, "30000 x 40000 pixels");
  const DecodedImage sliver = Decode(PngHeaderOnly(70000, 1));  // few pixels, but too long a side
  EXPECT_EQ(sliver.failure, DecodeFailure::kTooLarge);
  EXPECT_EQ(sliver.reason, "70000 x 1 pixels");

  std::vector<uint8_t> jpeg = Encode(Smooth(), "JPEG");
  const std::size_t frame = FindMarker(jpeg, 0xC0);  // baseline frame header: size at +5
  jpeg[frame + 5] = 40000 >> 8;
  jpeg[frame + 6] = 40000 & 0xFF;
  jpeg[frame + 7] = 30000 >> 8;
  jpeg[frame + 8] = 30000 & 0xFF;
  jpeg.resize(FindMarker(jpeg, 0xDA) + 20);  // the scan header, but no scan
  const DecodedImage decoded = Decode(jpeg);
  EXPECT_EQ(decoded.failure, DecodeFailure::kTooLarge);
  EXPECT_EQ(decoded.reason, "30000 x 40000 pixels");
}

TEST(DecodeImage, GivenAnImageOfExactlyTheLimit_WhenDecoded_ThenItIsTakenAndOnePixelLessRefusesIt) {
  const RgbaImage image = Smooth();  // 64 x 48 = 3,072 pixels
  for (const char* format : {"PNG", "JPEG"}) {
    SCOPED_TRACE(format);
    const std::vector<uint8_t> bytes = Encode(image, format);
    EXPECT_EQ(Decode(bytes, 3072).failure, DecodeFailure::kNone);
    EXPECT_EQ(Decode(bytes, 3071).failure, DecodeFailure::kTooLarge);
  }
}

TEST(DecodeImage, GivenAPngFullOfSideChunks_WhenDecoded_ThenItIsThePictureWithoutThem) {
  const RgbaImage image = Colourful();
  const std::vector<uint8_t> png = Encode(image, "PNG32");
  std::vector<uint8_t> text = {'T', 'i', 't', 'l', 'e', 0};
  text.insert(text.end(), 100, 'x');
  std::vector<uint8_t> international = {'T', 'i', 't', 'l', 'e', 0, 0, 0, 0, 0};
  international.insert(international.end(), 100, 'y');
  std::vector<uint8_t> with_all =
      WithPngChunks(png, "zTXt", CompressedText("Comment", 1 << 20), 400);
  with_all = WithPngChunks(with_all, "tEXt", text, 1000);
  with_all = WithPngChunks(with_all, "iTXt", international, 1000);
  with_all = WithPngChunks(with_all, "prVt", {1, 2, 3}, 1000);  // a private chunk of nobody's
  with_all = WithPngChunks(with_all, "iCCP", CompressedText("Profile", 1 << 20), 1);
  const DecodedImage decoded = Decode(with_all);
  ASSERT_EQ(decoded.failure, DecodeFailure::kNone) << decoded.reason;
  EXPECT_EQ(decoded.image.rgba, Decode(png).image.rgba);

  // However long a side chunk, it is read past, not held.
  const DecodedImage long_chunk =
      Decode(WithPngChunks(png, "tEXt", std::vector<uint8_t>(40 << 20, 'z'), 1));
  ASSERT_EQ(long_chunk.failure, DecodeFailure::kNone) << long_chunk.reason;
  EXPECT_EQ(long_chunk.image.rgba, decoded.image.rgba);

  // Their number is bounded, whatever they hold.
  EXPECT_EQ(Decode(WithPngChunks(png, "prVt", {}, 4000)).failure, DecodeFailure::kNone);
  const DecodedImage too_many = Decode(WithPngChunks(png, "prVt", {}, 5000));
  EXPECT_EQ(too_many.failure, DecodeFailure::kCorrupt);
  EXPECT_EQ(too_many.reason, "too many side chunks");
}

namespace {

// Indices that use every entry of a palette of `entries`, in a pattern no row repeats.
std::vector<uint8_t> Pattern(int width, int height, int entries) {
  std::vector<uint8_t> indices(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<uint8_t>((i * 7 + i / static_cast<std::size_t>(width)) %
                                      static_cast<std::size_t>(entries));
  return indices;
}

std::vector<PaletteEntry> Palette(int entries, int see_through = -1) {
  std::vector<PaletteEntry> palette;
  for (int i = 0; i < entries; ++i) {
    palette.push_back({static_cast<uint8_t>(i * 37), static_cast<uint8_t>(255 - i),
                       static_cast<uint8_t>(i * 11 + 3),
                       static_cast<uint8_t>(i == see_through ? 0 : 255)});
  }
  return palette;
}

// The decoded palette image holds `indices` and `palette` (the rest opaque black), and its
// RGBA is what they make.
void ExpectPaletteImage(const DecodedImage& decoded, int width, int height,
                        const std::vector<uint8_t>& indices,
                        const std::vector<PaletteEntry>& palette) {
  ASSERT_EQ(decoded.failure, DecodeFailure::kNone) << decoded.reason;
  ASSERT_TRUE(decoded.palette_image.has_value());
  const PaletteImage& image = *decoded.palette_image;
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  EXPECT_EQ(image.indices, indices);
  for (std::size_t i = 0; i < 256; ++i) {
    const PaletteEntry expected = i < palette.size() ? palette[i] : PaletteEntry{0, 0, 0, 255};
    EXPECT_EQ(image.palette[i],
              (std::array<uint8_t, 4>{expected.red, expected.green, expected.blue, expected.alpha}))
        << "entry " << i;
  }
  ASSERT_EQ(decoded.image.rgba.size(), indices.size() * 4);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const auto& entry = image.palette[indices[i]];
    ASSERT_TRUE(std::equal(entry.begin(), entry.end(), &decoded.image.rgba[4 * i]))
        << "pixel " << i;
  }
}

}  // namespace

namespace {

// How a decoding ended in a child process whose address space was limited.
enum Outcome { kDecoded, kOutOfMemory, kBadAlloc, kOtherFailure, kCrashed };

// The address space this process holds now, in bytes; read without allocating.
std::size_t AddressSpaceBytes() {
  char text[64] = {};
  const int fd = ::open("/proc/self/statm", O_RDONLY);
  const ssize_t got = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
  if (fd >= 0) ::close(fd);
  return got > 0
             ? std::strtoull(text, nullptr, 10) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))
             : 0;
}

// Decodes `bytes` in a child process that may map only `extra` bytes more than it has.
Outcome DecodeWithin(const std::vector<uint8_t>& bytes, std::size_t extra) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Memory the process holds free already would serve allocations whatever the limit,
    // and how much there is depends on the tests before: with the limit at what is mapped
    // now, all of it is taken first.
    rlimit limit{AddressSpaceBytes(), RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
    // Large pieces first; then every small size on its own, since the allocator keeps freed
    // small pieces by their exact size.
    for (std::size_t size = std::size_t{1} << 20; size >= 8;
         size = size > 2048 ? size / 2 : size - 8) {
      // Each kept in a volatile, or the compiler may take away allocations nothing uses.
      void* volatile held = nullptr;
      do {
        held = std::malloc(size);
      } while (held != nullptr);
    }
    // And the heap grows by what is asked, not by a margin that would serve what follows.
    ::mallopt(M_TOP_PAD, 0);
    limit.rlim_cur = AddressSpaceBytes() + extra;
    ::setrlimit(RLIMIT_AS, &limit);
    int outcome = kOtherFailure;
    try {
      const DecodedImage decoded = DecodeImage(bytes.data(), bytes.size(), kMaxImagePixels);
      outcome = decoded.failure == DecodeFailure::kNone          ? kDecoded
                : decoded.failure == DecodeFailure::kOutOfMemory ? kOutOfMemory
                                                                 : kOtherFailure;
    } catch (const std::bad_alloc&) {
      outcome = kBadAlloc;
    }
    ::_exit(outcome);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? static_cast<Outcome>(WEXITSTATUS(status)) : kCrashed;
}

}  // namespace

// Every allocation of each decoder that can fail is made to fail, by raising the limit of
// the address space a page at a time from what the process has up to what decoding needs:
// each ends as decoded or as out of memory, never as a corrupt image and never in a crash.
TEST(DecodeImage, GivenMemoryRunningOutAtEachStep_WhenDecoded_ThenItIsOutOfMemoryOrDone) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under a memory limit";
#endif
  const RgbaImage smooth = MakeImage(160, 120, [](int x, int y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(x);
    p[1] = static_cast<uint8_t>(y * 2);
    p[2] = static_cast<uint8_t>(x + y);
    p[3] = static_cast<uint8_t>(x < 20 ? 0 : 255);
  });
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"RGBA PNG", Encode(smooth, "PNG32")},
      {"interlaced palette PNG", Encode(smooth, "PNG8", {"-interlace", "PNG"})},
      {"baseline JPEG", Encode(smooth, "JPEG")},
      {"progressive JPEG", Encode(smooth, "JPEG", {"-interlace", "JPEG"})},
      {"GIF", MakeGif({160,
                       120,
                       Palette(256),
                       0,
                       0,
                       0,
                       {{0, 0, 160, 120, Pattern(160, 120, 256), false, 3}}})},
  };
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::map<Outcome, int> seen;
    for (std::size_t extra = 0;; extra += page) {
      ASSERT_LT(extra, std::size_t{64} << 20) << "never enough memory";
      const Outcome outcome = DecodeWithin(test.bytes, extra);
      ASSERT_TRUE(outcome == kDecoded || outcome == kOutOfMemory || outcome == kBadAlloc)
          << "outcome " << outcome << " with " << extra << " bytes to spare";
      ++seen[outcome];
      if (outcome == kDecoded) break;
    }
    EXPECT_GT(seen[kOutOfMemory], 0) << "the library's own allocations never failed";
  }
}

TEST(DecodeImage, GivenPalettePngsOfEachBitDepth_WhenDecoded_ThenTheirIndicesAndPaletteAreKept) {
  for (const int bit_depth : {1, 2, 4, 8}) {
    SCOPED_TRACE(bit_depth);
    const int entries = 1 << bit_depth;
    const std::vector<uint8_t> indices = Pattern(13, 5, entries);  // rows not whole bytes
    const std::vector<PaletteEntry> palette = Palette(entries, entries / 2);
    ExpectPaletteImage(Decode(MakePalettePng(13, 5, bit_depth, indices, palette)), 13, 5, indices,
                       palette);
  }
  // Other kinds carry no palette image.
  EXPECT_FALSE(Decode(Encode(Colourful(), "PNG32")).palette_image.has_value());
  EXPECT_FALSE(Decode(Encode(Smooth(), "JPEG")).palette_image.has_value());
}

TEST(DecodeImage, GivenGifsOfEachKind_WhenDecoded_ThenTheFirstImageIsKeptWithItsIndicesAndPalette) {
  const std::vector<uint8_t> indices = Pattern(20, 11, 16);
  const std::vector<PaletteEntry> colours = Palette(16);
  GifPlan plain{20, 11, colours, 0, 0, 0, {{0, 0, 20, 11, indices, false, -1}}};
  GifPlan interlaced = plain;
  interlaced.frames[0].interlaced = true;
  GifPlan with_second = plain;  // later frames are not looked at
  with_second.frames.push_back({0, 0, 20, 11, std::vector<uint8_t>(220, 3), false, -1});
  GifPlan transparent = plain;
  transparent.frames[0].transparent = 5;
  std::vector<PaletteEntry> see_through_5 = colours;
  see_through_5[5].alpha = 0;
  struct Case {
    const char* name;
    GifPlan plan;
    std::vector<PaletteEntry> palette;
  };
  const Case cases[] = {
      {"plain", plain, colours},
      {"interlaced", interlaced, colours},
      {"two frames", with_second, colours},
      {"transparent index", transparent, see_through_5},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ExpectPaletteImage(Decode(MakeGif(test.plan)), 20, 11, indices, test.palette);
  }

  // A first image in part of the screen: the rest is the background colour, or see-through
  // when the file has a transparent colour.
  for (const int see_through : {-1, 9}) {
    SCOPED_TRACE(see_through);
    const GifPlan part{
        8, 6, colours, 2, 0, 0, {{3, 1, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, false, see_through}}};
    std::vector<uint8_t> expected(48, static_cast<uint8_t>(see_through >= 0 ? see_through : 2));
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 4; ++x)
        expected[static_cast<std::size_t>((1 + y) * 8 + 3 + x)] =
            static_cast<uint8_t>(1 + y * 4 + x);
    }
    std::vector<PaletteEntry> palette = colours;
    if (see_through >= 0) palette[static_cast<std::size_t>(see_through)].alpha = 0;
    ExpectPaletteImage(Decode(MakeGif(part)), 8, 6, expected, palette);
  }
}

TEST(DecodeImage, GivenDamagedOrHostileGifs_WhenDecoded_ThenTheyAreRefusedAsCorrupt) {
  const GifPlan plain{
      20, 11, Palette(16), 0, 0, 0, {{0, 0, 20, 11, Pattern(20, 11, 16), false, -1}}};
  const std::vector<uint8_t> gif = MakeGif(plain);
  GifPlan no_image = plain;
  no_image.frames.clear();
  GifPlan many_comments = plain;
  many_comments.comments = 4096;
  GifPlan too_many_comments = plain;
  too_many_comments.comments = 4097;
  GifPlan long_comment = plain;  // 16.8 MB of comment
  long_comment.long_comment = 66000;
  GifPlan huge = plain;  // a screen that claims more than the pixel limit allows
  huge.width = 65535;
  huge.height = 65535;
  EXPECT_EQ(Decode(MakeGif(many_comments)).failure, DecodeFailure::kNone);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    DecodeFailure failure;
    const char* reason;
  };
  const Case cases[] = {
      {"signature alone", std::vector<uint8_t>(gif.begin(), gif.begin() + 6),
       DecodeFailure::kCorrupt, ""},
      {"cut in its image",
       std::vector<uint8_t>(gif.begin(),
                            gif.begin() + static_cast<std::ptrdiff_t>(gif.size() / 2 + 20)),
       DecodeFailure::kCorrupt, ""},
      {"no image", MakeGif(no_image), DecodeFailure::kCorrupt, "it holds no image"},
      {"too many extension blocks", MakeGif(too_many_comments), DecodeFailure::kCorrupt,
       "too many extension blocks"},
      {"too long extension blocks", MakeGif(long_comment), DecodeFailure::kCorrupt,
       "too long extension blocks"},
      {"too large", MakeGif(huge), DecodeFailure::kTooLarge, "65535 x 65535 pixels"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const DecodedImage decoded = Decode(test.bytes);
    EXPECT_EQ(decoded.failure, test.failure);
    EXPECT_NE(decoded.reason.find(test.reason), std::string::npos) << decoded.reason;
    EXPECT_FALSE(decoded.reason.empty());
    EXPECT_TRUE(decoded.image.rgba.empty());
    EXPECT_FALSE(decoded.palette_image.has_value());
  }
}
