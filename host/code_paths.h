// Code paths chosen by what the CPU can run: several functions that give exactly the same
// result, a plain one that runs anywhere and faster ones that need CPU features. The
// renderer and the colour conversion each keep a table of theirs, slowest first, indexed
// by an enum of their own, and choose the fastest that runs here once.
//
// Usage: constexpr CodePath<F> kPaths[] = {{"plain", CpuFeature::kNone, Plain}, ...};
// FastestRunnable(kPaths) gives the index to use. Header only; nothing here fails.
#ifndef ZIDURIZ_HOST_CODE_PATHS_H
#define ZIDURIZ_HOST_CODE_PATHS_H

#include <cstddef>
#include <cstdint>

enum class CpuFeature : uint8_t { kNone, kSse41, kAvx2 };

// Whether this CPU runs instructions of `feature`; outside x86 only kNone runs.
inline bool CpuHas(CpuFeature feature) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  switch (feature) {
    case CpuFeature::kNone:
      return true;
    case CpuFeature::kSse41:
      return __builtin_cpu_supports("sse4.1");
    case CpuFeature::kAvx2:
      return __builtin_cpu_supports("avx2");
  }
  return false;
#else
  return feature == CpuFeature::kNone;
#endif
}

template <typename Function>
struct CodePath {
  const char* name;
  CpuFeature needs;
  Function* function;  // nullptr where this build has no such path (another architecture, a
                       // WebAssembly build without SIMD128)
};

template <typename Function>
bool PathRuns(const CodePath<Function>& path) {
  return path.function != nullptr && CpuHas(path.needs);
}

// The index of the last (fastest) path that runs here; paths[0] must run anywhere.
template <typename Function, std::size_t N>
std::size_t FastestRunnable(const CodePath<Function> (&paths)[N]) {
  std::size_t fastest = 0;
  for (std::size_t i = 1; i < N; ++i) {
    if (PathRuns(paths[i])) fastest = i;
  }
  return fastest;
}

#endif  // ZIDURIZ_HOST_CODE_PATHS_H
