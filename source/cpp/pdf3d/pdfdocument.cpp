/*
 * Builds a PDF file in memory from numbered objects. Reserve hands out a number, so that other
 * objects can refer to it through Ref before its body exists; Set or SetStream then stores the
 * complete body, and Write joins the bodies in number order and adds the cross-reference table.
 * PdfNumber and PdfText format values for use inside those bodies.
 */
#include "pdf3d/pdfdocument.h"

#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace pdf3d {

std::string PdfNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "0";
  // The largest double has 309 digits before the point; with sign, point and the default 6
  // decimals that makes 317 characters.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, result.ptr);
  // Zeros are dropped only after a point, or 100 with no decimals would shrink to 1. So 2.500000
  // becomes 2.5 and 3.000000 becomes 3, while -0.0000001 rounds to -0.000000 and ends as 0.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

std::string PdfText(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80 && c != '\0';
  if (ascii) {
    std::string out = "(";
    for (char c : utf8) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out + ")";
  }
  std::string out = "<FEFF";
  const auto unit = [&](unsigned value) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", value & 0xFFFF);
    out += hex;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const int length = byte < 0x80         ? 1
                       : (byte >> 5) == 6  ? 2
                       : (byte >> 4) == 14 ? 3
                       : (byte >> 3) == 30 ? 4
                                           : 0;
    unsigned code = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    bool valid = length > 0 && i + length <= utf8.size();
    for (int k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(utf8[i + k]) >> 6) == 2;
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    // A bad sequence costs one byte, and decoding resumes at the next: E2 28 A1 gives FFFD, 0028,
    // FFFD.
    if (!valid) code = 0xFFFD;
    if (code >= 0x10000) {
      // Characters beyond 16 bits need a surrogate pair: U+1F600 leaves F600 after the
      // subtraction, giving D83D and DE00.
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
    i += valid ? length : 1;
  }
  return out + ">";
}

std::string Ref(int object) { return std::to_string(object) + " 0 R"; }

// Both vectors grow together, so their new size is the object's number and its index is one less.
// Set and SetStream use that index unchecked and take only numbers returned from here.
int PdfDocument::Reserve() {
  bodies_.emplace_back();
  set_.push_back(false);
  return static_cast<int>(bodies_.size());
}

void PdfDocument::Set(int object, std::string value) {
  const std::string text = std::to_string(object) + " 0 obj\n" + value + "\nendobj\n";
  bodies_[object - 1].assign(text.begin(), text.end());
  set_[object - 1] = true;
}

void PdfDocument::SetStream(int object, std::string dictionary, const std::vector<std::uint8_t>& data,
                            bool compress) {
  std::vector<std::uint8_t> stored;
  if (compress) {
    // compressBound gives the worst case, so the output always has room; compress2 then lowers
    // size to the bytes used.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    stored.resize(size);
    // Large streams are mostly arithmetic-coded or float data that compresses little; speed wins there.
    const int level = data.size() > (std::size_t{1} << 20) ? Z_BEST_SPEED : Z_DEFAULT_COMPRESSION;
    if (compress2(stored.data(), &size, data.data(), static_cast<uLong>(data.size()), level) == Z_OK) {
      stored.resize(size);
      dictionary += " /Filter /FlateDecode";
    } else {
      // The data goes in unpacked and no /Filter is added, so the dictionary still describes the
      // stored bytes.
      stored = data;
    }
  } else {
    stored = data;
  }
  const std::string head = std::to_string(object) + " 0 obj\n<< " + dictionary + " /Length " +
                           std::to_string(stored.size()) + " >>\nstream\n";
  const std::string tail = "\nendstream\nendobj\n";
  std::vector<std::uint8_t>& body = bodies_[object - 1];
  body.assign(head.begin(), head.end());
  body.insert(body.end(), stored.begin(), stored.end());
  body.insert(body.end(), tail.begin(), tail.end());
  set_[object - 1] = true;
}

std::vector<std::uint8_t> PdfDocument::Write(int root, int info) const {
  for (bool done : set_) {
    if (!done) return {};
  }
  std::vector<std::uint8_t> out;
  const auto text = [&](const std::string& s) { out.insert(out.end(), s.begin(), s.end()); };
  // The four bytes above 127 in the comment line mark the file as binary for programs that move
  // it.
  text("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  std::vector<std::size_t> offsets;
  for (const auto& body : bodies_) {
    offsets.push_back(out.size());
    out.insert(out.end(), body.begin(), body.end());
  }
  const std::size_t xref = out.size();
  text("xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f \n");
  for (std::size_t offset : offsets) {
    char entry[32];
    // Each entry must be exactly 20 bytes, because readers find entries by multiplication. The
    // header takes 15 bytes, so the first object's entry starts with 0000000015.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    text(entry);
  }
  // /Size counts the free entry 0 as well, hence the one added to the number of objects.
  text("trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " /Root " + Ref(root) +
       (info > 0 ? " /Info " + Ref(info) : std::string()) + " >>\nstartxref\n" + std::to_string(xref) +
       "\n%%EOF\n");
  return out;
}

}  // namespace pdf3d
