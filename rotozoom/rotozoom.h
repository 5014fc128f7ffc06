// The rotozoom: four rotation tables and the renderer that draws one frame of the
// turned, scaled, scrolled texture into the framebuffer.
//
// Call BuildRotationTables once before the first RenderFrame. RenderFrame draws all
// 320 x 200 pixels from a 65,536-byte texture (256 rows of 256 texels, repeating in
// both directions), leaving every pixel whose texel is 0 as it was, and writes the
// framebuffer in order from byte 0 to 63,999. It goes through the fastest render path
// this build and CPU can run, chosen at the first frame; SelectRenderPath chooses another. Every
// path draws exactly the bytes of RenderFramePlain, the loop that defines the picture.
// Nothing can fail.
#ifndef ZIDURIZ_ROTOZOOM_ROTOZOOM_H
#define ZIDURIZ_ROTOZOOM_ROTOZOOM_H

#include <cstdint>

// Sines and cosines scaled by 256, indexed by an angle of 256 steps to a full turn; the
// row tables are a quarter turn on and 1.2 times as long (a VGA pixel is 1.2 times as tall
// as it is wide).
extern int16_t ColSin[256];
extern int16_t ColCos[256];
extern int16_t RowSin[256];
extern int16_t RowCos[256];

void BuildRotationTables();

// The per-frame texture steps: from one screen column to the next and from one row to
// the next, in 8.8 fixed point.
struct FrameSteps {
  int16_t col_du;
  int16_t col_dv;
  int16_t row_du;
  int16_t row_dv;
};
FrameSteps StepsFor(uint16_t zoom, uint8_t angle);

// Draws one frame into `framebuffer` (64,000 bytes) from `texture` (65,536 bytes). The
// texture point (centre_u, centre_v) lands on pixel (159, 100).
void RenderFrame(uint16_t centre_u, uint16_t centre_v, uint16_t zoom, uint8_t angle,
                 const uint8_t* texture, uint8_t* framebuffer);

// The same frame, one pixel at a time as the picture is defined: the reference every
// render path is held to, and the slow path's own speed.
void RenderFramePlain(uint16_t centre_u, uint16_t centre_v, uint16_t zoom, uint8_t angle,
                      const uint8_t* texture, uint8_t* framebuffer);

// The ways of drawing a frame, slowest first. kScalar needs nothing beyond the base
// instruction set; kAvx2 needs AVX2 on an x86 CPU. kSimd128 is WebAssembly's SIMD128,
// which has no run-time test: it is in the web build alone (and in a native test build
// that emulates it), and there it is the fastest; no build has both kAvx2 and kSimd128
// but that test build.
enum class RenderPath : uint8_t { kPlain, kScalar, kAvx2, kSimd128 };
inline constexpr RenderPath kRenderPaths[] = {RenderPath::kPlain, RenderPath::kScalar,
                                              RenderPath::kAvx2, RenderPath::kSimd128};

const char* RenderPathName(RenderPath path);  // "plain", "scalar", "avx2", "simd128"
bool RenderPathRuns(RenderPath path);         // this build has the path and this CPU what it needs
RenderPath FastestRenderPath();               // the fastest that runs here

// RenderFrame goes through `path` from now on; a path that cannot run here is refused
// (false, and the choice stays as it was).
bool SelectRenderPath(RenderPath path);
RenderPath SelectedRenderPath();

// One frame through `path`, which must run here: for tests and measurements.
void RenderFrameBy(RenderPath path, uint16_t centre_u, uint16_t centre_v, uint16_t zoom,
                   uint8_t angle, const uint8_t* texture, uint8_t* framebuffer);

#endif  // ZIDURIZ_ROTOZOOM_ROTOZOOM_H
