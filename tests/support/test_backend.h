// A backend for tests: it shows nothing, lets no real time pass, and keeps a log of
// what the host asked of it (mode switches, waits, passes) with what the screen showed
// at each, so a test can check the demonstration's effect on the machine step by step.
// Keys and the break key can be scheduled for a given pass. StartTestMachine starts a
// machine for a test.
#ifndef ZIDURIZ_TESTS_SUPPORT_TEST_BACKEND_H
#define ZIDURIZ_TESTS_SUPPORT_TEST_BACKEND_H

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/host_control.h"
#include "host/testing.h"

inline uint64_t Fnv1a(const uint8_t* bytes, std::size_t size,
                      uint64_t hash = 14695981039346656037ull) {
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

struct BackendEvent {
  enum Kind { kMode, kWait, kPass, kFinish } kind;
  uint32_t value = 0;  // the mode, the wait's milliseconds, the pass number, completed
  std::array<uint8_t, 768> levels{};  // the colour registers at that moment
  uint64_t screen_hash = 0;           // FNV-1a of the 64,000 visible bytes
};

class TestBackend final : public Backend {
 public:
  struct Log {
    std::vector<BackendEvent> events;
    std::map<uint32_t, Key> keys_at_pass;  // pass number (from 1) -> key pushed in that poll
    uint32_t break_at_pass = 0;
    uint32_t passes = 0;
    std::vector<std::vector<uint8_t>> screens;  // full screens at passes, when keep_screens
    bool keep_screens = false;
  };

  explicit TestBackend(Log& log) : log_(log) {}

  void SetMode(uint8_t mode) override { Record(BackendEvent::kMode, mode, nullptr); }
  void Wait(const Screen& shown, uint32_t ms, Keyboard&) override {
    Record(BackendEvent::kWait, ms, shown.pixels);
  }
  void Pass(const Screen& shown, Keyboard& keys) override {
    ++log_.passes;
    Record(BackendEvent::kPass, log_.passes, shown.pixels);
    if (log_.keep_screens) log_.screens.emplace_back(shown.pixels, shown.pixels + kScreenPixels);
    if (auto key = log_.keys_at_pass.find(log_.passes); key != log_.keys_at_pass.end()) {
      keys.Push(key->second);
    }
    if (log_.break_at_pass != 0 && log_.passes == log_.break_at_pass) keys.RequestBreak();
  }
  int Finish(RunEnd end) override {
    Record(BackendEvent::kFinish, end == RunEnd::kNormal ? 1 : 0, nullptr);
    return 0;
  }

 private:
  void Record(BackendEvent::Kind kind, uint32_t value, const uint8_t* pixels) {
    BackendEvent event{kind, value, {}, 0};
    event.levels = ReadDac().levels;
    if (pixels != nullptr) event.screen_hash = Fnv1a(pixels, kScreenPixels);
    log_.events.push_back(event);
  }
  Log& log_;
};

// A fresh machine with these backends whose ends throw ProgramEnded instead of ending the
// test; `frames` has the meaning of --frames.
inline void StartTestMachine(std::vector<std::string> arguments,
                             std::vector<std::unique_ptr<Backend>> backends, uint64_t frames = 0) {
  StartMachine(MachineSetup{std::move(arguments), std::move(backends), frames});
  EndByException();
}

#endif  // ZIDURIZ_TESTS_SUPPORT_TEST_BACKEND_H
