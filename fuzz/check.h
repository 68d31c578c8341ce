// Invariant checks for the fuzz targets: a broken invariant aborts, so libFuzzer keeps the input
// that broke it as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

#define HN_FUZZ_CHECK(condition)                                                             \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)
