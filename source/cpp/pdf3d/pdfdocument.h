#pragma once
// The few PDF objects of a one-page document, written directly: numbered objects, streams compressed with
// Flate, the cross-reference table and the trailer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pdf3d {

/// A PDF number: plain decimal, no exponent, no locale, at most `decimals` digits after the point, trailing
/// zeros dropped. Not-finite values are written as 0.
std::string PdfNumber(double value, int decimals = 6);
/// A PDF text string of UTF-8 text: literal for ASCII, UTF-16BE with a byte-order mark otherwise.
std::string PdfText(std::string_view utf8);

class PdfDocument {
 public:
  /// Reserves the next object number (1, 2, ...).
  int Reserve();
  /// The object's value, such as a dictionary "<< ... >>".
  void Set(int object, std::string value);
  /// A stream object; `dictionary` holds the entries without /Length and /Filter. With `compress` the data
  /// is stored with Flate.
  void SetStream(int object, std::string dictionary, const std::vector<std::uint8_t>& data, bool compress);
  /// The whole file, with `root` as the catalogue. Empty when an object was reserved but never set.
  std::vector<std::uint8_t> Write(int root, int info) const;

 private:
  std::vector<std::vector<std::uint8_t>> bodies_;  // index = object number - 1
  std::vector<bool> set_;
};

/// "n 0 R"
std::string Ref(int object);

}  // namespace pdf3d
