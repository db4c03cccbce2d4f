#pragma once
// The file of a one-page PDF document that carries a 3D annotation, written with PoDoFo: the page and its
// images, the annotation with its 3D stream, its view, its appearance and its script, and the document
// information. Streams are stored with Flate, except JPEG images. Numbers never go through the locale.
// Objects go to the file as they are made, and the 3D stream is packed and written piece by piece as it is
// made, so that it never sits in memory whole.
// PoDoFo stays behind this header: nothing here includes it, and none of its exceptions leaves.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pdf3d/spill.h"

namespace pdf3d {

/// How a page image is stored: losslessly, or as JPEG of the given quality.
enum class ImageEncoding : std::int32_t { Lossless = 0, Jpeg = 1, JpegHighQuality = 2 };

/// An image drawn on the page.
struct PageImage {
  double x = 0, y = 0, width = 0, height = 0;  // points from the page's lower left corner
  std::uint32_t pixelWidth = 0, pixelHeight = 0;
  bool alpha = false;  // each pixel has a fourth byte, its opacity, stored as a soft mask
  ImageEncoding encoding = ImageEncoding::Lossless;
  double quality = 0.95;             // 0 to 1, for JPEG
  std::vector<std::uint8_t> pixels;  // rows of pixelWidth x (3 or 4) bytes, top row first
  /// In place of `pixels`: `size` bytes of the caller's own, kept unchanged until the page is written.
  const std::uint8_t* borrowed = nullptr;
  std::size_t size = 0;

  const std::uint8_t* Data() const { return borrowed ? borrowed : pixels.data(); }
  std::size_t Size() const { return borrowed ? size : pixels.size(); }
};

/// The view that the annotation opens with.
struct PageView {
  std::string name;  // UTF-8
  /// The camera-to-world matrix: left, up and forward axes, then the position.
  std::array<double, 12> cameraToWorld{};
  double orbit = 0;                    // distance from the camera to the centre of orbit
  double fieldOfView = 0;              // degrees
  std::array<double, 3> background{};  // red, green and blue from 0 to 1
};

struct PageDocument {
  double width = 0, height = 0;  // the page, in points
  std::vector<PageImage> images;
  std::array<double, 4> annotation{};  // left, bottom, right, top, in points
  std::vector<std::uint8_t> stream;    // the 3D stream (U3D), unless writeStream makes it
  /// Hands the 3D stream to the sink, in order, in pieces; false when it cannot be made whole.
  std::function<bool(const ByteSink& sink)> writeStream;
  std::uint64_t streamSize = 0;  // the size of what writeStream makes
  PageView view;
  int defaultView = 0;
  std::string script;    // run when the annotation is instantiated; ASCII
  std::string producer;  // the document information's producer
};

/// The largest magnitude of a figure on the page. Reals without a fraction are written as integers, and PDF
/// readers take integers up to 2^31 - 1; beyond, a reader misreads the figure or refuses its object.
inline constexpr double kLargestPdfNumber = 2147483647.0;

/// Writes the file at `path` (UTF-8), created or emptied; false when it could not be written whole: then
/// `error` says why (a refusal of PoDoFo, memory, or the disk) and the file holds what was written. The page,
/// the annotation and the images must have finite figures, and these and the view's figures must lie within
/// kLargestPdfNumber: otherwise nothing is written. A view figure that is not finite is written as 0.
bool WritePageDocument(const PageDocument& document, const std::string& path, std::string& error);

}  // namespace pdf3d
