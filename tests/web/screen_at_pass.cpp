// What the native program shows at a given pass, for the web page's tests to compare the
// page's canvas with: screen_at_pass BASENAME PASS OUT.rgba
//
// Runs the demonstration in this process on a headless machine and writes the screen at the
// keyboard poll of pass PASS as 320 x 200 pixels of red, green, blue and 255, row by row (the
// bytes a canvas's getImageData gives). Ends with status 0 once written, 1 when the run ended
// before that pass or the file cannot be written, 64 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "host/backend.h"
#include "host/host_control.h"
#include "host/testing.h"

namespace {

struct Captured {
};  // thrown through the machine once the pass is taken: nothing after it is wanted

class CaptureBackend final : public Backend {
 public:
  CaptureBackend(uint64_t pass, std::vector<uint8_t>& rgba) : pass_(pass), rgba_(rgba) {}
  void SetMode(uint8_t) override {}
  void Wait(const Screen&, uint32_t, Keyboard&) override {}
  void Pass(const Screen& shown, Keyboard&) override {
    if (++passes_ != pass_) return;
    rgba_.resize(std::size_t{kScreenPixels} * 4);
    for (int i = 0; i < kScreenPixels; ++i) {
      const uint32_t colour = shown.colours[shown.pixels[i]];
      rgba_[4 * i] = static_cast<uint8_t>(colour >> 16);
      rgba_[4 * i + 1] = static_cast<uint8_t>(colour >> 8);
      rgba_[4 * i + 2] = static_cast<uint8_t>(colour);
      rgba_[4 * i + 3] = 255;
    }
    throw Captured{};
  }
  int Finish(RunEnd) override { return 0; }

 private:
  uint64_t pass_;
  uint64_t passes_ = 0;
  std::vector<uint8_t>& rgba_;
};

}  // namespace

int main(int argc, char** argv) {
  const uint64_t pass = argc == 4 ? std::strtoull(argv[2], nullptr, 10) : 0;
  if (pass == 0) {
    std::fprintf(stderr, "usage: screen_at_pass BASENAME PASS OUT.rgba\n");
    return 64;
  }
  std::vector<uint8_t> rgba;
  MachineSetup setup;
  setup.arguments = {argv[1]};
  setup.backends.push_back(std::make_unique<CaptureBackend>(pass, rgba));
  StartMachine(std::move(setup));
  EndByException();
  try {
    demo::RunProgram();
  } catch (const Captured&) {
  } catch (const ProgramEnded&) {
  }
  if (rgba.empty()) {
    std::fprintf(stderr, "screen_at_pass: the run ended before pass %llu\n",
                 static_cast<unsigned long long>(pass));
    return 1;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || std::fwrite(rgba.data(), 1, rgba.size(), out) != rgba.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "screen_at_pass: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
