// Where ziduriz-picture's texels end up, checked through the demonstration's own loading and
// BuildTexture rather than by restating where the texture is cut from.
#include <gtest/gtest.h>

#include <memory>

#include "driver/driver.h"
#include "host/colours.h"
#include "host/host.h"
#include "picture/picture.h"
#include "tests/support/picture_images.h"
#include "tests/support/run_program.h"
#include "tests/support/test_backend.h"

namespace {

ProgramRun Tool(const std::vector<std::string>& arguments, const std::string& folder) {
  return RunProgram(ZIDURIZ_PICTURE_PROGRAM, arguments, folder);
}

// The texture the demonstration builds at start-up from BASENAME.dat, 256 rows of 256.
std::vector<uint8_t> TextureOf(const std::string& base) {
  TestBackend::Log log;
  std::vector<std::unique_ptr<Backend>> backends;
  backends.push_back(std::make_unique<TestBackend>(log));
  StartTestMachine({base}, std::move(backends));
  demo::ChooseBaseName();
  demo::AllocateTexture();
  SetVideoMode(kGraphicsMode);
  demo::LoadPicture();
  demo::BuildTexture();
  std::vector<uint8_t> texture(demo::Texture(), demo::Texture() + 65536);
  demo::FreeTexture();
  return texture;
}

// The texel of the shown texture at (x, y) of an image of it: texture row y + 1, since row 0
// is the see-through band.
uint8_t Texel(const std::vector<uint8_t>& texture, int x, int y) {
  return texture[static_cast<std::size_t>(y + 1) * 256 + static_cast<std::size_t>(x)];
}

// A test card of 256 x 199: no two neighbouring texels alike, nor any two rows, every index
// from 1 to 255, and see-through (index 0) in a few places.
uint8_t CardIndex(int x, int y) {
  if ((x == 0 && y == 0) || (x == 255 && y == 198) || (x + y) % 97 == 13) return 0;
  return static_cast<uint8_t>((x * 7 + y * 31) % 255 + 1);
}

std::vector<uint8_t> CardIndices() {
  std::vector<uint8_t> indices;
  for (int y = 0; y < 199; ++y) {
    for (int x = 0; x < 256; ++x) indices.push_back(CardIndex(x, y));
  }
  return indices;
}

std::vector<PaletteEntry> CardPalette() {
  std::vector<PaletteEntry> palette;
  for (int i = 0; i < 256; ++i) {
    palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i * 5),
                       static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i == 0 ? 0 : 255)});
  }
  return palette;
}

}  // namespace

TEST(PictureTexture,
     GivenA256By199PaletteCard_WhenImported_ThenEachTexelIsWhereTheDemonstrationCutsIt) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  WriteBytes(folder + "/card.png", MakePalettePng(256, 199, 8, CardIndices(), CardPalette()));
  GifPlan gif{256, 199, {}, 0, 0, 0, {{0, 0, 256, 199, CardIndices(), false, 0}}};
  for (const PaletteEntry& entry : CardPalette()) gif.colours.push_back(entry);
  WriteBytes(folder + "/card.gif", MakeGif(gif));
  for (const char* image : {"card.png", "card.gif"}) {
    SCOPED_TRACE(image);
    const ProgramRun run =
        Tool({"import", "--force", image, "card", "--preview", "shown.png"}, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const std::vector<uint8_t> texture = TextureOf(folder + "/card");
    const std::vector<unsigned char> palette = ReadBytes(folder + "/card.pal");
    const RgbaImage shown = LoadImage(folder + "/shown.png");
    ASSERT_EQ(shown.width, 256);
    ASSERT_EQ(shown.height, 199);
    for (int y = 0; y < 199; ++y) {
      for (int x = 0; x < 256; ++x) {
        const uint8_t texel = Texel(texture, x, y);
        ASSERT_EQ(texel, CardIndex(x, y)) << x << ", " << y;
        // The preview shows each texel in its screen colour, at its place.
        const uint32_t colour = uint32_t{EightBitLevel(palette[3u * texel])} << 16 |
                                uint32_t{EightBitLevel(palette[3u * texel + 1])} << 8 |
                                EightBitLevel(palette[3u * texel + 2]);
        ASSERT_EQ(PixelRgb(shown, x, y), colour) << x << ", " << y;
      }
    }
    // The see-through band: row 0 and rows 200 to 255.
    for (int r = 0; r < 256; ++r) {
      if (r >= 1 && r <= 199) continue;
      for (int c = 0; c < 256; ++c) ASSERT_EQ(texture[static_cast<std::size_t>(r) * 256 + c], 0);
    }
  }
}

// A colour image of the texture's own size, fitted to the texture (the default): stretched
// onto 256 x 199 it is unchanged, and each texel shows the colour of the card's pixel at its
// place. Nothing the texture does not show is anything but 0.
TEST(PictureTexture, GivenA256By199ColourCard_WhenFittedToTheTexture_ThenEachTexelShowsItsColour) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  // 64 colours of exact six-bit levels, in blocks of 16 x 9 (not the size of anything else).
  auto block_levels = [](int x, int y) {
    const int block = (y / 9) * 16 + x / 16;
    return Levels{static_cast<uint8_t>(block * 5 % 64), static_cast<uint8_t>(63 - block % 64),
                  static_cast<uint8_t>(block * 11 % 64)};
  };
  const RgbaImage card = MakeImage(256, 199, [&](int x, int y, uint8_t* p) {
    const Levels levels = block_levels(x, y);
    for (int c = 0; c < 3; ++c) p[c] = EightBitLevel(levels[static_cast<std::size_t>(c)]);
    p[3] = 255;
  });
  WriteImage(card, "PNG24:" + folder + "/card.png");
  const ProgramRun run =
      Tool({"import", "card.png", "card", "--fit", "stretch", "--dither", "0"}, folder);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<uint8_t> texture = TextureOf(folder + "/card");
  const std::vector<unsigned char> palette = ReadBytes(folder + "/card.pal");
  for (int y = 0; y < 199; ++y) {
    for (int x = 0; x < 256; ++x) {
      const std::size_t texel = Texel(texture, x, y);
      const Levels shown{palette[3 * texel], palette[3 * texel + 1], palette[3 * texel + 2]};
      ASSERT_EQ(shown, block_levels(x, y)) << x << ", " << y;
    }
  }
  const std::vector<unsigned char> pixels = ReadBytes(folder + "/card.dat");
  std::size_t seen = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const unsigned char pixel =
          pixels[static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)];
      if (!ReachesTexture(x, y)) {
        ASSERT_EQ(pixel, 0) << x << ", " << y;
      } else {
        seen += pixel != 0 ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(seen, 256u * 199u);
}
