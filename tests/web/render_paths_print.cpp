// Draws frames through each fast render path that the build at hand runs and through the
// plain loop, and prints what it found: first "render path: NAME", the path RenderFrame
// takes, then one line a path, "NAME: F frames, D differ from plain". For the web build,
// whose SIMD128 path the native tests reach only through an emulation: tests/web/run runs
// it under node. The frames are every angle at the edge zooms and random ones, on a
// texture in which about one texel in four is 0. Cannot fail.
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "rotozoom/rotozoom.h"

namespace {

struct Frame {
  uint16_t centre_u;
  uint16_t centre_v;
  uint16_t zoom;
  uint8_t angle;
};

}  // namespace

int main() {
  BuildRotationTables();
  std::mt19937 random(20240611);
  std::vector<uint8_t> texture(65536);
  for (uint8_t& texel : texture) {
    texel = random() % 4 == 0 ? 0 : static_cast<uint8_t>(1 + random() % 255);
  }
  std::vector<Frame> frames;
  for (int angle = 0; angle < 256; ++angle) {
    for (const uint16_t zoom : {0, 1, 2, 256, 1000, 27324, 27325, 65535}) {
      frames.push_back(Frame{static_cast<uint16_t>(random()), static_cast<uint16_t>(random()), zoom,
                             static_cast<uint8_t>(angle)});
    }
  }
  for (int i = 0; i < 1000; ++i) {
    frames.push_back(Frame{static_cast<uint16_t>(random()), static_cast<uint16_t>(random()),
                           static_cast<uint16_t>(random()), static_cast<uint8_t>(random())});
  }

  std::printf("render path: %s\n", RenderPathName(SelectedRenderPath()));
  for (const RenderPath path : kRenderPaths) {
    if (path == RenderPath::kPlain || !RenderPathRuns(path)) continue;
    int differ = 0;
    // One byte past an aligned address, and the 1,536 bytes after the screen, which no path
    // may touch, compared too.
    std::vector<uint8_t> plain(65537), fast;
    for (const Frame& frame : frames) {
      for (uint8_t& byte : plain) byte = static_cast<uint8_t>(random());
      fast = plain;
      RenderFramePlain(frame.centre_u, frame.centre_v, frame.zoom, frame.angle, texture.data(),
                       plain.data() + 1);
      RenderFrameBy(path, frame.centre_u, frame.centre_v, frame.zoom, frame.angle, texture.data(),
                    fast.data() + 1);
      differ += plain != fast;
    }
    std::printf("%s: %zu frames, %d differ from plain\n", RenderPathName(path), frames.size(),
                differ);
  }
}
