// Prints the four rotation tables as the build at hand makes them, one angle a line
// ("angle ColSin ColCos RowSin RowCos"), so that the web build's can be compared with the
// native build's: the web build's C library computes its own sines and cosines. Cannot fail.
#include <cstdio>

#include "rotozoom/rotozoom.h"

int main() {
  BuildRotationTables();
  for (int i = 0; i < 256; ++i) {
    std::printf("%d %d %d %d %d\n", i, ColSin[i], ColCos[i], RowSin[i], RowCos[i]);
  }
}
