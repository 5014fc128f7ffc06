// What the terminal display sends and how long it takes to make it, for each way of
// drawing: half blocks in 24-bit, 256 and 16 colours, sixel images, and the kitty protocol
// with RGB and PNG frames; in an 80 x 24 and a 200 x 60 terminal of xterm's 8 x 15 cells
// (DejaVu Sans Mono 9).
//
// Run it from the top of the tree (it reads the bundled picture from data/):
//   build/default/bench/terminal_bench
// Each row encodes the demonstration's first kFrames passes once each, in order, as the
// display would (half blocks send only the cells that changed, pixels the whole picture);
// the time is per frame. bytes_per_frame is the mean, bytes_per_second what that makes at
// the display's 30 passes a second, largest_frame the largest. Without the bundled picture
// the first row stops the program with the runtime's error message.
//
// Where CMake finds libsixel, TerminalSixelPeer rows make the same sixel images with its
// encoder (as earlier builds of the display did): on the display's thread, and on a worker
// thread a picture behind, where the time is the display's thread's wall time a frame and
// all_threads_cpu_ms what both threads spent on it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "host/backends/terminal/terminal.h"
#include "host/backends/terminal/terminal_dither.h"
#include "host/backends/terminal/terminal_kitty.h"
#include "host/backends/terminal/terminal_pixels.h"
#include "host/backends/terminal/terminal_screen.h"
#include "host/backends/terminal/terminal_sixel.h"
#include "host/host_control.h"
#include "host/present.h"
#include "host/testing.h"

#if ZIDURIZ_HAVE_LIBSIXEL
#include <time.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/libsixel_encoder.h"
#include "toolbox/worker_thread.h"
#endif

namespace {

constexpr int kFrames = 450;  // 15 seconds at 30 passes a second: the fade-in and after

struct Frame {
  std::vector<uint8_t> pixels;
  std::array<uint32_t, 256> colours;
  uint64_t colours_version;
  Screen Shown() const { return Screen{pixels.data(), colours.data(), colours_version}; }
};

const std::vector<Frame>& Frames() {
  static const std::vector<Frame> frames = [] {
    StartMachine(MachineSetup{{ZIDURIZ_SOURCE_DIR "/data/ziduriz"}, {}});
    demo::StartUp();
    std::vector<Frame> made;
    for (int i = 0; i < kFrames; ++i) {
      demo::RunPass();
      const Screen screen = CurrentScreen();
      Frame frame{std::vector<uint8_t>(screen.pixels, screen.pixels + kScreenPixels),
                  {},
                  screen.colours_version};
      std::copy_n(screen.colours, 256, frame.colours.begin());
      made.push_back(std::move(frame));
    }
    return made;
  }();
  return frames;
}

struct Terminal {
  const char* name;
  int columns, rows;
  CellPixels cell;
};
constexpr Terminal kTerminals[] = {{"80x24", 80, 24, {8, 15}}, {"200x60", 200, 60, {8, 15}}};

// One frame's bytes, made by `draw`, for each iteration; the counters at the end.
template <typename Draw>
void Measure(benchmark::State& state, Draw draw) {
  const std::vector<Frame>& frames = Frames();
  std::string out;
  double total = 0, largest = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    out.clear();
    draw(frames[next++ % frames.size()], out);
    benchmark::DoNotOptimize(out.data());
    total += static_cast<double>(out.size());
    largest = std::max(largest, static_cast<double>(out.size()));
  }
  const double per_frame = total / static_cast<double>(state.iterations());
  state.counters["bytes_per_frame"] = per_frame;
  state.counters["bytes_per_second"] = per_frame * kTerminalPassesPerSecond;
  state.counters["largest_frame"] = largest;
}

void Blocks(benchmark::State& state, Terminal terminal, ColourMode mode) {
  const ScreenLayout layout = FitScreen(terminal.columns, terminal.rows, terminal.cell);
  std::vector<uint32_t> rgb(kScreenPixels);
  std::vector<Cell> cells, shown;
  TerminalPen pen;
  Measure(state, [&](const Frame& frame, std::string& out) {
    ConvertScreen(frame.Shown(), rgb.data());
    ScaleToCells(rgb.data(), layout, cells);
    DitherCells(cells, layout, mode);
    EncodeChanges(layout, mode, cells, shown, pen, out);
  });
  state.SetLabel(std::to_string(layout.columns) + " x " + std::to_string(layout.rows) + " cells");
}

// The picture as the display fits it: sixel keeps the last row free and stays within
// xterm's largest image, 1000 x 1000.
PixelPicture Fit(Terminal terminal, bool sixel) {
  return FitPicture(terminal.columns, terminal.rows, terminal.cell, sixel ? 1000 : 0,
                    sixel ? 1000 : 0, sixel ? 1 : 0);
}

// With the display's own encoder, or with libsixel's.
template <typename Encoder>
void Sixel(benchmark::State& state, Terminal terminal) {
  const PixelPicture picture = Fit(terminal, true);
  Encoder encoder;
  std::vector<uint8_t> enlarged;
  Measure(state, [&](const Frame& frame, std::string& out) {
    ReplicatePixels(frame.pixels.data(), picture.width, picture.height, enlarged);
    encoder.Encode(enlarged.data(), picture.width, picture.height, frame.colours.data(), out);
  });
  state.SetLabel(std::to_string(picture.width) + " x " + std::to_string(picture.height));
}

#if ZIDURIZ_HAVE_LIBSIXEL
int64_t ProcessCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The display's thread enlarges each frame and hands it to the worker, then sends the image
// the worker made of the frame before (the first frame sends nothing).
void SixelPeerWorker(benchmark::State& state, Terminal terminal) {
  const PixelPicture picture = Fit(terminal, true);
  LibsixelEncoder encoder;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint8_t> handed;  // the frame the worker makes an image of
  const uint32_t* handed_colours = nullptr;
  std::string made;  // and the image
  bool busy = false, done = false;
  std::thread worker = StartWorkerThread([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return busy || done; });
      if (!busy) return;
      lock.unlock();
      made.clear();
      encoder.Encode(handed.data(), picture.width, picture.height, handed_colours, made);
      lock.lock();
      busy = false;
      changed.notify_all();
    }
  });
  std::vector<uint8_t> enlarged;
  const int64_t cpu_before_ns = ProcessCpuNs();
  Measure(state, [&](const Frame& frame, std::string& out) {
    ReplicatePixels(frame.pixels.data(), picture.width, picture.height, enlarged);
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !busy; });
    out.swap(made);
    handed.swap(enlarged);
    handed_colours = frame.colours.data();
    busy = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !busy; });
    done = true;
    changed.notify_all();
  }
  worker.join();
  state.counters["all_threads_cpu_ms"] = static_cast<double>(ProcessCpuNs() - cpu_before_ns) / 1e6 /
                                         static_cast<double>(state.iterations());
  state.SetLabel(std::to_string(picture.width) + " x " + std::to_string(picture.height));
}
#endif

void Kitty(benchmark::State& state, Terminal terminal, KittyPayload payload) {
  const PixelPicture picture = Fit(terminal, false);
  std::vector<uint8_t> enlarged;
  Measure(state, [&](const Frame& frame, std::string& out) {
    ReplicatePixels(frame.pixels.data(), picture.width, picture.height, enlarged);
    EncodeKittyFrame(enlarged.data(), picture.width, picture.height, frame.colours.data(),
                     picture.column, picture.row, payload, out);
  });
  state.SetLabel(std::to_string(picture.width) + " x " + std::to_string(picture.height));
}

void RegisterAll() {
  for (const Terminal& terminal : kTerminals) {
    const std::string size = terminal.name;
    const std::pair<const char*, ColourMode> modes[] = {{"truecolor", ColourMode::kTrueColour},
                                                        {"256", ColourMode::kXterm256},
                                                        {"16", ColourMode::kXterm16}};
    for (const auto& [name, mode] : modes) {
      benchmark::RegisterBenchmark(("TerminalBlocks/" + size + "/" + name).c_str(), Blocks,
                                   terminal, mode)
          ->Iterations(kFrames)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("TerminalSixel/" + size).c_str(), Sixel<SixelEncoder>, terminal)
        ->Iterations(kFrames)
        ->Unit(benchmark::kMillisecond);
#if ZIDURIZ_HAVE_LIBSIXEL
    benchmark::RegisterBenchmark(("TerminalSixelPeer/" + size + "/libsixel").c_str(),
                                 Sixel<LibsixelEncoder>, terminal)
        ->Iterations(kFrames)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("TerminalSixelPeer/" + size + "/libsixel_worker").c_str(),
                                 SixelPeerWorker, terminal)
        ->Iterations(kFrames)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#endif
    benchmark::RegisterBenchmark(("TerminalKitty/" + size + "/rgb").c_str(), Kitty, terminal,
                                 KittyPayload::kRgb)
        ->Iterations(kFrames)
        ->Unit(benchmark::kMillisecond);
    if (KittyPngAvailable()) {
      benchmark::RegisterBenchmark(("TerminalKitty/" + size + "/png").c_str(), Kitty, terminal,
                                   KittyPayload::kPng)
          ->Iterations(kFrames)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
