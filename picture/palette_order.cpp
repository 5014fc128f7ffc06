/*
 * Measures colours in Oklab, where straight-line distance stands for visible difference, and looks
 * for a short round trip through them. OrderForCycling builds an n x n distance table once; its
 * greedy walk and TwoOpt then work on indices into the given list. That order has to be applied to
 * the colours before SpreadOverCycle, which takes them as they come and blends six-bit levels
 * directly, not in Oklab.
 */
#include "picture/palette_order.h"

#include <algorithm>
#include <cmath>

namespace {

// Undoes the sRGB curve, since the matrices in ToOklab expect linear light. Values up to 10 (10 /
// 255 = 0.039) take the straight segment, 11 and above the power.
double LinearLight(uint8_t value) {
  const double v = value / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

Oklab ScreenOklab(const Levels& levels) {
  return ToOklab(EightBitLevel(levels[0]), EightBitLevel(levels[1]), EightBitLevel(levels[2]));
}

double Distance(const Oklab& p, const Oklab& q) {
  return std::sqrt((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) +
                   (p.b - q.b) * (p.b - q.b));
}

// Shortens a closed tour by reversing stretches of it while that makes it shorter.
void TwoOpt(const std::vector<double>& distance, std::vector<int>* tour) {
  // The tour's length doubles as the row width of `distance`, so the tour must hold every colour
  // of the table.
  const std::size_t n = tour->size();
  // Up to three points have one closed tour, whatever the order.
  if (n < 4) return;
  auto d = [&](int p, int q) {
    return distance[static_cast<std::size_t>(p) * n + static_cast<std::size_t>(q)];
  };
  std::vector<int>& t = *tour;
  constexpr int kMaxPasses = 200;  // each pass shortens; this only bounds pathological cases
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool improved = false;
    for (std::size_t i = 0; i + 2 < n; ++i) {
      for (std::size_t j = i + 2; j < n; ++j) {
        const std::size_t after_j = (j + 1) % n;
        // With i = 0 and j at the end, both edges meet at t[0] and there is nothing to exchange.
        if (after_j == i) continue;
        // Only the two edges cut and the two that replace them count: distance is symmetric, so
        // the stretch between keeps its length when reversed.
        const double gain =
            d(t[i], t[i + 1]) + d(t[j], t[after_j]) - d(t[i], t[j]) - d(t[i + 1], t[after_j]);
        // The margin keeps rounding noise from passing as a gain and swapping equal tours back and
        // forth.
        if (gain > 1e-12) {
          std::reverse(t.begin() + static_cast<std::ptrdiff_t>(i + 1),
                       t.begin() + static_cast<std::ptrdiff_t>(j + 1));
          improved = true;
        }
      }
    }
    if (!improved) break;
  }
}

}  // namespace

Oklab ToOklab(uint8_t red, uint8_t green, uint8_t blue) {
  const double r = LinearLight(red);
  const double g = LinearLight(green);
  const double b = LinearLight(blue);
  const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

double ColourDistance(const Levels& first, const Levels& second) {
  return Distance(ScreenOklab(first), ScreenOklab(second));
}

double MeanNeighbourDistance(const std::vector<Levels>& cycle) {
  if (cycle.size() < 2) return 0;
  double total = 0;
  for (std::size_t i = 0; i < cycle.size(); ++i)
    total += ColourDistance(cycle[i], cycle[(i + 1) % cycle.size()]);
  return total / static_cast<double>(cycle.size());
}

std::vector<int> OrderForCycling(const std::vector<Levels>& colours) {
  const std::size_t n = colours.size();
  std::vector<Oklab> lab(n);
  for (std::size_t i = 0; i < n; ++i) lab[i] = ScreenOklab(colours[i]);
  std::vector<double> distance(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) distance[i * n + j] = Distance(lab[i], lab[j]);
  }

  std::vector<int> tour;
  if (n == 0) return tour;
  std::vector<bool> visited(n, false);
  std::size_t current = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (lab[i].l < lab[current].l) current = i;
  }
  const int darkest = static_cast<int>(current);
  for (std::size_t step = 0; step < n; ++step) {
    tour.push_back(static_cast<int>(current));
    visited[current] = true;
    // On the last step no colour is left unvisited, so `next` stays put and the loop ends.
    std::size_t next = current;
    double best = INFINITY;
    for (std::size_t j = 0; j < n; ++j) {
      if (!visited[j] && distance[current * n + j] < best) {
        best = distance[current * n + j];
        next = j;
      }
    }
    current = next;
  }
  TwoOpt(distance, &tour);
  std::rotate(tour.begin(), std::find(tour.begin(), tour.end(), darkest), tour.end());
  return tour;
}

CyclingEntries SpreadOverCycle(const std::vector<Levels>& cycle) {
  CyclingEntries spread;
  const int n = static_cast<int>(cycle.size());
  for (int k = 0; k < n; ++k) {
    // For two colours the positions are 0 and 127, so they get entries 1 and 128. At most 255
    // colours keeps each stretch at least one entry long, so the division below is never by zero.
    const int position = k * kCyclingEntries / n;
    const int next_position = (k + 1) * kCyclingEntries / n;
    const Levels& from = cycle[static_cast<std::size_t>(k)];
    const Levels& to = cycle[static_cast<std::size_t>((k + 1) % n)];
    spread.entry_of.push_back(1 + position);
    for (int p = position; p < next_position; ++p) {
      // t starts at 0, so a colour's own entry is exact, and stays below 1, which belongs to the
      // next colour. From 10 to 20 over 128 entries, the 65th has t = 0.5 and level 15.
      const double t = static_cast<double>(p - position) / (next_position - position);
      for (int c = 0; c < 3; ++c) {
        spread.levels[static_cast<std::size_t>(p)][static_cast<std::size_t>(c)] =
            static_cast<uint8_t>(std::lround(
                from[static_cast<std::size_t>(c)] +
                t * (to[static_cast<std::size_t>(c)] - from[static_cast<std::size_t>(c)])));
      }
    }
  }
  return spread;
}
