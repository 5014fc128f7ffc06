/*
 * Checks the conversion of a palette image into a Picture, whose colours are levels from 0 to 63
 * and whose entry 0 is the see-through one. ExactPicture reports through its returned string:
 * empty means the picture was filled in, anything else is the reason for refusal. Image builds the
 * inputs with a colour that follows from the entry number, and LevelsOf works out the levels that
 * colour should give, so the tests can say which entry moved where by number alone.
 */
#include "picture/exact_import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>

namespace {

// A screen-sized palette image of `indices` repeated, with entry i of colour (i, 255 - i, 3i)
// and the alphas given.
PaletteImage Image(const std::vector<uint8_t>& indices, const std::map<int, uint8_t>& alphas = {},
                   int width = kScreenWidth, int height = kScreenHeight) {
  PaletteImage image;
  image.width = width;
  image.height = height;
  image.indices.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // The modulo repeats the list over the picture, so the list must not be empty, and its order is
  // also the order of the first pixels.
  for (std::size_t i = 0; i < image.indices.size(); ++i)
    image.indices[i] = indices[i % indices.size()];
  for (int i = 0; i < 256; ++i) {
    // Blue wraps past 255: entry 100 gets 300 - 256 = 44. LevelsOf repeats this with % 256, and
    // the two must change together.
    image.palette[static_cast<std::size_t>(i)] = {
        static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3), 255};
  }
  for (const auto& [entry, alpha] : alphas)
    image.palette[static_cast<std::size_t>(entry)][3] = alpha;
  return image;
}

Levels LevelsOf(int entry) {
  // Adding 127 before the integer division rounds to nearest: 2 gives 253 / 255 = 0, 3 gives 316 /
  // 255 = 1, and 255 gives 63.
  auto six = [](int v) { return static_cast<uint8_t>((v * 63 + 127) / 255); };
  return {six(entry), six(255 - entry), six(entry * 3 % 256)};
}

}  // namespace

TEST(ExactPicture, GivenEveryEightBitLevel_WhenTaken_ThenItBecomesRoundOfVTimes63Over255) {
  // The pixels use only entry 1 and nothing is transparent, so no entry moves and level v can be
  // looked up at entry v.
  PaletteImage image = Image({1});
  for (int v = 0; v < 256; ++v)
    image.palette[static_cast<std::size_t>(v)] = {static_cast<uint8_t>(v), 0, 0, 255};
  Picture picture;
  ASSERT_EQ(ExactPicture(image, std::nullopt, &picture), "");
  for (int v = 1; v < 256; ++v) {
    EXPECT_EQ(picture.palette[static_cast<std::size_t>(v)][0],
              static_cast<int>(std::lround(v * 63.0 / 255)))
        << v;
  }
}

TEST(ExactPicture,
     GivenEachPlaceOfTransparencyAndIndexZero_WhenTaken_ThenZeroIsSeeThroughAndNothingElseIs) {
  struct Case {
    const char* name;
    std::vector<uint8_t> indices;     // repeated over the picture
    std::map<int, uint8_t> alphas;    // entries that are not opaque
    std::vector<uint8_t> expected;    // the picture's first pixels
    std::map<int, int> palette_from;  // picture entry -> image entry whose levels it holds
  };
  // In the two-entry case, 4 is the first see-through entry by number, although 9 comes first
  // among the pixels. So 4 and 0 swap, and 9 keeps its colour while its pixels become 0: 9, 4, 0,
  // 3 turns into 0, 0, 4, 3. The alphas 127 and 128 in the cases pin both sides of the threshold.
  const Case cases[] = {
      {"index 0 transparent: kept as it is",
       {0, 1, 2, 0, 200},
       {{0, 0}},
       {0, 1, 2, 0, 200},
       {{0, 0}, {1, 1}, {2, 2}, {200, 200}}},
      {"transparent index 7: it and 0 swap places",
       {7, 0, 1, 7, 0},
       {{7, 0}},
       {0, 7, 1, 0, 7},
       {{0, 7}, {7, 0}, {1, 1}}},
      {"two see-through entries, the first swapped with 0, the other's pixels 0 too",
       {9, 4, 0, 3},
       {{4, 10}, {9, 127}},
       {0, 0, 4, 3},
       {{0, 4}, {4, 0}, {9, 9}, {3, 3}}},
      {"alpha of half or more is opaque", {5, 6}, {{5, 128}, {6, 255}}, {5, 6}, {{5, 5}, {6, 6}}},
      {"no see-through entry, index 0 used: it moves to the first free entry, which takes its "
       "colour",
       {0, 1, 2, 4, 0},
       {},
       {3, 1, 2, 4, 3},
       {{0, 0}, {3, 0}, {1, 1}, {4, 4}}},
      {"no see-through entry, index 0 unused: nothing moves",
       {1, 2, 3},
       {},
       {1, 2, 3},
       {{0, 0}, {1, 1}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Picture picture;
    ASSERT_EQ(ExactPicture(Image(test.indices, test.alphas), std::nullopt, &picture), "");
    for (std::size_t i = 0; i < test.expected.size(); ++i)
      EXPECT_EQ(picture.pixels[i], test.expected[i]) << "pixel " << i;
    for (const auto& [entry, from] : test.palette_from)
      EXPECT_EQ(picture.palette[static_cast<std::size_t>(entry)], LevelsOf(from))
          << "entry " << entry;
  }
}

TEST(ExactPicture, GivenAllEntriesUsedAndIndexZeroOpaque_WhenTaken_ThenItIsRefusedWithTheReason) {
  std::vector<uint8_t> every(256);
  // Each value from 0 to 255 occurs once per repeat, which leaves no free entry for the opaque
  // colour 0 to move to.
  std::iota(every.begin(), every.end(), 0);
  Picture picture;
  const std::string reason = ExactPicture(Image(every), std::nullopt, &picture);
  EXPECT_NE(reason.find("all 256 colours are in use and colour 0 is opaque"), std::string::npos)
      << reason;
  // The same with entry 0 see-through is fine.
  EXPECT_EQ(ExactPicture(Image(every, {{0, 0}}), std::nullopt, &picture), "");
}

TEST(ExactPicture, GivenABackground_WhenTaken_ThenEntryZeroIsItAndNothingElseChanges) {
  Picture own;
  Picture given;
  ASSERT_EQ(ExactPicture(Image({0, 1, 2}, {{0, 0}}), std::nullopt, &own), "");
  // The background is given in levels, not eight-bit colour, and is stored unscaled.
  ASSERT_EQ(ExactPicture(Image({0, 1, 2}, {{0, 0}}), Levels{63, 32, 0}, &given), "");
  EXPECT_EQ(own.palette[0], LevelsOf(0));
  EXPECT_EQ(given.palette[0], (Levels{63, 32, 0}));
  EXPECT_EQ(given.pixels, own.pixels);
  EXPECT_TRUE(std::equal(given.palette.begin() + 1, given.palette.end(), own.palette.begin() + 1));
}

TEST(ExactPicture, GivenOnlyTheTwoSizes_WhenAsked_ThenTheyAreTakenExactly) {
  EXPECT_TRUE(TakenExactly(Image({1}, {}, 320, 200)));
  EXPECT_TRUE(TakenExactly(Image({1}, {}, 256, 199)));
  // These sizes mix the width of one accepted size with the height of the other, double one, or
  // swap its sides, so checking a single side or the proportions would not be enough.
  for (const auto& [width, height] :
       {std::pair{256, 200}, {320, 199}, {640, 400}, {200, 320}, {1, 1}}) {
    const PaletteImage image = Image({1}, {}, width, height);
    EXPECT_FALSE(TakenExactly(image)) << width << " x " << height;
    // Nor does ExactPicture take it (its pixels would not land inside the picture).
    Picture picture;
    EXPECT_NE(ExactPicture(image, std::nullopt, &picture), "") << width << " x " << height;
  }
}
