/*
 * Draws a rotated, zoomed texture into the framebuffer and decides which of several
 * interchangeable routines does it. A table pairs the routines with the CPU feature they need; a
 * choice made through SelectRenderPath, or else at first use, is kept in two file-level variables
 * that RenderFrame then calls through. RenderFramePlain is the reference for the pixels, and
 * StepsFor gives it its texture steps.
 */
#include <iterator>

#include "host/code_paths.h"
#include "rotozoom/render_paths.h"
#include "toolbox/hot_code.h"

namespace {
// (entry x zoom) div 256, truncating toward zero, cut to 16 bits.
int16_t Step(int16_t entry, uint16_t zoom) {
  // The product fits in 32 bits even at the extreme, -32768 x 65535 = -2147450880. Dividing rather
  // than shifting matters for negatives: -1 x 128 gives 0, where a shift by 8 would give -1.
  const int32_t product = int32_t{entry} * int32_t{zoom};
  return static_cast<int16_t>(static_cast<uint16_t>(product / 256));
}

using RenderFunction = void(uint16_t, uint16_t, uint16_t, uint8_t, const uint8_t*, uint8_t*);

// Indexed by RenderPath.
constexpr CodePath<RenderFunction> kPaths[] = {
    {"plain", CpuFeature::kNone, RenderFramePlain},
    {"scalar", CpuFeature::kNone, RenderFrameScalar},
#if defined(__x86_64__) || defined(__i386__)
    {"avx2", CpuFeature::kAvx2, RenderFrameAvx2},
#else
    {"avx2", CpuFeature::kAvx2, nullptr},
#endif
#if ZIDURIZ_HAS_SIMD128
    {"simd128", CpuFeature::kNone, RenderFrameSimd128},
#else
    {"simd128", CpuFeature::kNone, nullptr},
#endif
};
// This checks the count alone; the entries must also stand in the enum's order, since PathOf
// indexes by its value.
static_assert(std::size(kPaths) == std::size(kRenderPaths));

const CodePath<RenderFunction>& PathOf(RenderPath path) {
  return kPaths[static_cast<std::size_t>(path)];
}

// Chosen at the first frame rather than at start-up, so that nothing runs before main.
RenderPath selected_path = RenderPath::kPlain;
// Null until a path is chosen; until then selected_path's kPlain is only a placeholder.
RenderFunction* selected_function = nullptr;
}  // namespace

FrameSteps StepsFor(uint16_t zoom, uint8_t angle) {
  return FrameSteps{Step(ColCos[angle], zoom), Step(ColSin[angle], zoom), Step(RowCos[angle], zoom),
                    Step(RowSin[angle], zoom)};
}

ZIDURIZ_HOT_FUNCTION void RenderFramePlain(uint16_t centre_u, uint16_t centre_v, uint16_t zoom,
                                           uint8_t angle, const uint8_t* texture,
                                           uint8_t* framebuffer) {
  const FrameSteps steps = StepsFor(zoom, angle);
  RowStart row_start = FirstRowStart(centre_u, centre_v, steps);
  uint8_t* pixel = framebuffer;
  for (int y = 0; y < kScreenHeight; ++y) {
    uint16_t u = row_start.u;
    uint16_t v = row_start.v;
    for (int x = 0; x < kScreenWidth; ++x, ++pixel) {
      // Stepping before the read puts the centre at x = 159, y = 100: 160 column steps and 100 row
      // steps undo what FirstRowStart subtracted.
      u = static_cast<uint16_t>(u + steps.col_du);
      v = static_cast<uint16_t>(v + steps.col_dv);
      const uint8_t texel = texture[TexelIndex(u, v)];
      // Texel 0 is transparent, so the framebuffer's previous contents show through.
      if (texel != 0) *pixel = texel;
    }
    row_start.u = static_cast<uint16_t>(row_start.u + steps.row_du);
    row_start.v = static_cast<uint16_t>(row_start.v + steps.row_dv);
  }
}

const char* RenderPathName(RenderPath path) {
  return PathOf(path).name;
}

bool RenderPathRuns(RenderPath path) {
  return PathRuns(PathOf(path));
}

RenderPath FastestRenderPath() {
  return static_cast<RenderPath>(FastestRunnable(kPaths));
}

// A refused path leaves the earlier choice in force.
bool SelectRenderPath(RenderPath path) {
  if (!RenderPathRuns(path)) return false;
  selected_path = path;
  selected_function = PathOf(path).function;
  return true;
}

RenderPath SelectedRenderPath() {
  if (selected_function == nullptr) SelectRenderPath(FastestRenderPath());
  return selected_path;
}

void RenderFrame(uint16_t centre_u, uint16_t centre_v, uint16_t zoom, uint8_t angle,
                 const uint8_t* texture, uint8_t* framebuffer) {
  if (selected_function == nullptr) [[unlikely]]
    SelectRenderPath(FastestRenderPath());
  selected_function(centre_u, centre_v, zoom, angle, texture, framebuffer);
}

void RenderFrameBy(RenderPath path, uint16_t centre_u, uint16_t centre_v, uint16_t zoom,
                   uint8_t angle, const uint8_t* texture, uint8_t* framebuffer) {
  // Bypasses the selection and its check: the caller must pass a path that runs here, as one left
  // out of the build has a null function.
  PathOf(path).function(centre_u, centre_v, zoom, angle, texture, framebuffer);
}
