// The PC's keyboard buffer, as the host's backends fill it and KeyWaiting/TakeKey read it.
//
// Each entry is one key as the BIOS stored it: a character code and a scan code (an
// extended key such as an arrow has character code 0). Push drops a key when the buffer
// is full, as the PC did (it beeped). RequestBreak records the break key (Ctrl+Break,
// Ctrl+C, SIGINT, a closed window), which is no entry of the buffer. Nothing here fails.
#ifndef ZIDURIZ_HOST_KEYBOARD_H
#define ZIDURIZ_HOST_KEYBOARD_H

#include <array>
#include <cstddef>
#include <cstdint>

struct Key {
  uint8_t code = 0;  // character code; 0 for an extended key
  uint8_t scan = 0;  // scan code
};

class Keyboard {
 public:
  static constexpr std::size_t kCapacity = 15;  // the BIOS buffer holds 15 keys

  // Adds a key; returns false (and drops it) when the buffer is full.
  bool Push(Key key) {
    if (count_ == kCapacity) return false;
    keys_[(first_ + count_) % kCapacity] = key;
    ++count_;
    return true;
  }
  bool Empty() const { return count_ == 0; }
  std::size_t Count() const { return count_; }
  // Takes the oldest key; {0, 0} when there is none.
  Key Take() {
    if (count_ == 0) return {};
    const Key key = keys_[first_];
    first_ = (first_ + 1) % kCapacity;
    --count_;
    return key;
  }
  void Clear() { first_ = count_ = 0; }

  void RequestBreak() { break_requested_ = true; }
  bool BreakRequested() const { return break_requested_; }

 private:
  std::array<Key, kCapacity> keys_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  bool break_requested_ = false;
};

#endif  // ZIDURIZ_HOST_KEYBOARD_H
