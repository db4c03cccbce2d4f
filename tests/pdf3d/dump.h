/*
 * Runs the decoder script and qpdf through the shell and turns what they print into values a test
 * can compare. RunDump and QpdfAccepts both go through RunCommand, and the decoder's output is
 * parsed into a Json tree only when its exit status is 0. Geometry takes a second path: the
 * decoder writes it to an OBJ file that the caller names, and ReadObj reads that file afterwards.
 */
#pragma once
// Reading back what the 3D page writer made: the strict stream decoder of the sample folder (its JSON
// summary and OBJ geometry) and qpdf. Shared by the writer's tests and the exporter library's tests.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "support/support.h"

namespace qel::test {

/// A parsed JSON value; looking up a missing key or index gives a null value.
class Json {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  // A vector keeps the members in source order, so callers can walk them as printed; of two equal
  // keys, a lookup finds the first.
  std::vector<std::pair<std::string, Json>> members;

  // A value that is no object has no members and so answers with null too. Chains such as
  // json["a"][2]["b"] therefore need no checks between steps. The reference points into this value
  // and lasts no longer than it does.
  const Json& operator[](const std::string& key) const {
    for (const auto& [name, value] : members) {
      if (name == key) return value;
    }
    return Null();
  }
  const Json& operator[](std::size_t index) const { return index < items.size() ? items[index] : Null(); }
  bool Has(const std::string& key) const {
    for (const auto& member : members) {
      if (member.first == key) return true;
    }
    return false;
  }
  // Strings, numbers, booleans and null have no items and give 0.
  std::size_t Size() const { return type == Type::Object ? members.size() : items.size(); }

  // Reads the first value in `source` and ignores text after it. Empty or blank text gives a null
  // value, while a malformed number makes std::stod throw.
  static Json Parse(const std::string& source) {
    std::size_t at = 0;
    Json value = ParseValue(source, at);
    return value;
  }

 private:
  // One static null serves all failed lookups, so the reference they return stays valid after the
  // call.
  static const Json& Null() {
    static const Json null;
    return null;
  }
  static void Skip(const std::string& s, std::size_t& at) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t')) ++at;
  }
  // Chooses one to four bytes by the size of the code. U+1F600 takes the last branch: 0xF0 | 0,
  // 0x80 | 0x1F, 0x80 | 0x18 and 0x80 | 0, which is F0 9F 98 80.
  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  // Expects `at` on the opening quote and leaves it just past the closing one, with the escapes
  // resolved to UTF-8.
  static std::string ParseString(const std::string& s, std::size_t& at) {
    std::string out;
    ++at;
    while (at < s.size() && s[at] != '"') {
      if (s[at] != '\\') {
        out += s[at++];
        continue;
      }
      const char e = s[at + 1];
      at += 2;
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          unsigned code = static_cast<unsigned>(std::stoul(s.substr(at, 4), nullptr, 16));
          at += 4;
          if (code >= 0xD800 && code < 0xDC00 && s.compare(at, 2, "\\u") == 0) {
            const unsigned low = static_cast<unsigned>(std::stoul(s.substr(at + 2, 4), nullptr, 16));
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            at += 6;
          }
          AppendUtf8(out, code);
          break;
        }
        // The quote, backslash and slash stand for themselves after a backslash.
        default:
          out += e;
      }
    }
    ++at;
    return out;
  }
  // The first character after white space decides the kind of value. Whichever branch runs moves
  // `at` past what it read, which is what lets the array and object loops call this function again
  // for the next element.
  static Json ParseValue(const std::string& s, std::size_t& at) {
    Skip(s, at);
    Json value;
    if (at >= s.size()) return value;
    const char c = s[at];
    if (c == '{') {
      value.type = Type::Object;
      ++at;
      Skip(s, at);
      while (at < s.size() && s[at] != '}') {
        Skip(s, at);
        std::string key = ParseString(s, at);
        Skip(s, at);
        ++at;  // ':'
        value.members.emplace_back(std::move(key), ParseValue(s, at));
        Skip(s, at);
        // The comma is taken when present but not demanded, so a trailing one is accepted as well.
        if (s[at] == ',') ++at;
        Skip(s, at);
      }
      ++at;
    } else if (c == '[') {
      value.type = Type::Array;
      ++at;
      Skip(s, at);
      while (at < s.size() && s[at] != ']') {
        value.items.push_back(ParseValue(s, at));
        Skip(s, at);
        if (s[at] == ',') ++at;
        Skip(s, at);
      }
      ++at;
    } else if (c == '"') {
      value.type = Type::String;
      value.text = ParseString(s, at);
    } else if (s.compare(at, 4, "true") == 0 || s.compare(at, 5, "false") == 0) {
      value.type = Type::Bool;
      value.boolean = c == 't';
      at += value.boolean ? 4 : 5;
    } else if (s.compare(at, 4, "null") == 0) {
      // `value` is already of type Null, so only the position moves.
      at += 4;
    } else {
      value.type = Type::Number;
      std::size_t used = 0;
      // The copy is capped at 40 characters so that a number does not cost a copy of the whole
      // remaining text; `used` then tells how many of them belonged to the number.
      value.number = std::stod(s.substr(at, 40), &used);
      at += used;
    }
    return value;
  }
};

struct CommandResult {
  // Stays -1 when the command could not be started, and is set to -1 when it did not exit by
  // itself, as after a signal.
  int status = -1;
  std::string output;
};

/// Runs a shell command and collects its standard output; standard error goes to `errors` when given.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 65536> buffer;
  std::size_t got;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), got);
  // pclose waits for the command and gives its wait status, so it comes after the pipe has been
  // read to its end; a command still writing into a full pipe would otherwise not finish normally.
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string Quoted(const std::filesystem::path& path) {
  std::string quoted;
  quoted.reserve(path.native().size() + 2);
  quoted += '\'';
  quoted += path.native();
  quoted += '\'';
  return quoted;
}

/// The decoder's verdict on a PDF or stream: status 0 and its summary, or status 1 and the reason in
/// `output`. `objFile`, when given, receives the geometry in world space.
struct Dump {
  int status = -1;
  std::string output;
  Json json;
};

inline std::filesystem::path DumpTool() { return SharedFile("tools/u3d-dump"); }

inline Dump RunDump(const std::filesystem::path& file, const std::filesystem::path& objFile = {}) {
  std::string command = "python3 " + Quoted(DumpTool()) + " " + Quoted(file);
  if (!objFile.empty()) command += " --obj " + Quoted(objFile);
  // RunCommand collects standard output alone, so standard error is joined to it here to bring the
  // decoder's reason into `output`.
  const CommandResult run = RunCommand(command + " 2>&1");
  Dump dump{run.status, run.output, {}};
  // After a failure `output` is a message and not JSON; `json` then stays null and lookups in it
  // give null.
  if (run.status == 0) dump.json = Json::Parse(run.output);
  return dump;
}

/// qpdf's structural check of a PDF: true when it finds nothing wrong.
inline bool QpdfAccepts(const std::filesystem::path& file, std::string* report = nullptr) {
  const CommandResult run = RunCommand("qpdf --check " + Quoted(file) + " 2>&1");
  if (report) *report = run.output;
  return run.status == 0;
}

/// The geometry of an OBJ file written by the decoder, per object.
struct ObjModel {
  std::string name;
  std::vector<std::array<double, 6>> vertices;  // x, y, z and, when coloured, red, green, blue (else -1)
  std::vector<std::vector<int>> faces;          // 1-based, global, as written
  std::vector<std::vector<int>> lines;
  std::vector<int> points;
  // One list serves faces, lines and points together, so materials[i] belongs to faces[i] only in
  // an object that has no lines or points.
  std::vector<std::string> materials;  // usemtl of each element, in order
};

inline std::vector<ObjModel> ReadObj(const std::filesystem::path& file) {
  std::vector<ObjModel> models;
  const std::string text = ReadFile(file);
  std::size_t start = 0;
  // The material outlives an "o" line: elements of a new object keep the last one named until
  // another usemtl comes.
  std::string current;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its newline.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t space = line.find(' ');
    const std::string tag = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    std::vector<std::string> words;
    for (std::size_t at = 0; at < rest.size();) {
      std::size_t next = rest.find(' ', at);
      if (next == std::string::npos) next = rest.size();
      words.push_back(rest.substr(at, next - at));
      at = next + 1;
    }
    // Keeps the vertex index of a word such as "12/3/4", here 12; without a slash the whole word
    // is taken.
    const auto index = [](const std::string& word) { return std::stoi(word.substr(0, word.find('/'))); };
    if (tag == "o") {
      models.push_back({rest, {}, {}, {}, {}, {}});
    } else if (models.empty()) {
      // Anything before the first "o" line has no object to go to and is dropped, a usemtl
      // included.
      continue;
    } else if (tag == "v") {
      // The -1 defaults remain in the colour places when a line gives just x, y and z.
      std::array<double, 6> v{0, 0, 0, -1, -1, -1};
      for (std::size_t i = 0; i < words.size() && i < 6; ++i) v[i] = std::stod(words[i]);
      models.back().vertices.push_back(v);
    } else if (tag == "usemtl") {
      current = rest;
    } else if (tag == "f" || tag == "l" || tag == "p") {
      std::vector<int> element;
      for (const std::string& word : words) element.push_back(index(word));
      models.back().materials.push_back(current);
      if (tag == "f") models.back().faces.push_back(element);
      if (tag == "l") models.back().lines.push_back(element);
      // A point element keeps its first index alone, matching the single entry made for it in
      // `materials`.
      if (tag == "p") models.back().points.push_back(element[0]);
    }
  }
  return models;
}

}  // namespace qel::test

/// Skips the test when the stream decoder of the sample folder is not at hand.
#define QEL_REQUIRE_DUMP_TOOL() QEL_REQUIRE_SHARED(::qel::test::DumpTool())
