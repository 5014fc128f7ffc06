#include "host/backends/gif/gif_lzw.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstFreeCode = 258;
constexpr int kLastCode = 4095;  // codes have at most 12 bits
constexpr std::size_t kBlockBytes = 255;

// The strings seen so far, as (prefix code, next pixel) -> code. Open addressing over
// eight times as many slots as there can be strings keeps probes short (a quarter faster
// than twice as many, despite the larger table to clear); a slot holds the
// 20-bit key above the 12-bit code, and all ones when empty (no string can: code 4095 is
// never given out, so no key has it as its prefix).
class StringTable {
 public:
  static constexpr int kSlotBits = 15;
  static constexpr uint32_t kSlots = 1u << kSlotBits;
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;

  // Over `slots`, which holds kSlots entries; emptied.
  explicit StringTable(uint32_t* slots) : slots_(slots) { Clear(); }

  void Clear() { std::fill_n(slots_, kSlots, kEmpty); }

  // The code of `key`, or -1; `slot` is where it would go.
  int Find(uint32_t key, uint32_t& slot) const {
    slot = (key * 0x9E3779B1u) >> (32 - kSlotBits);
    for (;;) {
      const uint32_t entry = slots_[slot];
      if (entry == kEmpty) return -1;
      if (entry >> 12 == key) return static_cast<int>(entry & 0xFFF);
      slot = (slot + 1) & (kSlots - 1);
    }
  }

  void Insert(uint32_t slot, uint32_t key, int code) {
    slots_[slot] = key << 12 | static_cast<uint32_t>(code);
  }

 private:
  uint32_t* slots_;
};

// Codes packed lowest bit first into a flat run of bytes.
class CodePacker {
 public:
  explicit CodePacker(uint8_t* out) : out_(out) {}

  // Writes `code` in the current width, then widens the codes once `next_code` no longer
  // fits, exactly when giflib does: after the code that was written with it.
  void Put(int code, int next_code) {
    bits_ |= static_cast<uint64_t>(code) << bit_count_;
    bit_count_ += width_;
    if (bit_count_ >= 32) {
      const auto word = static_cast<uint32_t>(bits_);  // little-endian: lowest bits first
      std::memcpy(out_, &word, sizeof word);
      out_ += sizeof word;
      bits_ >>= 32;
      bit_count_ -= 32;
    }
    if (next_code >= 1 << width_) ++width_;
  }

  void ResetWidth() { width_ = 9; }

  // The end of the packed bytes, the last one padded with zero bits.
  uint8_t* Finish() {
    for (; bit_count_ > 0; bit_count_ -= 8, bits_ >>= 8) *out_++ = static_cast<uint8_t>(bits_);
    return out_;
  }

 private:
  uint8_t* out_;
  uint64_t bits_ = 0;
  int bit_count_ = 0;
  int width_ = 9;
};

}  // namespace

void GifImageEncoder::Compress(const uint8_t* pixels, std::size_t count,
                               std::vector<uint8_t>& blocks) {
  strings_.resize(StringTable::kSlots);
  StringTable table(strings_.data());
  // At most one code per pixel, each at most 12 bits, plus the clears, the first code,
  // the end code and a word of slack for the packer's four-byte stores.
  packed_.resize(count * 2 + 16 + 2 * (count / (kLastCode - kFirstFreeCode) + 1));
  CodePacker out(packed_.data());
  int next_code = kFirstFreeCode;
  out.Put(kClearCode, next_code);
  int current = pixels[0];
  for (std::size_t i = 1; i < count; ++i) {
    const uint8_t pixel = pixels[i];
    const uint32_t key = static_cast<uint32_t>(current) << 8 | pixel;
    uint32_t slot = 0;
    const int found = table.Find(key, slot);
    if (found >= 0) {
      current = found;
      continue;
    }
    out.Put(current, next_code);
    current = pixel;
    if (next_code >= kLastCode) {
      // The table is full: start again rather than add the string.
      out.Put(kClearCode, next_code);
      next_code = kFirstFreeCode;
      out.ResetWidth();
      table.Clear();
    } else {
      table.Insert(slot, key, next_code++);
    }
  }
  out.Put(current, next_code);
  out.Put(kEndCode, next_code);
  const std::size_t size = static_cast<std::size_t>(out.Finish() - packed_.data());

  // Sub-blocks of 255 bytes, the last one shorter, then the empty block.
  blocks.resize(size + (size + kBlockBytes - 1) / kBlockBytes + 1);
  uint8_t* block = blocks.data();
  for (std::size_t start = 0; start < size; start += kBlockBytes) {
    const std::size_t length = std::min(kBlockBytes, size - start);
    *block++ = static_cast<uint8_t>(length);
    block = std::copy_n(packed_.data() + start, length, block);
  }
  *block = 0;
}
