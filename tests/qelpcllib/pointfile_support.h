#pragma once
// g++ 12 reports a false overlap in the inlined string concatenations that build the fixtures.
#pragma GCC diagnostic ignored "-Wrestrict"
// Helpers of the point-file tests: small files written byte by byte, reading a whole file through the
// loader front end with a bound on the calls, and the figures of the sample files.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader.h"
#include "support/support.h"

namespace qpcd::test {

/// A file of these bytes in the test folder.
inline std::filesystem::path WriteFile(const std::string& name, const std::string& bytes) {
  const std::filesystem::path path = qel::test::TempDir() / name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

/// Little-endian bytes of a value.
template <typename T>
std::string Bytes(T value) {
  std::string s(sizeof value, '\0');
  std::memcpy(s.data(), &value, sizeof value);
  return s;
}

struct ReadResult {
  bool opened = false;
  std::vector<ColoredPoint> points;
  std::vector<std::vector<double>> fields;  ///< Every field of each point, as doubles.
  bool readError = false;
  bool ended = false;  ///< IsEof came within the bound.
};

/// Opens the file and pulls points until IsEof, at most `bound` calls, so that a reader that never ends
/// fails the test instead of hanging it.
inline ReadResult ReadAll(DataLoader& loader, const std::filesystem::path& path, std::uint64_t mask = 7,
                          std::size_t bound = 50'000'000) {
  ReadResult result;
  result.opened = loader.OpenFile(qel::test::Wide(path), mask);
  if (!result.opened) return result;
  ColoredPoint p;
  for (std::size_t calls = 0; calls < bound; ++calls) {
    if (loader.IsEof()) {
      result.ended = true;
      break;
    }
    if (!loader.LoadNextPoint(p)) continue;
    result.points.push_back(p);
    std::vector<double> values;
    for (int i = 0; i < loader.userStruct.count; ++i)
      values.push_back(loader.userStruct.headers[i].isConstant
                           ? 0.0
                           : loader.userStruct.GetValue(i, loader.userStruct.currentRecord.Data(), false));
    result.fields.push_back(std::move(values));
  }
  result.readError = loader.HasReadError();
  loader.CloseFile();
  return result;
}

inline ReadResult ReadAll(const std::filesystem::path& path, std::uint64_t mask = 7) {
  DataLoader loader;
  return ReadAll(loader, path, mask);
}

/// The figures of one sample file from the data folder's expected.json (one entry per line there).
struct SampleFigures {
  bool valid = false;
  std::uint64_t count = 0;
  double min[3] = {};
  double max[3] = {};
  std::optional<std::uint64_t> intensitySum;
};

inline std::optional<SampleFigures> ExpectedFigures(const std::string& relative) {
  const std::filesystem::path json = qel::test::SharedFile("data/expected.json");
  if (json.empty()) return std::nullopt;
  std::ifstream in(json);
  std::string line;
  const std::string key = "\"" + relative + "\":";
  while (std::getline(in, line)) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) continue;
    SampleFigures f;
    f.valid = line.find("\"valid\": true", at) != std::string::npos;
    auto number = [&](const std::string& name) -> std::string {
      const std::size_t p = line.find("\"" + name + "\": ", at);
      return p == std::string::npos ? std::string() : line.substr(p + name.size() + 4);
    };
    const std::string count = number("count");
    if (!count.empty()) f.count = std::stoull(count);
    const std::string intensity = number("intensitySum");
    if (!intensity.empty()) f.intensitySum = std::stoull(intensity);
    for (const char* name : {"min", "max"}) {
      std::string list = number(name);
      if (list.empty() || list[0] != '[') continue;
      double* out = std::strcmp(name, "min") == 0 ? f.min : f.max;
      std::size_t pos = 1;
      for (int i = 0; i < 3; ++i) {
        while (pos < list.size() && list[pos] == ' ') ++pos;
        const auto [end, ec] = std::from_chars(list.data() + pos, list.data() + list.size(), out[i]);
        pos = static_cast<std::size_t>(end - list.data()) + 1;
      }
    }
    return f;
  }
  return std::nullopt;
}

}  // namespace qpcd::test
