// The fast render paths against the plain loop, byte for byte, and how the program
// chooses among them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rotozoom/rotozoom.h"
#include "tests/support/run_program.h"

namespace {

constexpr std::size_t kShown = 64000;
constexpr std::size_t kWindow = 65536;

struct Frame {
  uint16_t centre_u;
  uint16_t centre_v;
  uint16_t zoom;
  uint8_t angle;
};

std::string Describe(const Frame& frame) {
  return "angle " + std::to_string(frame.angle) + ", zoom " + std::to_string(frame.zoom) +
         ", centre (" + std::to_string(frame.centre_u) + ", " + std::to_string(frame.centre_v) +
         ")";
}

// A texture in which about one texel in four is 0, so that skipped and drawn pixels mix.
std::vector<uint8_t> SpeckledTexture(std::mt19937& random) {
  std::vector<uint8_t> texture(65536);
  for (uint8_t& texel : texture) {
    texel = random() % 4 == 0 ? 0 : static_cast<uint8_t>(1 + random() % 255);
  }
  return texture;
}

// Runs `path` and the plain loop on copies of the same old screen and compares all of
// the 64 KB window: the 64,000 shown bytes and the 1,536 after them, which no path may
// touch. The screen starts one byte past an aligned address, as nothing promises more.
::testing::AssertionResult SameAsPlain(RenderPath path, const Frame& frame,
                                       const std::vector<uint8_t>& texture, std::mt19937& random) {
  std::vector<uint8_t> plain(kWindow + 1), fast(kWindow + 1);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(random());
  fast = plain;
  RenderFramePlain(frame.centre_u, frame.centre_v, frame.zoom, frame.angle, texture.data(),
                   plain.data() + 1);
  RenderFrameBy(path, frame.centre_u, frame.centre_v, frame.zoom, frame.angle, texture.data(),
                fast.data() + 1);
  if (plain == fast) return ::testing::AssertionSuccess();
  std::size_t first = 0;
  while (plain[first] == fast[first]) ++first;
  return ::testing::AssertionFailure()
         << RenderPathName(path) << " differs from plain for " << Describe(frame)
         << ": first at byte " << first - 1 << " (" << int{fast[first]} << ", plain "
         << int{plain[first]} << ")";
}

class FastRenderPath : public ::testing::TestWithParam<RenderPath> {
 protected:
  static void SetUpTestSuite() { BuildRotationTables(); }
  void SetUp() override {
    if (!RenderPathRuns(GetParam())) {
      GTEST_SKIP() << "this CPU or build cannot run " << RenderPathName(GetParam());
    }
  }
  std::mt19937 random_{20240611};
};

TEST_P(FastRenderPath, GivenEveryAngleAtTheEdgeZooms_WhenDrawn_ThenTheBytesAreThePlainLoops) {
  // 0 and 1 give steps of 0 or -1; 27,325 is where a quotient is first cut to 16 bits;
  // 65,535 the largest steps. 256 walks whole texels, 2 and 1,000 bound the driver's range.
  const uint16_t zooms[] = {0, 1, 2, 256, 1000, 27324, 27325, 65535};
  const std::vector<uint8_t> texture = SpeckledTexture(random_);
  for (int angle = 0; angle < 256; ++angle) {
    for (const uint16_t zoom : zooms) {
      const Frame frame{static_cast<uint16_t>(random_()), static_cast<uint16_t>(random_()), zoom,
                        static_cast<uint8_t>(angle)};
      ASSERT_TRUE(SameAsPlain(GetParam(), frame, texture, random_));
    }
  }
}

TEST_P(FastRenderPath, GivenRandomFramesAndTextures_WhenDrawn_ThenTheBytesAreThePlainLoops) {
  for (int round = 0; round < 40; ++round) {
    const std::vector<uint8_t> texture = SpeckledTexture(random_);
    for (int i = 0; i < 25; ++i) {
      const Frame frame{static_cast<uint16_t>(random_()), static_cast<uint16_t>(random_()),
                        static_cast<uint16_t>(random_()), static_cast<uint8_t>(random_())};
      ASSERT_TRUE(SameAsPlain(GetParam(), frame, texture, random_));
    }
  }
}

TEST_P(FastRenderPath, GivenATextureOfZeros_WhenDrawn_ThenTheScreenIsAsItWas) {
  const std::vector<uint8_t> texture(65536, 0);
  std::vector<uint8_t> screen(kWindow);
  for (uint8_t& byte : screen) byte = static_cast<uint8_t>(random_());
  const std::vector<uint8_t> before = screen;
  RenderFrameBy(GetParam(), 12345, 54321, 300, 77, texture.data(), screen.data());
  EXPECT_EQ(screen, before);
}

TEST_P(FastRenderPath, GivenATextureWithoutZeros_WhenDrawn_ThenEveryShownByteIsATexel) {
  // Texel (row r, column c) holds 1 + (r + c) % 255, so no byte of the old screen (all 0)
  // can survive, and none after the shown ones may change.
  std::vector<uint8_t> texture(65536);
  for (int i = 0; i < 65536; ++i) texture[i] = static_cast<uint8_t>(1 + (i / 256 + i % 256) % 255);
  std::vector<uint8_t> screen(kWindow, 0);
  RenderFrameBy(GetParam(), 0, 0, 700, 200, texture.data(), screen.data());
  for (std::size_t i = 0; i < kShown; ++i) ASSERT_NE(screen[i], 0) << "byte " << i;
  for (std::size_t i = kShown; i < kWindow; ++i) ASSERT_EQ(screen[i], 0) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(EveryFastPath, FastRenderPath,
                         ::testing::Values(RenderPath::kScalar, RenderPath::kAvx2,
                                           RenderPath::kSimd128),
                         [](const ::testing::TestParamInfo<RenderPath>& param) {
                           return std::string(RenderPathName(param.param));
                         });

#if ZIDURIZ_EMULATED_SIMD128
// The build that emulates SIMD128 draws with it wherever a path is not named, so that the
// tests of RenderFrame and of the demonstration's frames linked with it hold that path.
TEST(RenderPathChoice, GivenTheEmulatedSimd128_WhenAFrameIsDrawn_ThenItIsThePathInUse) {
  EXPECT_EQ(FastestRenderPath(), RenderPath::kSimd128);
  EXPECT_EQ(SelectedRenderPath(), RenderPath::kSimd128);
}
#endif

// The program says which path it draws with, and takes another from ZIDURIZ_RENDER_PATH.
TEST(RenderPathChoice, GivenTheEnvironment_WhenAskedForTheVersion_ThenThePathInUseIsNamed) {
#if ZIDURIZ_EMULATED_SIMD128
  GTEST_SKIP() << "the program has no emulated path; the native build's copy of this test runs";
#endif
  const struct {
    std::string setting;
    int status;
    std::string out;  // expected in standard output
    std::string err;  // expected in standard error
  } cases[] = {
      {"", 0, std::string("render path: ") + RenderPathName(FastestRenderPath()) + "\n", ""},
      {"ZIDURIZ_RENDER_PATH=plain", 0, "render path: plain\n", ""},
      {"ZIDURIZ_RENDER_PATH=scalar", 0, "render path: scalar\n", ""},
      // The web build's path is in no native program.
      {"ZIDURIZ_RENDER_PATH=simd128", 69, "",
       "the render path 'simd128' does not run on this CPU or in this build"},
      {"ZIDURIZ_RENDER_PATH=fastest", 64, "",
       "unknown render path 'fastest' in ZIDURIZ_RENDER_PATH; the paths are: plain, scalar, avx2, "
       "simd128"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> environment =
        c.setting.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.setting};
    const ProgramRun run = RunProgram(ZIDURIZ_PROGRAM, {"--version"}, "", environment);
    EXPECT_EQ(run.status, c.status) << c.setting;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << c.setting << ": " << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.setting << ": " << run.err;
  }
}

}  // namespace
