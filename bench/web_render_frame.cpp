// RenderFrame through each render path that the web build runs, timed in the JavaScript
// engine that runs it: the web build's counterpart of the RenderFrame rows of
// ziduriz_bench, over the same frames (the driver's first 2,000, as its own loop makes
// them, on the bundled picture).
//
// Built by the web preset as one .js file with the WebAssembly and the bundled picture
// inside; bench/web_page.mjs runs it in Chromium, and node runs it as it is:
//   node build/web-cmake/bench/web_render_frame.js [ROUNDS]   (default 5)
// Prints one line a path: the median over the rounds of the time a frame, in µs, with the
// fastest and slowest round. Without the bundled picture it ends with the runtime's error.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/driver.h"
#include "host/host_control.h"
#include "rotozoom/rotozoom.h"

namespace {

constexpr int kPasses = 2000;

struct FrameArgs {
  uint16_t centre_u;
  uint16_t centre_v;
  uint16_t zoom;
  uint8_t angle;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  StartMachine(MachineSetup{{"/ziduriz"}, {}});
  demo::StartUp();
  std::vector<FrameArgs> frames;
  for (int i = 0; i < kPasses; ++i) {
    frames.push_back(
        FrameArgs{demo::CentreU, demo::CentreV, demo::Zoom, static_cast<uint8_t>(demo::Angle)});
    demo::RunPass();
  }
  const std::vector<uint8_t> texture(demo::Texture(), demo::Texture() + 65536);
  alignas(64) static uint8_t framebuffer[65536];

  for (const RenderPath path : kRenderPaths) {
    if (!RenderPathRuns(path)) continue;
    std::vector<double> frame_us;
    for (int round = 0; round < rounds; ++round) {
      const double start_ms = emscripten_get_now();
      for (const FrameArgs& frame : frames) {
        RenderFrameBy(path, frame.centre_u, frame.centre_v, frame.zoom, frame.angle, texture.data(),
                      framebuffer);
        asm volatile("" : : : "memory");  // every frame's bytes count as read
      }
      frame_us.push_back((emscripten_get_now() - start_ms) * 1000.0 / kPasses);
    }
    std::sort(frame_us.begin(), frame_us.end());
    std::printf(
        "RenderFrame/%-8s %7.1f us a frame (median of %d rounds of %d frames; %.1f to %.1f)\n",
        RenderPathName(path), frame_us[frame_us.size() / 2], rounds, kPasses, frame_us.front(),
        frame_us.back());
  }
}
