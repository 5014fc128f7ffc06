#include <cmath>

#include "rotozoom/rotozoom.h"

int16_t ColSin[256];
int16_t ColCos[256];
int16_t RowSin[256];
int16_t RowCos[256];

namespace {
// The program's own value of pi (and its half), shorter than the real one: the tables
// are defined by it.
constexpr double kPi = 3.14159265;
constexpr double kQuarterTurn = 1.570796325;

int16_t Nearest(double x) {
  return static_cast<int16_t>(std::nearbyint(x));
}
}  // namespace

void BuildRotationTables() {
  for (int i = 0; i < 256; ++i) {
    const double a = i * kPi / 128.0;
    ColSin[i] = Nearest(std::sin(a) * 256);
    ColCos[i] = Nearest(std::cos(a) * 256);
    const double b = a + kQuarterTurn;
    RowSin[i] = Nearest(std::sin(b) * 256 * 1.2);
    RowCos[i] = Nearest(std::cos(b) * 256 * 1.2);
  }
}
