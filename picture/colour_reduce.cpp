#include "picture/colour_reduce.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "picture/palette_order.h"

namespace {

// One colour of the image and how many opaque pixels have it.
struct Sample {
  std::array<int, 3> rgb;
  int count;
  uint32_t key;  // the colour as 0xRRGGBB: a total order for equal levels on an axis
};

// A box of samples [begin, end), which becomes one colour.
struct Box {
  std::size_t begin;
  std::size_t end;
  double error;  // the squared error of the box's samples around their mean
};

struct Sums {
  double count = 0;
  std::array<double, 3> sum{};
  double square = 0;  // sum of count x |colour|^2

  void Add(const Sample& sample) {
    count += sample.count;
    for (std::size_t c = 0; c < 3; ++c) {
      sum[c] += static_cast<double>(sample.count) * sample.rgb[c];
      square += static_cast<double>(sample.count) * sample.rgb[c] * sample.rgb[c];
    }
  }
  void Remove(const Sums& part) {
    count -= part.count;
    for (std::size_t c = 0; c < 3; ++c) sum[c] -= part.sum[c];
    square -= part.square;
  }
  double Error() const {
    if (count <= 0) return 0;
    return square - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / count;
  }
};

Sums SumsOf(const std::vector<Sample>& samples, std::size_t begin, std::size_t end) {
  Sums sums;
  for (std::size_t i = begin; i < end; ++i) sums.Add(samples[i]);
  return sums;
}

void SortAlong(std::vector<Sample>& samples, const Box& box, std::size_t axis) {
  std::sort(samples.begin() + static_cast<std::ptrdiff_t>(box.begin),
            samples.begin() + static_cast<std::ptrdiff_t>(box.end),
            [axis](const Sample& p, const Sample& q) {
              return p.rgb[axis] != q.rgb[axis] ? p.rgb[axis] < q.rgb[axis] : p.key < q.key;
            });
}

// Splits `box` where the two halves' squared errors add up to the least, over the three
// axes; returns false for a box of one colour.
bool SplitBox(std::vector<Sample>& samples, const Box& box, Box* first, Box* second) {
  if (box.end - box.begin < 2) return false;
  const Sums whole = SumsOf(samples, box.begin, box.end);
  double best_error = -1;
  std::size_t best_axis = 0;
  std::size_t best_at = 0;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    SortAlong(samples, box, axis);
    Sums left;
    for (std::size_t at = box.begin + 1; at < box.end; ++at) {
      left.Add(samples[at - 1]);
      if (samples[at].rgb[axis] == samples[at - 1].rgb[axis]) continue;
      Sums right = whole;
      right.Remove(left);
      const double error = left.Error() + right.Error();
      if (best_error < 0 || error < best_error) {
        best_error = error;
        best_axis = axis;
        best_at = at;
      }
    }
  }
  if (best_error < 0) return false;  // every sample has the same levels: one colour
  SortAlong(samples, box, best_axis);
  *first = {box.begin, best_at, SumsOf(samples, box.begin, best_at).Error()};
  *second = {best_at, box.end, SumsOf(samples, best_at, box.end).Error()};
  return true;
}

double SquaredDistance(const std::array<double, 3>& centre, const std::array<int, 3>& rgb) {
  double total = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    const double d = centre[c] - rgb[c];
    total += d * d;
  }
  return total;
}

// The other centres of each centre, nearest first, with their distances.
struct Neighbour {
  double distance;
  std::size_t centre;
};
using Neighbours = std::vector<std::vector<Neighbour>>;

Neighbours NeighboursOf(const std::vector<std::array<double, 3>>& centres) {
  Neighbours neighbours(centres.size());
  for (std::size_t p = 0; p < centres.size(); ++p) {
    for (std::size_t q = 0; q < centres.size(); ++q) {
      if (q == p) continue;
      double squared = 0;
      for (std::size_t c = 0; c < 3; ++c)
        squared += (centres[p][c] - centres[q][c]) * (centres[p][c] - centres[q][c]);
      neighbours[p].push_back({std::sqrt(squared), q});
    }
    std::sort(neighbours[p].begin(), neighbours[p].end(),
              [](const Neighbour& x, const Neighbour& y) {
                return x.distance != y.distance ? x.distance < y.distance : x.centre < y.centre;
              });
  }
  return neighbours;
}

// The nearest centre to `rgb`, searched outwards from `guess`: a centre k is at least
// |guess k| - |rgb guess| from `rgb` (the triangle inequality), so once that reaches the
// best distance so far, no centre further out can be nearer.
std::size_t NearestCentre(const std::vector<std::array<double, 3>>& centres,
                          const Neighbours& neighbours, std::size_t guess,
                          const std::array<int, 3>& rgb) {
  std::size_t best = guess;
  double best_squared = SquaredDistance(centres[guess], rgb);
  const double from_guess = std::sqrt(best_squared);
  double best_distance = from_guess;
  for (const Neighbour& next : neighbours[guess]) {
    if (next.distance >= from_guess + best_distance) break;
    const double squared = SquaredDistance(centres[next.centre], rgb);
    if (squared < best_squared || (squared == best_squared && next.centre < best)) {
      best_squared = squared;
      best = next.centre;
      best_distance = std::sqrt(squared);
    }
  }
  return best;
}

// Lloyd's iterations from the boxes' means: each sample goes to its nearest centre, each
// centre moves to the mean of its samples, until no sample changes centre.
void Refine(const std::vector<Sample>& samples, std::vector<std::array<double, 3>>* centres) {
  constexpr int kMaxRounds = 12;
  std::vector<std::size_t> owner(samples.size(), 0);
  for (int round = 0; round < kMaxRounds; ++round) {
    const Neighbours neighbours = NeighboursOf(*centres);
    bool changed = round == 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::size_t nearest = NearestCentre(*centres, neighbours, owner[i], samples[i].rgb);
      changed = changed || nearest != owner[i];
      owner[i] = nearest;
    }
    if (!changed) return;
    std::vector<Sums> sums(centres->size());
    for (std::size_t i = 0; i < samples.size(); ++i) sums[owner[i]].Add(samples[i]);
    for (std::size_t k = 0; k < centres->size(); ++k) {
      if (sums[k].count <= 0) continue;  // a centre nobody is nearest to stays where it is
      for (std::size_t c = 0; c < 3; ++c) (*centres)[k][c] = sums[k].sum[c] / sums[k].count;
    }
  }
}

uint8_t RoundedLevel(double value) {
  return static_cast<uint8_t>(std::clamp(static_cast<int>(value + 0.5), 0, 255));
}

int ScreenDistance(const std::array<int, 3>& p, const std::array<int, 3>& q) {
  const int r = p[0] - q[0];
  const int g = p[1] - q[1];
  const int b = p[2] - q[2];
  return r * r + g * g + b * b;
}

}  // namespace

IndexedImage ReduceColours(const RgbaImage& area, float dither) {
  const int width = area.width;
  const int height = area.height;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  IndexedImage image;
  image.pixels.assign(count, kSeeThrough);

  // The image's distinct opaque colours, in the order they first appear.
  std::vector<Sample> samples;
  std::unordered_map<uint32_t, std::size_t> sample_of;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* pixel = &area.rgba[4 * i];
    if (pixel[3] < 128) continue;
    const uint32_t key = uint32_t{pixel[0]} << 16 | uint32_t{pixel[1]} << 8 | pixel[2];
    const auto [found, added] = sample_of.emplace(key, samples.size());
    if (added) {
      samples.push_back({{pixel[0], pixel[1], pixel[2]}, 0, key});
    }
    ++samples[found->second].count;
  }
  if (samples.empty()) return image;

  // Boxes, the one of the largest error split first, until there are enough.
  std::vector<Box> boxes = {{0, samples.size(), SumsOf(samples, 0, samples.size()).Error()}};
  std::vector<bool> whole(1, false);  // a box that cannot be split (one colour)
  while (boxes.size() < static_cast<std::size_t>(kCyclingEntries)) {
    std::size_t worst = boxes.size();
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      if (!whole[b] && (worst == boxes.size() || boxes[b].error > boxes[worst].error)) worst = b;
    }
    if (worst == boxes.size()) break;
    Box first{};
    Box second{};
    if (!SplitBox(samples, boxes[worst], &first, &second)) {
      whole[worst] = true;
      continue;
    }
    boxes[worst] = first;
    boxes.push_back(second);
    whole.push_back(false);
  }
  std::vector<std::array<double, 3>> centres;
  for (const Box& box : boxes) {
    const Sums sums = SumsOf(samples, box.begin, box.end);
    centres.push_back(
        {sums.sum[0] / sums.count, sums.sum[1] / sums.count, sums.sum[2] / sums.count});
  }
  Refine(samples, &centres);

  // Six bits, as the adapter keeps them; centres that become equal are one colour.
  std::unordered_map<uint32_t, int> colour_of_key;
  std::vector<std::array<int, 3>> shown;  // the colours as the screen shows them
  for (const auto& centre : centres) {
    const Levels levels = {SixBitLevel(RoundedLevel(centre[0])),
                           SixBitLevel(RoundedLevel(centre[1])),
                           SixBitLevel(RoundedLevel(centre[2]))};
    const uint32_t key = uint32_t{levels[0]} << 12 | uint32_t{levels[1]} << 6 | levels[2];
    if (!colour_of_key.emplace(key, static_cast<int>(image.colours.size())).second) continue;
    image.colours.push_back(levels);
    shown.push_back({EightBitLevel(levels[0]), EightBitLevel(levels[1]), EightBitLevel(levels[2])});
  }

  // Error diffusion in whole numbers: errors are kept in 1/4096 of a level (the 1/16 weights
  // times the strength in 1/256), so every build rounds alike. Full dithering passes on five
  // eighths of each pixel's error, at most kMostPassedOn levels a channel: enough to hide
  // the steps between colours, while a pixel far from every colour does not smear its error
  // over its neighbours (full Floyd-Steinberg cost the test images 1.2 to 2.9 dB of PSNR).
  constexpr int kMostPassedOn = 8;
  const int strength = static_cast<int>(std::clamp(dither, 0.0f, 1.0f) * 160.0f + 0.5f);
  std::vector<std::array<int, 3>> carried(static_cast<std::size_t>(width + 2) * 2);
  auto carry = [&](int row, int x) -> std::array<int, 3>& {
    return carried[static_cast<std::size_t>(row & 1) * static_cast<std::size_t>(width + 2) +
                   static_cast<std::size_t>(x + 1)];
  };
  for (int y = 0; y < height; ++y) {
    for (int x = -1; x <= width; ++x) carry(y + 1, x) = {0, 0, 0};
    const bool leftwards = (y & 1) != 0;
    const int step = leftwards ? -1 : 1;
    for (int n = 0; n < width; ++n) {
      const int x = leftwards ? width - 1 - n : n;
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x);
      const uint8_t* pixel = &area.rgba[4 * i];
      if (pixel[3] < 128) continue;
      std::array<int, 3> wanted{};
      const std::array<int, 3>& error = carry(y, x);
      for (std::size_t c = 0; c < 3; ++c) {
        const int e = error[c];
        const int rounded = e >= 0 ? (e + 2048) / 4096 : -((-e + 2048) / 4096);
        wanted[c] = std::clamp(pixel[c] + rounded, 0, 255);
      }
      int best = 0;
      int best_distance = ScreenDistance(shown[0], wanted);
      for (std::size_t k = 1; k < shown.size(); ++k) {
        const int distance = ScreenDistance(shown[k], wanted);
        if (distance < best_distance) {
          best_distance = distance;
          best = static_cast<int>(k);
        }
      }
      image.pixels[i] = best;
      if (strength == 0) continue;
      for (std::size_t c = 0; c < 3; ++c) {
        const int left_over = std::clamp(wanted[c] - shown[static_cast<std::size_t>(best)][c],
                                         -kMostPassedOn, kMostPassedOn) *
                              strength;
        // Only onto opaque pixels: see-through ones take no colour.
        const auto pass = [&](int row, int column, int weight) {
          if (column < 0 || column >= width || row >= height) return;
          const std::size_t j = static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(column);
          if (area.rgba[4 * j + 3] < 128) return;
          carry(row, column)[c] += left_over * weight;
        };
        pass(y, x + step, 7);
        pass(y + 1, x - step, 3);
        pass(y + 1, x, 5);
        pass(y + 1, x + step, 1);
      }
    }
  }
  return image;
}
