/*
 * Sums up a contour file from its raw bytes and words the result for the benchmark table.
 * BorderTest turns the mesh's border edges into a lookup function, which ReadRouteFigures applies
 * to both ends of every open route it meets. SizeNote then formats the totals that
 * ReadRouteFigures gathered.
 */
#include "contourfigures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "figuretable.h"
#include "qelpcllib/service/contours/qctrfile/qctrformat.h"

namespace qel::bench {

namespace {

double SegmentDistance(const TPoint2d<double>& p, const TPoint2d<double>& a, const TPoint2d<double>& b) {
  const TPoint2d<double> d = b - a;
  const double t = std::clamp(Dot(p - a, d) / Dot(d, d), 0.0, 1.0);
  const TPoint2d<double> q{a.x + d.x * t, a.y + d.y * t};
  return std::sqrt(SquaredDistance(p, q));
}

}  // namespace

BorderFunction BorderTest(std::vector<Segment> border) {
  // Border edges bucketed by 5 m cells.
  auto cellOf = [](double x, double y) { return std::pair{int(std::floor(x / 5)), int(std::floor(y / 5))}; };
  // Shared, so that copies of the returned function use one table, which lives as long as the last
  // of them.
  auto cells = std::make_shared<std::map<std::pair<int, int>, std::vector<std::size_t>>>();
  for (std::size_t i = 0; i < border.size(); ++i) {
    const auto& [a, b] = border[i];
    // An edge enters every cell of its bounding box: (3,3)-(7,4) goes into cells (0,0) and (1,0).
    const auto c0 = cellOf(std::min(a.x, b.x), std::min(a.y, b.y)),
               c1 = cellOf(std::max(a.x, b.x), std::max(a.y, b.y));
    for (int x = c0.first; x <= c1.first; ++x)
      for (int y = c0.second; y <= c1.second; ++y) (*cells)[{x, y}].push_back(i);
  }
  auto edges = std::make_shared<std::vector<Segment>>(std::move(border));
  return [cells, edges, cellOf](const TPoint2d<double>& p) {
    const auto c = cellOf(p.x, p.y);
    // The neighbouring cells are searched too, since a point on a cell line can lie within the
    // tolerance of an edge filed only on the other side.
    for (int x = c.first - 1; x <= c.first + 1; ++x)
      for (int y = c.second - 1; y <= c.second + 1; ++y) {
        auto it = cells->find({x, y});
        if (it == cells->end()) continue;
        for (std::size_t i : it->second)
          if (SegmentDistance(p, (*edges)[i].first, (*edges)[i].second) < 1e-6) return true;
      }
    return false;
  };
}

RouteFigures ReadRouteFigures(const std::filesystem::path& path, const BorderFunction& onBorder) {
  RouteFigures figures;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Subtracts instead of adding at and size, whose sum could overflow with values read from a
  // file.
  auto fits = [&](std::uint64_t at, std::uint64_t size) {
    return at <= bytes.size() && size <= bytes.size() - at;
  };
  qpcd::QctrMainHeader header;
  std::uint64_t sections[10];
  if (!fits(0, sizeof header) || !fits(368, sizeof sections)) return figures;
  std::memcpy(&header, bytes.data(), sizeof header);
  std::memcpy(sections, bytes.data() + 368, sizeof sections);
  figures.fileBytes = bytes.size();
  for (std::uint64_t r = 0; r < header.wholeRouteCount; ++r) {
    qpcd::QctrWholeRouteHeader h;
    if (!fits(sections[5] + r * sizeof h, sizeof h)) break;
    std::memcpy(&h, bytes.data() + sections[5] + r * sizeof h, sizeof h);
    std::vector<TPoint2d<double>> p(h.pointCount);
    if (!fits(h.position, p.size() * sizeof(TPoint2d<double>))) break;
    std::memcpy(static_cast<void*>(p.data()), bytes.data() + h.position, p.size() * sizeof p[0]);
    figures.points += p.size();
    for (std::size_t i = 1; i < p.size(); ++i)
      figures.length += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
    // The closing segment is not among the stored points' own segments, so it is added here.
    if (h.closed && p.size() > 1)
      figures.length += std::hypot(p.front().x - p.back().x, p.front().y - p.back().y);
    if (h.closed || p.empty()) continue;
    ++figures.open;
    // Each end off the border adds one, so a route adds 0, 1 or 2.
    if (onBorder) figures.strayEnds += !onBorder(p.front()) + !onBorder(p.back());
  }
  return figures;
}

std::string SizeNote(const RouteFigures& figures) {
  // Two doubles of 8 bytes per point.
  const double routes = 16.0 * static_cast<double>(figures.points);
  const double file = static_cast<double>(figures.fileBytes);
  return "a file of " + Digits(file / 1e6, 3) + " MB, " + Digits(file / routes, 3) + " x the " +
         Digits(routes / 1e6, 3) + " MB of its routes' points";
}

}  // namespace qel::bench
