// What the frame loop costs: RenderFrame through each render path this CPU runs, the
// floor set by the texel loads alone, the presentation of a picture, the window's scaling
// on the CPU, the palette cycling, whole headless passes, the GIF recorder's cost per frame,
// what a recording of each format and size costs a frame from start to finished file, and,
// when OpenCV is installed, its warpAffine drawing the same output as the peer a user would
// reach for. (The whole window, on either of its ways to present, is measured as a running
// program by bench/window_cost.sh.)
//
// Run it from the build folder (see the README): build/default/bench/ziduriz_bench
// Rows with "frame" in the counters are per frame; items_per_second is pixels a second.
// It needs the bundled picture (data/ziduriz.dat and .pal); without it the first
// benchmark stops the program with the runtime's error message.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "host/backends/none/none.h"
#include "host/colours.h"
#include "host/host.h"
#include "host/host_control.h"
#include "host/present.h"
#include "host/testing.h"
#if ZIDURIZ_WITH_GIF
#include "host/backends/gif/gif_recorder.h"
#endif
#if ZIDURIZ_WITH_VIDEO
#include "host/backends/video/video.h"
#endif
#if ZIDURIZ_WITH_WINDOW
#include "host/backends/window/window_scaler.h"
#endif
#include "palette/palette.h"
#include "rotozoom/rotozoom.h"

#if ZIDURIZ_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kPixels = 320 * 200;
constexpr int kPasses = 2000;  // two rounds of the zoom from 2 to 1,000 and back

struct FrameArgs {
  uint16_t centre_u;
  uint16_t centre_v;
  uint16_t zoom;
  uint8_t angle;
};

// The demonstration started on the bundled picture, on a fresh machine whose only
// backend is `backend` (none: nothing at all).
void StartDemo(std::unique_ptr<Backend> backend = nullptr) {
  std::vector<std::unique_ptr<Backend>> backends;
  if (backend) backends.push_back(std::move(backend));
  StartMachine(MachineSetup{{ZIDURIZ_SOURCE_DIR "/data/ziduriz"}, std::move(backends)});
  demo::StartUp();
}

// The texture and the arguments of the driver's first kPasses frames, as its own loop
// makes them.
struct Scene {
  std::vector<uint8_t> texture;
  std::vector<FrameArgs> frames;
};

const Scene& TheScene() {
  static const Scene scene = [] {
    StartDemo();
    Scene made;
    for (int i = 0; i < kPasses; ++i) {
      made.frames.push_back(
          FrameArgs{demo::CentreU, demo::CentreV, demo::Zoom, static_cast<uint8_t>(demo::Angle)});
      demo::RunPass();
    }
    made.texture.assign(demo::Texture(), demo::Texture() + 65536);
    return made;
  }();
  return scene;
}

void CountPixels(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
}

// The frames are replayed in the driver's order, so that every angle and zoom it shows
// counts as often as it is shown.
void BM_RenderFrame(benchmark::State& state, RenderPath path) {
  const Scene& scene = TheScene();
  alignas(64) static uint8_t framebuffer[65536];
  std::size_t next = 0;
  for (auto _ : state) {
    const FrameArgs& frame = scene.frames[next];
    next = next + 1 == scene.frames.size() ? 0 : next + 1;
    RenderFrameBy(path, frame.centre_u, frame.centre_v, frame.zoom, frame.angle,
                  scene.texture.data(), framebuffer);
    benchmark::ClobberMemory();
  }
  CountPixels(state);
}

// 64,000 byte loads and nothing else: sixteen independent loads from each address, all
// within 4 KB that stay in the first-level cache. No renderer that reads every texel once
// can beat it.
void BM_LoadFloor(benchmark::State& state) {
  const volatile uint8_t* texture = TheScene().texture.data();
  for (auto _ : state) {
    for (int i = 0; i < kPixels; i += 16) {
      const volatile uint8_t* at = texture + (i & 0xF00);
      (void)at[0], (void)at[17], (void)at[34], (void)at[51], (void)at[68], (void)at[85];
      (void)at[102], (void)at[119], (void)at[136], (void)at[153], (void)at[170];
      (void)at[187], (void)at[204], (void)at[221], (void)at[238], (void)at[255];
    }
  }
  CountPixels(state);
}

#if ZIDURIZ_HAVE_OPENCV
// The same output through cv::warpAffine with nearest sampling and wrap-around, on one
// thread. It samples at the same points, rounding to the nearest texel rather than
// taking the one below, and cannot leave colour-0 texels out: a peer, not a replacement.
void BM_WarpAffinePeer(benchmark::State& state) {
  const Scene& scene = TheScene();
  cv::setNumThreads(1);
  const cv::Mat texture(256, 256, CV_8UC1, const_cast<uint8_t*>(scene.texture.data()));
  cv::Mat frame(200, 320, CV_8UC1);
  std::size_t next = 0;
  for (auto _ : state) {
    const FrameArgs& args = scene.frames[next];
    next = next + 1 == scene.frames.size() ? 0 : next + 1;
    const FrameSteps s = StepsFor(args.zoom, args.angle);
    // Screen (x, y) to texture (column, row), as RenderFramePlain samples it.
    const cv::Matx23d to_texture(s.col_du / 256.0, s.row_du / 256.0,
                                 (args.centre_u - 159.0 * s.col_du - 100.0 * s.row_du) / 256.0,
                                 s.col_dv / 256.0, s.row_dv / 256.0,
                                 (args.centre_v - 159.0 * s.col_dv - 100.0 * s.row_dv) / 256.0);
    cv::warpAffine(texture, frame, to_texture, frame.size(),
                   cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_WRAP);
    benchmark::ClobberMemory();
  }
  CountPixels(state);
}
#endif

// A picture of the running demonstration, for the presentation rows.
Screen RunningScreen() {
  StartDemo();
  for (int i = 0; i < 100; ++i) demo::RunPass();
  return CurrentScreen();
}

void BM_ConvertScreen(benchmark::State& state, ConversionPath path) {
  const Screen shown = RunningScreen();
  std::vector<uint32_t> out(kPixels);
  for (auto _ : state) {
    ConvertScreenBy(path, shown, out.data());
    benchmark::ClobberMemory();
  }
  CountPixels(state);
}

// The colours of the 256 registers, rebuilt as after every pass's SetPalette.
void BM_ScreenColoursRebuild(benchmark::State& state) {
  RunningScreen();
  uint8_t levels[256][3];
  std::memcpy(levels, ReadDac().levels.data(), sizeof levels);
  ScreenColours colours;
  uint64_t version = 0;
  for (auto _ : state) benchmark::DoNotOptimize(colours.Update(levels, ++version));
}

#if ZIDURIZ_WITH_WINDOW
// The sizes a window is measured at: 640 x 480, 1280 x 960 and 1920 x 1440 (full screen on a
// large display), each all picture at 4:3.
constexpr int kWindowScales[] = {2, 4, 6};

// One picture presented the CPU's way: converted to 32-bit colour and scaled into a
// surface of the window's size, as the window does where OpenGL is software. What the
// display server then does with the surface is not in it.
void BM_WindowScale(benchmark::State& state, int scale) {
  const Screen shown = RunningScreen();
  const Size window{320 * scale, 240 * scale};
  std::vector<uint32_t> rgb(kPixels);
  std::vector<uint32_t> surface(static_cast<std::size_t>(window.width) * window.height);
  WindowScaler scaler;
  scaler.Resize(window);
  for (auto _ : state) {
    ConvertScreen(shown, rgb.data());
    scaler.Scale(rgb.data(), reinterpret_cast<uint8_t*>(surface.data()), window.width * 4);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * window.width * window.height);
}

// Filling the same surface with one byte: the floor under any drawing of it on the CPU.
void BM_WindowFill(benchmark::State& state, int scale) {
  std::vector<uint32_t> surface(static_cast<std::size_t>(320 * scale) * 240 * scale);
  for (auto _ : state) {
    std::memset(surface.data(), static_cast<int>(state.iterations() & 0xFF), surface.size() * 4);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(surface.size()));
}
#endif

void BM_RotateAndSetPalette(benchmark::State& state) {
  StartDemo();
  for (auto _ : state) {
    RotatePalette(demo::Palette, 1, 255);
    SetPalette(demo::Palette);
    benchmark::ClobberMemory();
  }
}

// One pass of the frame loop on the headless display, with RenderFrame through `path`.
void BM_HeadlessPass(benchmark::State& state, RenderPath path) {
  StartDemo(std::make_unique<NoneBackend>());
  const RenderPath before = SelectedRenderPath();
  SelectRenderPath(path);
  for (auto _ : state) demo::RunPass();
  SelectRenderPath(before);
  CountPixels(state);
}

#if ZIDURIZ_WITH_GIF
// The recorder alone, timed around its share of each pass: taking the picture and
// writing the one before it as a GIF frame (at the recording speed every pass is one).
void BM_GifRecorderPerFrame(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() / "ziduriz_bench.gif").string();
  StartDemo();
  // Never finished: its temporary file goes when it does.
  RecordingSetup setup;
  setup.path = path;
  setup.replace = true;
  GifRecorder recorder(setup);
  for (auto _ : state) {
    demo::RunPass();
    const Screen shown = CurrentScreen();
    const auto start = std::chrono::steady_clock::now();
    recorder.Pass(shown, MachineKeyboard());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
  state.counters["frames_written"] = static_cast<double>(recorder.FramesWritten());
}
#endif

#if ZIDURIZ_WITH_GIF || ZIDURIZ_WITH_VIDEO
// The screens of the driver's passes 401 to 500 (a texture of fine detail, as most of a run
// has), kept whole: what a recorder is handed.
struct Shown {
  std::vector<uint8_t> pixels;
  std::vector<uint32_t> colours;
};

const std::vector<Shown>& RecordedPasses() {
  static const std::vector<Shown> passes = [] {
    StartDemo();
    std::vector<Shown> made;
    for (int i = 1; i <= 500; ++i) {
      demo::RunPass();
      if (i <= 400) continue;
      const Screen shown = CurrentScreen();
      made.push_back({std::vector<uint8_t>(shown.pixels, shown.pixels + kPixels),
                      std::vector<uint32_t>(shown.colours, shown.colours + 256)});
    }
    return made;
  }();
  return passes;
}

// A recording of those 100 passes from the recorder's making to its file in place, in wall
// time (the encoding runs on threads of its own); frame_ms is the cost of one frame.
template <typename Make>
void RecordClip(benchmark::State& state, Make make, FakeClock* clock = nullptr) {
  const std::vector<Shown>& passes = RecordedPasses();
  Keyboard keys;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<Backend> recorder = make();
    for (const Shown& pass : passes) {
      if (clock != nullptr) clock->AdvanceNs(1'000'000'000 / 60);
      recorder->Pass(Screen{pass.pixels.data(), pass.colours.data(), 0}, keys);
    }
    recorder->SetMode(kTextMode);
    if (recorder->Finish(RunEnd::kNormal) != 0) state.SkipWithError("the recording failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double frames = static_cast<double>(state.iterations()) * passes.size();
  state.counters["frame_ms"] = seconds * 1000 / frames;
}

RecordingSetup ClipSetup(RecordFormat format, RecordSize size) {
  RecordingSetup setup;
  setup.path = (std::filesystem::temp_directory_path() /
                (std::string("ziduriz_bench.") + RecordFormatName(format)))
                   .string();
  setup.format = format;
  setup.size = size;
  setup.replace = true;
  return setup;
}
#endif

#if ZIDURIZ_WITH_GIF
void BM_RecordGif(benchmark::State& state, RecordSize size, uint32_t threads) {
  RecordClip(state, [size, threads] {
    RecordingSetup setup = ClipSetup(RecordFormat::kGif, size);
    setup.threads = threads;
    return std::make_unique<GifRecorder>(setup);
  });
}
#endif

#if ZIDURIZ_WITH_VIDEO
void BM_RecordVideo(benchmark::State& state, RecordFormat format, RecordSize size) {
  RecordClip(state,
             [format, size] { return std::make_unique<VideoRecorder>(ClipSetup(format, size)); });
}

// The window's recordings (their faster H.264), a picture a refresh of 60 Hz handed over as
// fast as the encoder takes them, with room for the whole clip, so that none is left out: a
// frame_ms under 16.7 keeps up with such a display.
void BM_RecordLive(benchmark::State& state, RecordSize size) {
  FakeClock clock;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "ziduriz_bench_live";
  std::filesystem::create_directories(folder);
  RecordClip(
      state,
      [size, &clock, &folder] {
        LiveRecordingSetup setup;
        setup.folder = folder.string();
        setup.size = size;
        setup.queue_pictures = 101;
        auto recorder = std::make_unique<LiveRecorder>(setup, clock);
        recorder->Toggle();
        return recorder;
      },
      &clock);
  std::filesystem::remove_all(folder);
}
#endif

void RegisterAll() {
  for (const RenderPath path : kRenderPaths) {
    if (!RenderPathRuns(path)) continue;
    benchmark::RegisterBenchmark((std::string("RenderFrame/") + RenderPathName(path)).c_str(),
                                 BM_RenderFrame, path);
  }
  benchmark::RegisterBenchmark("LoadFloor", BM_LoadFloor);
#if ZIDURIZ_HAVE_OPENCV
  benchmark::RegisterBenchmark("WarpAffinePeer", BM_WarpAffinePeer);
#endif
  for (const ConversionPath path : kConversionPaths) {
    if (!ConversionPathRuns(path)) continue;
    benchmark::RegisterBenchmark((std::string("ConvertScreen/") + ConversionPathName(path)).c_str(),
                                 BM_ConvertScreen, path);
  }
  benchmark::RegisterBenchmark("ScreenColoursRebuild", BM_ScreenColoursRebuild);
#if ZIDURIZ_WITH_WINDOW
  for (const int scale : kWindowScales) {
    const std::string size = std::to_string(320 * scale) + "x" + std::to_string(240 * scale);
    benchmark::RegisterBenchmark(("WindowScale/" + size).c_str(), BM_WindowScale, scale);
    benchmark::RegisterBenchmark(("WindowFill/" + size).c_str(), BM_WindowFill, scale);
  }
#endif
  benchmark::RegisterBenchmark("RotateAndSetPalette", BM_RotateAndSetPalette);
  for (const RenderPath path : {RenderPath::kPlain, FastestRenderPath()}) {
    benchmark::RegisterBenchmark((std::string("HeadlessPass/") + RenderPathName(path)).c_str(),
                                 BM_HeadlessPass, path);
  }
#if ZIDURIZ_WITH_GIF
  benchmark::RegisterBenchmark("GifRecorderPerFrame", BM_GifRecorderPerFrame)->UseManualTime();
  const RecordSize sizes[] = {{320, 200}, {640, 480}, {1280, 960}, {1600, 1200}};
  for (const RecordSize size : sizes) {
    for (const uint32_t threads : {1u, 0u}) {
      const std::string name =
          "RecordGif/" + RecordSizeText(size) + (threads == 1 ? "/one_thread" : "/threads");
      benchmark::RegisterBenchmark(name.c_str(), BM_RecordGif, size, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
#endif
#if ZIDURIZ_WITH_VIDEO
  for (const RecordFormat format : {RecordFormat::kMp4, RecordFormat::kWebm, RecordFormat::kMkv}) {
    for (const RecordSize size : sizes) {
      const std::string name =
          std::string("RecordVideo/") + RecordFormatName(format) + "/" + RecordSizeText(size);
      benchmark::RegisterBenchmark(name.c_str(), BM_RecordVideo, format, size)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
    }
  }
  for (const RecordSize size : sizes) {
    benchmark::RegisterBenchmark(("RecordLive/mp4/" + RecordSizeText(size)).c_str(), BM_RecordLive,
                                 size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  benchmark::AddCustomContext("render path chosen", RenderPathName(FastestRenderPath()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
