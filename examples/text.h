#pragma once
// The libraries take texts and paths as wide strings; on Linux a path's bytes are UTF-8. And the units that
// the host names in what it prints.

#include <filesystem>
#include <string>
#include <vector>

namespace demo {

/// The path as a wide string, one wchar_t per code point; an invalid byte stands for itself.
std::wstring Wide(const std::filesystem::path& path);
/// A wide text from the libraries as UTF-8, for printing.
std::string Narrow(const std::wstring& text);

/// How the host names the unit of the mesh's coordinates after the figures it prints.
struct Units {
  const char* height;  ///< After heights and levels: "m", or "height units".
  const char* length;  ///< After lengths in the plane or along the ground: "m", or "units".
  const char* area;    ///< "m²", or "units²".
  bool metres;

  static Units Metres();
  /// A unit that the host cannot name.
  static Units Unnamed();
  /// A long length: in kilometres with two decimals ("4364.88 km"), or in whole units ("4364880 units").
  std::string Distance(double length) const;
};

/// The unit of the points that a mesh is made from, as far as the files say it: metres when every one is
/// E57, whose coordinates are metres by its format. A LAS file names its unit only in projection records,
/// which the libraries do not hand on, and a text file names none; with any of them the unit has no name.
Units UnitsOf(const std::vector<std::filesystem::path>& points);

}  // namespace demo
