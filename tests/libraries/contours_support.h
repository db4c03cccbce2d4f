#pragma once
// What the contour-library tests need around the library: the library loaded by name with its exports, and
// contour files made through the maker and read back field by field without the library's own reader.

#include <dlfcn.h>

#include <qel/QelContours.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace contours {

namespace fs = std::filesystem;
using Point = QelContours::Point2d;

using qel::test::kNoId;

/// A route of the maker: its points, level index and closed flag.
struct Route {
  std::vector<Point> points;
  std::uint32_t level = 0;
  bool closed = false;
};

/// The axis-parallel square of half side `r` around (cx, cy), counter-clockwise from its lower left corner.
inline std::vector<Point> Square(double cx, double cy, double r) {
  return {{cx - r, cy - r}, {cx + r, cy - r}, {cx + r, cy + r}, {cx - r, cy + r}};
}

/// The same square with a point every unit of its side, counter-clockwise from its lower left corner.
inline std::vector<Point> DenseSquare(double cx, double cy, double r) {
  const int n = static_cast<int>(2 * r);
  std::vector<Point> p;
  p.reserve(4 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) p.push_back({cx - r + i, cy - r});
  for (int i = 0; i < n; ++i) p.push_back({cx + r, cy - r + i});
  for (int i = 0; i < n; ++i) p.push_back({cx + r - i, cy + r});
  for (int i = 0; i < n; ++i) p.push_back({cx - r, cy + r - i});
  return p;
}

class Contours {
 public:
  Contours() = default;
  ~Contours() {
    if (handle_) dlclose(handle_);
  }
  Contours(const Contours&) = delete;
  Contours& operator=(const Contours&) = delete;
  bool Loaded() const { return handle_ != nullptr; }

  template <class Export>
  Export* Get(const char* name) const {
    return reinterpret_cast<Export*>(dlsym(handle_, name));
  }

  /// Makes `file` from `routes` at `levels`; false as soon as one step fails.
  bool Make(const fs::path& file, const std::vector<double>& levels, const std::vector<Route>& routes,
            const QelContours::QctrCollectionParameters* parameters = nullptr) const {
    if (!initialize(qel::test::Wide(file).c_str(), levels.data(), static_cast<std::int32_t>(levels.size()),
                    parameters, nullptr))
      return false;
    for (const Route& r : routes)
      if (!addRoute(r.points.data(), static_cast<std::int32_t>(r.points.size()), r.level, r.closed ? 1 : 0))
        return false;
    return finalize(nullptr);
  }
  std::uint32_t Open(const fs::path& file) const { return open(qel::test::Wide(file).c_str()); }

  /// Makes `file` of `count` closed routes, `route(k)` at level index k and level k + 1, and opens it: the
  /// id, or kNoId when making or opening fails.
  template <class RouteOf>
  std::uint32_t MakeLevels(const fs::path& file, std::uint32_t count, RouteOf route) const {
    std::vector<Route> routes;
    std::vector<double> levels;
    for (std::uint32_t k = 0; k < count; ++k) {
      routes.push_back({route(k), k, true});
      levels.push_back(k + 1.0);
    }
    return Make(file, levels, routes) ? Open(file) : kNoId;
  }

  /// Loaded before the exports below are looked up.
  void* handle_ = dlopen((qel::test::LibraryDir() / "libQelContours.so").c_str(), RTLD_NOW | RTLD_LOCAL);

  QelContours::MakeQctr_Initialize* initialize = Get<QelContours::MakeQctr_Initialize>("MakeQctr_Initialize");
  QelContours::MakeQctr_AddRoute* addRoute = Get<QelContours::MakeQctr_AddRoute>("MakeQctr_AddRoute");
  QelContours::MakeQctr_Finalize* finalize = Get<QelContours::MakeQctr_Finalize>("MakeQctr_Finalize");
  QelContours::OpenQctrFile* open = Get<QelContours::OpenQctrFile>("OpenQctrFile");
  QelContours::CloseQctrFile* close = Get<QelContours::CloseQctrFile>("CloseQctrFile");
  QelContours::SelectQctrFile* select = Get<QelContours::SelectQctrFile>("SelectQctrFile");
  QelContours::GetSelectedQctrId* selectedId = Get<QelContours::GetSelectedQctrId>("GetSelectedQctrId");
  QelContours::GetQctrConstants* constants = Get<QelContours::GetQctrConstants>("GetQctrConstants");
  QelContours::SetSelection* setSelection = Get<QelContours::SetSelection>("SetSelection");
  QelContours::ApplyRememberedBlocksByRegion* applyRegion =
      Get<QelContours::ApplyRememberedBlocksByRegion>("ApplyRememberedBlocksByRegion");
  QelContours::CalculateCrossedPoints* crossedPoints =
      Get<QelContours::CalculateCrossedPoints>("CalculateCrossedPoints");
  QelContours::GetContours* getContours = Get<QelContours::GetContours>("GetContours");
  QelContours::CallbackQctrData* callbackData = Get<QelContours::CallbackQctrData>("CallbackQctrData");
  QelContours::GeometryExporter_AddQctrData* exporterData =
      Get<QelContours::GeometryExporter_AddQctrData>("GeometryExporter_AddQctrData");
  QelContours::View* view = Get<QelContours::View>("View");
  QelContours::GetViewStatistics* statistics = Get<QelContours::GetViewStatistics>("GetViewStatistics");
  QelContours::SetViewParameters* setViewParameters =
      Get<QelContours::SetViewParameters>("SetViewParameters");
  QelContours::GetViewFlagsCrossedPoints* viewFlags =
      Get<QelContours::GetViewFlagsCrossedPoints>("GetViewFlagsCrossedPoints");
  QelContours::ViewerRemoveRedundantData* removeRedundant =
      Get<QelContours::ViewerRemoveRedundantData>("ViewerRemoveRedundantData");
  QelContours::CalculatePointCountInLevel* pointCount =
      Get<QelContours::CalculatePointCountInLevel>("CalculatePointCountInLevel");
};

/// A test around the contour library: skipped where the library is not built, given a folder of its own, and
/// every file that it opened closed at its end.
class ContoursSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lib.Loaded()) GTEST_SKIP() << "libQelContours.so not built";
    dir = qel::test::TestFolder();
  }
  void TearDown() override {
    if (!lib.Loaded()) return;
    for (std::uint32_t id = 0; id < 16; ++id) lib.close(static_cast<std::int32_t>(id));
  }
  Contours lib;
  fs::path dir;
};

/// The pieces that GetContours delivers, in order.
struct Piece {
  std::vector<Point> points;
  std::int32_t level = 0;
};
inline std::vector<Piece>& Delivered() {
  static std::vector<Piece> pieces;
  return pieces;
}
inline void Collect(const Point* points, std::int32_t count, std::int32_t level) {
  Delivered().push_back({std::vector<Point>(points, points + count), level});
}

/// A value of the file's bytes at `offset`.
template <class T>
T At(const std::string& bytes, std::size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

/// Writes `bytes` to `file`.
inline void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace contours
