/*
 * Splits and joins paths as plain text, and builds on that the data folder, listings, scratch
 * files and the swap file clean-up. The text helpers never touch the disk; what does goes through
 * the platform layer or a standard stream. GetDirectory answers empty both for a bare name and for
 * a file in the root, so callers that must tell these apart look at the path itself. ScratchFile
 * reports failures through errno, which has to survive from the failed creation to the caller.
 */
#include "qellibrary/files/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <utility>

#include <fmt/format.h>

#include "platform/platform.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"

namespace qel {
namespace {

// A path that ends in a separator has an empty last element.
std::wstring_view LastElement(std::wstring_view path) {
  const auto slash = path.rfind(kPathSeparator);
  return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

wchar_t Folded(wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); }

// After a mismatch the latest '*' takes one more character and the rest of the mask is tried
// again. With "*.tmp" and "a.tmp.tmp", the first ".tmp" uses up the mask while text remains, so
// the star grows until it covers "a.tmp" and the second ".tmp" matches.
bool MatchesMask(std::wstring_view name, std::wstring_view mask) {
  // Iterative wildcard match with one backtrack point: linear in practice, no recursion on long names.
  std::size_t n = 0, m = 0, starMask = std::wstring_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == L'?' || Folded(mask[m]) == Folded(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == L'*') {
      starMask = m++;
      starName = n;
    } else if (starMask != std::wstring_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == L'*') ++m;
  return m == mask.size();
}

// Names that differ only in case are equal here, so their order after the sort is unspecified.
bool LessIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](wchar_t x, wchar_t y) { return Folded(x) < Folded(y); });
}

void ListInto(std::wstring_view folder, std::wstring_view mask, bool recursive,
              std::vector<std::wstring>& out) {
  std::vector<platform::DirectoryEntry> entries = platform::ListDirectory(folder);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return LessIgnoringCase(a.name, b.name); });
  const std::wstring prefix = std::wstring(folder) + kPathSeparator;
  for (const auto& entry : entries) {
    // Folders are listed too when their names match.
    if (MatchesMask(entry.name, mask)) out.push_back(prefix + entry.name);
  }
  if (!recursive) return;
  for (const auto& entry : entries) {
    // The mask does not limit which folders are entered. Passing over links keeps a link to a
    // parent folder from causing endless recursion.
    if (entry.isFolder && !entry.isLink) ListInto(prefix + entry.name, mask, true, out);
  }
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Digits outside quotes build the number of the name that follows, and both are stored at the
// closing quote: 1"a.las"2"b.las" gives two names and the numbers 1 and 2. A name whose quote is
// never closed is dropped.
void ParseNumberedNames(std::wstring_view text, std::vector<std::wstring>& names,
                        std::vector<std::int32_t>& numbers) {
  bool inside = false;
  std::wstring name;
  std::wstring digits;
  for (wchar_t c : text) {
    if (c == L'"') {
      if (inside) {
        names.push_back(name);
        name.clear();
        if (!digits.empty()) {
          numbers.push_back(static_cast<std::int32_t>(std::wcstol(digits.c_str(), nullptr, 10)));
          digits.clear();
        }
      }
      inside = !inside;
    } else if (inside) {
      name += c;
    } else if (IsDigit(c)) {
      digits += c;
    }
  }
  // One neighbouring pair that differs is enough: 1, 1, 2 is kept, while 3, 3 is cleared as it
  // tells the files nothing apart.
  const bool distinguishes =
      numbers.size() >= 2 &&
      std::adjacent_find(numbers.begin(), numbers.end(), std::not_equal_to<>()) != numbers.end();
  if (!distinguishes) numbers.clear();
}

void ParseQuotedNames(std::wstring_view text, std::vector<std::wstring>& names) {
  bool inside = true;
  std::wstring name;
  // The caller has checked that the text starts with a quote, so that one is skipped and the scan
  // begins inside a name. Text between a closing and the next opening quote is ignored.
  for (wchar_t c : text.substr(1)) {
    if (c == L'"') {
      if (inside) names.push_back(name);
      name.clear();
      inside = !inside;
    } else if (inside) {
      name += c;
    }
  }
}

}  // namespace

// An empty subPath gives a result that ends in '/', which DeleteSwapFilesOfEndedProcesses relies
// on when it appends its folder name.
std::wstring GetDataFolderPath(std::wstring_view subPath, bool create) {
  const std::wstring appData = platform::ApplicationDataFolder();
  if (appData.empty()) return {};
  const std::wstring base = appData + L"/Veltrane/" + GetFileTitle(platform::ExecutablePath());
  return MakePath(base, subPath, create);
}

std::wstring MakePath(std::wstring_view base, std::wstring_view subPath, bool create) {
  std::wstring joined = std::wstring(base) + kPathSeparator + std::wstring(subPath);
  if (create) {
    std::vector<std::wstring> elements;
    Split(joined, kPathSeparator, elements);
    std::wstring accumulated = elements.front();
    // Each round creates the level gathered so far and then appends the next, so the last element
    // is never created: "/data/x/y" creates "/data" and "/data/x".
    for (std::size_t i = 1; i < elements.size(); ++i) {
      // An absolute path begins with an empty element: the root, which exists.
      if (!accumulated.empty()) platform::CreateFolder(accumulated);
      accumulated += kPathSeparator + elements[i];
    }
  }
  return joined;
}

// The joined text is path + "/", and Split leaves that final separator on the last piece: "a/b"
// becomes "a" and "b/", so only "a" is created. If path itself ends in '/', its last folder is
// created too.
void MakeDirectories(std::wstring_view path) { MakePath(path, L"", true); }

void Split(std::wstring_view text, wchar_t separator, std::vector<std::wstring>& out) {
  std::wstring token;
  // The last character is never a split point: "a/b/" keeps "b/" whole, so MakePath never creates a file's
  // name.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i + 1 < text.size() && text[i] == separator) {
      out.push_back(token);
      token.clear();
    } else {
      token += text[i];
    }
  }
  out.push_back(token);
}

std::wstring GetDirectory(std::wstring_view path) {
  const auto slash = path.rfind(kPathSeparator);
  return slash == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, slash));
}

std::wstring GetFirstPathElement(std::wstring_view path) {
  const auto slash = path.find(kPathSeparator);
  return std::wstring(slash == std::wstring_view::npos ? path : path.substr(0, slash + 1));
}

// The dot is sought in the last element only, so "v1.2/points" has no extension. Just the last dot
// counts: "a.tar.gz" gives "gz" here and the title "a.tar" from GetFileTitle.
std::wstring GetExtension(std::wstring_view path) {
  const std::wstring_view name = LastElement(path);
  const auto dot = name.rfind(L'.');
  return dot == std::wstring_view::npos ? std::wstring() : std::wstring(name.substr(dot + 1));
}

std::wstring GetFileTitle(std::wstring_view path) {
  const std::wstring_view name = LastElement(path);
  return std::wstring(name.substr(0, name.rfind(L'.')));
}

std::wstring PathBeside(std::wstring_view otherFile, std::wstring_view name) {
  // Testing for a separator rather than for an empty GetDirectory keeps root files apart: beside
  // "/a" the name "b" becomes "/b", beside "a" it stays "b".
  if (otherFile.find(kPathSeparator) == std::wstring_view::npos) return std::wstring(name);
  return GetDirectory(otherFile) + kPathSeparator + std::wstring(name);
}

// The source is left with -1, so that just one object owns the open file and removes it.
ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : path_(std::move(other.path_)), made_(std::exchange(other.made_, -1)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  // Without this test a self-move would delete the object's own file.
  if (this != &other) {
    Remove();
    path_ = std::move(other.path_);
    made_ = std::exchange(other.made_, -1);
  }
  return *this;
}

bool ScratchFile::Take(std::wstring_view path) {
  Remove();
  // The path is stored before the attempt, so Path() names the refused place after a failure.
  path_ = std::wstring(path);
  made_ = platform::CreateNewFileKept(path_);
  return made_ >= 0;
}

bool ScratchFile::TakeBeside(std::wstring_view otherFile, std::wstring_view name, std::wstring_view numbered,
                             std::wstring_view extension, std::wstring_view never) {
  // Bounded, as a folder full of taken names is no place for one more.
  constexpr int kTries = 100000;
  std::wstring path = PathBeside(otherFile, name);
  // The plain name is tried first, then the numbered ones: out_pool.tmp, out_pool_1.tmp and so on
  // up to out_pool_99999.tmp.
  for (int k = 1; k <= kTries; ++k) {
    if (path != never) {
      if (Take(path)) return true;
      // Only a taken name is worth another try; other errors end the search. errno must come
      // straight from Take, so no call may be put between the two.
      if (errno != EEXIST) return false;
    }
    path = PathBeside(otherFile, std::wstring(numbered) + std::to_wstring(k) + std::wstring(extension));
  }
  path_.clear();
  errno = EEXIST;
  return false;
}

bool ScratchFile::Held() const { return platform::StillNamedBy(made_, path_); }

void ScratchFile::Remove() {
  // The file is deleted before its descriptor is closed: while it is open its identity cannot pass
  // to another file, so the check in Held stays meaningful. path_ is kept.
  if (Held()) platform::DeleteFile(path_);
  platform::CloseKeptFile(made_);
  made_ = -1;
}

void LogNotWritten(std::wstring_view path, std::uint64_t bytes, std::source_location where) {
  const int error = errno;  // of the write that failed, before any call below sets it
  const std::optional<std::uint64_t> free = FreeDiskSpaceFor(path);
  const std::string room = free ? fmt::format("{} bytes are free", *free) : "the free room is unknown";
  LogError(fmt::format("{} bytes could not be written to \"{}\": {}; {}", bytes, ToNarrow(path),
                       error != 0 ? std::strerror(error) : "the system gave no reason", room),
           where);
}

std::optional<std::uint64_t> FreeDiskSpaceFor(std::wstring_view path) {
  const std::wstring folder = GetDirectory(path);
  // "/a" has an empty folder text although it lies in the root, so "/" is asked instead; for a
  // bare name the empty folder is passed on.
  return platform::FreeDiskSpace(folder.empty() && !path.empty() && path.front() == kPathSeparator ? L"/"
                                                                                                   : folder);
}

std::vector<std::wstring> ListFiles(std::wstring_view folder, std::wstring_view mask, bool recursive) {
  std::vector<std::wstring> out;
  ListInto(folder, mask, recursive, out);
  return out;
}

void ParseQuotedList(std::wstring_view text, std::vector<std::wstring>& names,
                     std::vector<std::int32_t>& numbers) {
  names.clear();
  if (text.empty()) return;
  numbers.clear();
  // A bare path, such as 2024/a.las, is one name even when it starts with a digit.
  const bool quoted = text.find(L'"') != std::wstring_view::npos;
  // A leading digit alone does not make a numbered list; there must be a quote as well.
  if (quoted && IsDigit(text.front())) {
    ParseNumberedNames(text, names, numbers);
  } else if (quoted && text.front() == L'"') {
    ParseQuotedNames(text, names);
  } else {
    names.emplace_back(text);
  }
}

std::fstream OpenFile(std::wstring_view path, std::ios::openmode mode) {
  return std::fstream(platform::NativePath(path), mode);
}

void SetFileSize(std::wstring_view path, std::uint64_t size, std::fstream* stream) {
  // Closing writes out what the stream still buffers, so that no late write lands after the
  // resize.
  if (stream && stream->is_open()) stream->close();
  const bool resized = platform::ResizeFile(path, size);
  if (!stream) return;
  stream->clear();
  // Opening for both reading and writing keeps the contents and does not create a missing file.
  stream->open(platform::NativePath(path), std::ios::in | std::ios::out | std::ios::binary);
  if (!resized) stream->setstate(std::ios::failbit);
}

void DeleteStaleSwapFiles() {
  static bool done = false;
  if (done) return;
  // Set before the work, so an exception during the clean-up does not lead to a second attempt.
  done = true;
  DeleteSwapFilesOfEndedProcesses();
}

void DeleteSwapFilesOfEndedProcesses() {
  const std::wstring dataFolder = GetDataFolderPath(L"", false);
  if (dataFolder.empty()) return;
  const std::wstring swapFolder = dataFolder + L"Array Buffer";
  for (const std::wstring& file : ListFiles(swapFolder, L"*.tmp", true)) {
    const std::wstring title = GetFileTitle(file);
    const auto dash = title.find(L'-');
    // Only a title with digits up to its first '-' names an owner: "1234-7" belongs to process
    // 1234 and is spared while that runs. The test dash > 0 is needed because all_of holds for an
    // empty range. Files with other titles are deleted without asking for a process.
    if (dash != std::wstring::npos && dash > 0 &&
        std::all_of(title.begin(), title.begin() + static_cast<std::ptrdiff_t>(dash), IsDigit)) {
      const auto owner = std::wcstoul(title.substr(0, dash).c_str(), nullptr, 10);
      if (platform::IsProcessRunning(static_cast<std::uint32_t>(owner))) continue;
    }
    platform::DeleteFile(file);
  }
}

}  // namespace qel
