#include "picture/quantise.h"

#include <dlfcn.h>
#include <libimagequant.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>

#include "picture/palette_order.h"

namespace {

bool IsOpaque(const uint8_t* pixel) {
  return pixel[3] >= 128;
}

struct LiqDeleter {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
  void operator()(liq_image* image) const { liq_image_destroy(image); }
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};
template <typename T>
using LiqPointer = std::unique_ptr<T, LiqDeleter>;

std::string LiqFailure(const char* step, liq_error error) {
  if (error == LIQ_OUT_OF_MEMORY) throw std::bad_alloc();
  return std::string("colour quantisation failed (") + step + ", libimagequant error " +
         std::to_string(static_cast<int>(error)) + ")";
}

// libimagequant does its work on OpenMP threads, and the OpenMP runtime ends the whole
// process, with its own message, when it cannot start one (not memory enough for a thread's
// stack, too many processes). So, before the quantiser first runs, as many threads as it
// would start are started here, with room to spare for what it allocates before it starts
// them; when any cannot be, the quantiser is held to the calling thread alone.
void* AwaitRelease(void* release) {
  pthread_mutex_lock(static_cast<pthread_mutex_t*>(release));
  pthread_mutex_unlock(static_cast<pthread_mutex_t*>(release));
  return nullptr;
}

bool CanStartThreads(int count) {
  // More than a 320 x 200 image costs the quantiser before its threads start.
  constexpr std::size_t kRoomToSpare = std::size_t{32} << 20;
  std::vector<pthread_t> started;
  started.reserve(static_cast<std::size_t>(count));  // nothing throws once threads run
  void* room = ::mmap(nullptr, kRoomToSpare, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  bool all = room != MAP_FAILED;
  pthread_mutex_t release = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&release);
  for (int i = 0; i < count && all; ++i) {
    pthread_t thread{};
    all = pthread_create(&thread, nullptr, AwaitRelease, &release) == 0;
    if (all) started.push_back(thread);
  }
  pthread_mutex_unlock(&release);
  for (const pthread_t thread : started) pthread_join(thread, nullptr);
  if (room != MAP_FAILED) ::munmap(room, kRoomToSpare);
  return all;
}

// libimagequant does not survive every allocation that fails (version 2.17 crashes in its
// histogram when one does), so it allocates through here: a reserve taken before it starts
// is given up at the first failure, which lets it finish its step, and the import then ends
// as out of memory. Its allocator takes no context, hence one reserve for the process.
constexpr std::size_t kQuantiserReserve = std::size_t{16} << 20;  // 4 MB is the most seen
std::atomic<void*> quantiser_reserve{nullptr};
std::atomic<bool> quantiser_exhausted{false};

void* AllocateForQuantiser(std::size_t size) {
  void* memory = std::malloc(size);
  if (memory != nullptr) return memory;
  quantiser_exhausted = true;
  std::free(quantiser_reserve.exchange(nullptr));
  return std::malloc(size);
}

// Holds the reserve while the quantiser runs; Check after each of its steps.
class QuantiserMemory {
 public:
  QuantiserMemory() {
    quantiser_exhausted = false;
    quantiser_reserve = std::malloc(kQuantiserReserve);
    if (quantiser_reserve == nullptr) throw std::bad_alloc();
  }
  ~QuantiserMemory() { std::free(quantiser_reserve.exchange(nullptr)); }
  QuantiserMemory(const QuantiserMemory&) = delete;
  QuantiserMemory& operator=(const QuantiserMemory&) = delete;
  static void Check() {
    if (quantiser_exhausted) throw std::bad_alloc();
  }
};

void HoldToThreadsThatCanStart() {
  static bool probed = false;
  if (probed) return;
  probed = true;
  // Looked up in the runtime the quantiser brought, whichever it is; none: no threads.
  using MaxThreads = int (*)();
  using SetThreads = void (*)(int);
  const auto max_threads =
      reinterpret_cast<MaxThreads>(::dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
  const auto set_threads =
      reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  if (max_threads == nullptr || set_threads == nullptr) return;
  const int more = max_threads() - 1;  // besides the calling thread
  if (more > 0 && !CanStartThreads(more)) set_threads(1);
}

uint32_t Key(const Levels& levels) {
  return uint32_t{levels[0]} << 12 | uint32_t{levels[1]} << 6 | levels[2];
}

int NearestColour(const std::vector<Levels>& colours, const Levels& wanted) {
  int best = 0;
  int best_error = INT32_MAX;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    int error = 0;
    for (std::size_t c = 0; c < 3; ++c)
      error += (colours[i][c] - wanted[c]) * (colours[i][c] - wanted[c]);
    if (error < best_error) {
      best_error = error;
      best = static_cast<int>(i);
    }
  }
  return best;
}

Levels SixBit(uint8_t red, uint8_t green, uint8_t blue) {
  return {SixBitLevel(red), SixBitLevel(green), SixBitLevel(blue)};
}

}  // namespace

std::string QuantiseColours(const RgbaImage& screen, float dither, IndexedImage* image) {
  const std::size_t count =
      static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height);
  image->colours.clear();
  image->pixels.assign(count, kSeeThrough);

  // The quantiser sees every pixel either fully opaque or fully transparent: partial
  // alpha has no place on the screen, and see-through pixels need no colour of their own.
  std::vector<uint8_t> rgba(count * 4, 0);
  bool any_opaque = false;
  bool any_see_through = false;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* pixel = &screen.rgba[4 * i];
    if (!IsOpaque(pixel)) {
      any_see_through = true;
      continue;
    }
    any_opaque = true;
    std::copy(pixel, pixel + 3, &rgba[4 * i]);
    rgba[4 * i + 3] = 255;
  }
  if (!any_opaque) return {};

  // First pass: libimagequant chooses the colours.
  HoldToThreadsThatCanStart();
  const QuantiserMemory memory;
  LiqPointer<liq_attr> attr(liq_attr_create_with_allocator(AllocateForQuantiser, std::free));
  if (!attr) return LiqFailure("setup", LIQ_OUT_OF_MEMORY);
  const int see_through_entry = any_see_through ? 1 : 0;
  liq_set_max_colors(attr.get(), kCyclingEntries + see_through_entry);
  LiqPointer<liq_image> chosen_from(
      liq_image_create_rgba(attr.get(), rgba.data(), screen.width, screen.height, 0));
  if (!chosen_from) return LiqFailure("image", LIQ_OUT_OF_MEMORY);
  liq_result* raw_result = nullptr;
  const liq_error chosen_error = liq_image_quantize(chosen_from.get(), attr.get(), &raw_result);
  QuantiserMemory::Check();
  if (chosen_error != LIQ_OK) return LiqFailure("choosing colours", chosen_error);
  LiqPointer<liq_result> chosen(raw_result);

  // Six bits per level, as the adapter keeps them; colours that become equal are one.
  std::unordered_map<uint32_t, int> colour_of_key;
  const liq_palette* palette = liq_get_palette(chosen.get());
  for (unsigned i = 0; i < palette->count && image->colours.size() < kCyclingEntries; ++i) {
    const liq_color& entry = palette->entries[i];
    if (entry.a < 128) continue;
    const Levels levels = SixBit(entry.r, entry.g, entry.b);
    if (colour_of_key.emplace(Key(levels), static_cast<int>(image->colours.size())).second) {
      image->colours.push_back(levels);
    }
  }

  // Second pass: the palette is fixed to those colours as the screen shows them, and
  // the image is mapped onto it with libimagequant's dithering.
  LiqPointer<liq_image> mapped_from(
      liq_image_create_rgba(attr.get(), rgba.data(), screen.width, screen.height, 0));
  if (!mapped_from) return LiqFailure("image", LIQ_OUT_OF_MEMORY);
  for (const Levels& levels : image->colours) {
    liq_image_add_fixed_color(
        mapped_from.get(),
        {EightBitLevel(levels[0]), EightBitLevel(levels[1]), EightBitLevel(levels[2]), 255});
  }
  if (any_see_through) liq_image_add_fixed_color(mapped_from.get(), {0, 0, 0, 0});
  const int fixed = static_cast<int>(image->colours.size()) + see_through_entry;
  liq_set_max_colors(attr.get(), std::max(fixed, 2));
  const liq_error fixed_error = liq_image_quantize(mapped_from.get(), attr.get(), &raw_result);
  QuantiserMemory::Check();
  if (fixed_error != LIQ_OK) return LiqFailure("fixing the palette", fixed_error);
  LiqPointer<liq_result> mapping(raw_result);
  liq_set_dithering_level(mapping.get(), std::clamp(dither, 0.0f, 1.0f));
  std::vector<uint8_t> indices(count);
  const liq_error mapped_error =
      liq_write_remapped_image(mapping.get(), mapped_from.get(), indices.data(), count);
  QuantiserMemory::Check();
  if (mapped_error != LIQ_OK) return LiqFailure("mapping the image", mapped_error);

  // The quantiser's entries back to our colours. Its levels pass through its own gamma
  // arithmetic, so they are matched by six-bit value, and by nearness if one moved.
  std::vector<int> colour_of_entry;
  const liq_palette* final_palette = liq_get_palette(mapping.get());
  for (unsigned i = 0; i < final_palette->count; ++i) {
    const liq_color& entry = final_palette->entries[i];
    const Levels levels = SixBit(entry.r, entry.g, entry.b);
    const auto found = colour_of_key.find(Key(levels));
    colour_of_entry.push_back(entry.a < 128 ? kSeeThrough
                              : found != colour_of_key.end()
                                  ? found->second
                                  : NearestColour(image->colours, levels));
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (rgba[4 * i + 3] == 0) continue;
    int colour = colour_of_entry[indices[i]];
    // Dithering error could in principle carry an opaque pixel onto the see-through
    // entry; colour 0 must stay where alpha is low, and only there.
    if (colour == kSeeThrough) {
      colour = NearestColour(image->colours, SixBit(rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]));
    }
    image->pixels[i] = colour;
  }
  return {};
}
