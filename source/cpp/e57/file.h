#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "e57/element.h"
#include "e57/pages.h"
#include "e57/points.h"

namespace e57 {

/// An E57 file opened for reading: the header checked, the XML parsed.
class FileReader {
 public:
  /// Throws Error when the file cannot be read, its header is not that of a version 1 file with 1024-byte
  /// pages and its own size, a page checksum is wrong, or the XML is malformed.
  explicit FileReader(const std::filesystem::path& path);

  const Document& GetDocument() const { return document_; }
  const Element& Root() const { return document_.root; }

  /// A reader over the records of a CompressedVector element of this file.
  CompressedVectorReader OpenPoints(const Element& points) { return CompressedVectorReader(pages_, points); }

 private:
  PagedReader pages_;
  Document document_;
};

/// An E57 file being written: binary sections first, then the XML and the header.
class FileWriter {
 public:
  /// Creates the file and reserves its header; throws when it cannot be created.
  explicit FileWriter(const std::filesystem::path& path);

  /// Starts a compressed-vector section for these fields; finish it before starting another or finishing
  /// the file. `Finish` on the result gives the element's offset and count.
  std::unique_ptr<CompressedVectorWriter> StartPoints(std::vector<FieldCodec> fields);

  /// Appends the XML of `document`, writes the header and closes the file.
  void Finish(const Document& document);
  bool IsOpen() const { return pages_.IsOpen(); }

 private:
  PagedWriter pages_;
};

}  // namespace e57
