#pragma once
// Tri-polygon files for tests, on the stored layout of the tests' support, and a host progress callback that
// records its calls and can cancel.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qellibrary/log/log.h"
#include "support/qtpl_bytes.h"
#include "support/support.h"

namespace qtrp::test {

using qel::test::FilePoint;
using qel::test::FileTriangle;
using qel::test::QtplBytes;

/// An n x n grid of one-metre cells from (x0, y0): point (i, j) at (x0 + i, y0 + j, z(i, j)) with the colour
/// (1, 2, 3), and two triangles per cell, (a, b, d) and (a, d, c) with a the cell's lower left point.
template <class Height>
void Grid(int n, double x0, double y0, Height z, std::vector<FilePoint>& points,
          std::vector<FileTriangle>& triangles) {
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) points.push_back({x0 + i, y0 + j, z(i, j), 1, 2, 3, 0});
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      triangles.push_back({a, b, d, 1, 0, 0, 0, 0});
      triangles.push_back({a, d, c, 1, 0, 0, 0, 0});
    }
}

inline std::filesystem::path WriteBytes(const std::string& name, const std::string& bytes) {
  const auto path = qel::test::TempDir() / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

inline std::string ErrorLog() { return qel::test::ReadFile(qel::LogFilePaths()[0]); }

/// One call of the host's progress callback.
struct ProgressCall {
  std::uint32_t current;
  std::uint32_t total;
};

/// Records every call; answers cancel (0) at call number `cancelAt` (0-based), never when it is negative.
struct ProgressRecorder {
  static inline std::vector<ProgressCall> calls;
  static inline std::int64_t cancelAt = -1;

  static void Reset(std::int64_t cancelAtCall = -1) {
    calls.clear();
    cancelAt = cancelAtCall;
  }
  static std::uint32_t Callback(std::uint64_t, std::int64_t, std::uint32_t current, std::uint32_t total,
                                double, double, double) {
    calls.push_back({current, total});
    return std::int64_t(calls.size()) - 1 == cancelAt ? 0 : 1;
  }
};

}  // namespace qtrp::test
