/*
 * Opens and creates E57 files by joining the page layer, the XML document and the point sections.
 * Reading checks the 48-byte header before parsing the XML that it locates. Writing runs the other
 * way: zeros hold the header's place, sections and then the XML are appended, and the real header
 * goes in last, when the XML's offset and length are known.
 */
#include "e57/file.h"
#include <cstddef>

#include <cstring>
#include <string>

namespace e57 {
namespace {

constexpr char kSignature[8] = {'A', 'S', 'T', 'M', '-', 'E', '5', '7'};
constexpr std::size_t kHeaderSize = 48;

struct Header {
  char signature[8];
  std::uint32_t major;
  std::uint32_t minor;
  std::uint64_t fileSize;
  std::uint64_t xmlOffset;  // physical
  std::uint64_t xmlLength;  // logical
  std::uint64_t pageSize;
};
// The header is copied to and from the file as raw bytes, so padding between members would shift
// the fields.
static_assert(sizeof(Header) == kHeaderSize && offsetof(Header, fileSize) == 16 &&
              offsetof(Header, pageSize) == 40);

}  // namespace

FileReader::FileReader(const std::filesystem::path& path) : pages_(path) {
  Header header{};
  pages_.Read(0, std::as_writable_bytes(std::span(&header, 1)));
  if (std::memcmp(header.signature, kSignature, 8) != 0) throw Error("not an E57 file");
  if (header.major != 1) throw Error("E57 version " + std::to_string(header.major) + " is not read");
  if (header.pageSize != kPageSize)
    throw Error("page size " + std::to_string(header.pageSize) + " is not read");
  if (header.fileSize != pages_.PhysicalSize()) throw Error("the header's file size is not the size on disk");
  const std::uint64_t xmlStart = ToLogical(header.xmlOffset);
  // Checking the start first keeps the subtraction from wrapping below zero.
  if (xmlStart < kHeaderSize || xmlStart > pages_.LogicalSize() ||
      header.xmlLength > pages_.LogicalSize() - xmlStart)
    throw Error("the XML lies outside the file");
  std::string xml(static_cast<std::size_t>(header.xmlLength), '\0');
  pages_.Read(xmlStart, std::as_writable_bytes(std::span(xml)));
  // Some writers leave zeros after the text; they are not part of it.
  while (!xml.empty() && xml.back() == '\0') xml.pop_back();
  document_ = ParseDocument(xml);
}

FileWriter::FileWriter(const std::filesystem::path& path) : pages_(path) { pages_.AppendZeros(kHeaderSize); }

std::unique_ptr<CompressedVectorWriter> FileWriter::StartPoints(std::vector<FieldCodec> fields) {
  // The section writer keeps a reference to `pages_`, so this FileWriter must outlive it.
  return std::make_unique<CompressedVectorWriter>(pages_, std::move(fields));
}

void FileWriter::Finish(const Document& document) {
  const std::string xml = WriteDocument(document);
  const std::uint64_t xmlStart = pages_.LogicalSize();
  pages_.Append(std::as_bytes(std::span(xml)));
  const std::uint64_t logical = pages_.LogicalSize();
  Header header{};
  std::memcpy(header.signature, kSignature, 8);
  header.major = 1;
  header.minor = 0;
  // Counts whole pages, including the zero fill that `pages_.Finish` adds later: 1500 logical
  // bytes take 2 pages, so 2048.
  header.fileSize = (logical + kPagePayload - 1) / kPagePayload * kPageSize;
  header.xmlOffset = ToPhysical(xmlStart);
  header.xmlLength = xml.size();
  header.pageSize = kPageSize;
  pages_.Overwrite(0, std::as_bytes(std::span(&header, 1)));
  pages_.Finish();
}

}  // namespace e57
