#include "qellibrary/files/replacingfile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"

namespace qel {

std::string WhyNotCreatable(std::wstring_view path) {
  if (platform::IsDirectory(path)) return "a folder is there";
  if (platform::FileExists(path))
    return platform::IsWritableFile(path) ? "" : "it is a file that may not be written";
  if (platform::NameTaken(path)) {
    // A symbolic link that names no file: the file is made where the link leads, or nowhere.
    const std::wstring named = platform::FollowLinks(path);
    if (named.empty()) return "it is a symbolic link whose links lead round in a loop";
    const std::string why = WhyNotCreatable(named);
    return why.empty() ? why : fmt::format("it is a symbolic link to \"{}\", and {}", ToNarrow(named), why);
  }
  std::wstring folder = GetDirectory(path);
  if (folder.empty()) folder = path.empty() || path.front() != kPathSeparator ? L"." : L"/";
  if (!platform::IsDirectory(folder))
    return fmt::format("its folder \"{}\" does not exist", ToNarrow(folder));
  if (!platform::IsWritableFolder(folder))
    return fmt::format("its folder \"{}\" may not be written", ToNarrow(folder));
  return {};
}

void LogNotCreated(std::wstring_view path, std::string_view detail, std::source_location where) {
  const int error = errno;  // of the open that failed, before any call below sets it
  std::string why = WhyNotCreatable(path);
  if (why.empty())
    why = !detail.empty() ? std::string(detail)
          : error != 0    ? std::strerror(error)
                          : "the system gave no reason";
  LogError(fmt::format("\"{}\" cannot be created: {}", ToNarrow(path), why), where);
}

std::wstring ReplacedFile(std::wstring_view target) {
  if (!platform::NameTaken(target)) return std::wstring(target);
  const std::wstring named = platform::FollowLinks(target);
  return named.empty() ? std::wstring(target) : platform::NormalPath(named);
}

namespace {

/// The name beside `target` of its title, `suffix` and `extension`; from the second on numbered.
std::wstring NameBeside(std::wstring_view target, std::wstring_view suffix, std::wstring_view extension,
                        int number) {
  std::wstring name = GetFileTitle(target) + std::wstring(suffix);
  if (number > 0) name += L"_" + std::to_wstring(number);
  return PathBeside(target, name + std::wstring(extension));
}

/// The system's words for the failure that set `error`.
std::string SystemReason(int error) {
  return error != 0 ? std::strerror(error) : "the system gave no reason";
}

/// One made file on its way into its target's place, and how to take it back.
struct Placement {
  enum class How : std::uint8_t {
    Renamed,    ///< Renamed over the target; nothing was there, or what was there cannot come back.
    Exchanged,  ///< Swapped with the old file, which lies at the made file's name until all are in place.
    KeptAside,  ///< The old file moved aside to a name taken for it, then the made file renamed in its place.
  };
  std::wstring made;
  std::wstring target;
  std::optional<platform::FileIdentity> madeFile;  ///< The file that the maker wrote.
  std::optional<platform::FileIdentity> oldFile;   ///< The file that it replaces, if one was there.
  How how = How::Renamed;
  std::wstring aside;

  /// Puts the made file in place; `last` needs no way back, as nothing follows it that could fail.
  bool Place(bool last) {
    oldFile = platform::IdentifyFile(target);
    if (!oldFile || last) return platform::RenameFile(made, target);
    if (platform::ExchangeFiles(made, target)) {
      how = How::Exchanged;
      return true;
    }
    // Refused (the old file is another user's in a shared folder, say): so would a rename be.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // A file system without the swap: the old file is moved aside, to a name taken for it, until all are in
    // place.
    const std::wstring extension = GetExtension(target).empty() ? L"" : L"." + GetExtension(target);
    for (int number = 0;; ++number) {
      aside = NameBeside(target, L"_old", extension, number);
      if (platform::CreateNewFile(aside)) break;
      if (!platform::NameTaken(aside)) return false;
    }
    const std::optional<platform::FileIdentity> reserved = platform::IdentifyFile(aside);
    if (!platform::RenameFile(target, aside)) {
      const int error = errno;
      RemoveIfStill(aside, reserved);
      errno = error;
      return false;
    }
    how = How::KeptAside;
    if (platform::RenameFile(made, target)) return true;
    const int error = errno;
    platform::RenameFile(aside, target);
    how = How::Renamed;
    errno = error;
    return false;
  }
  /// Gives the target its old file back; false where that cannot be.
  bool TakeBack() const {
    switch (how) {
      case How::Exchanged:
        return platform::ExchangeFiles(made, target);
      case How::KeptAside:
        return platform::IdentifyFile(target) == madeFile && platform::RenameFile(target, made) &&
               platform::RenameFile(aside, target);
      case How::Renamed:
        return !oldFile && platform::IdentifyFile(target) == madeFile && platform::RenameFile(target, made);
    }
    return false;
  }
  /// Removes the old file's other name once every made file is in place.
  void Finish() const {
    if (how == How::Exchanged) RemoveIfStill(made, oldFile);
    if (how == How::KeptAside) RemoveIfStill(aside, oldFile);
  }
  static void RemoveIfStill(const std::wstring& path, const std::optional<platform::FileIdentity>& file) {
    if (file && platform::IdentifyFile(path) == file) platform::DeleteFile(path);
  }
};

}  // namespace

Placing PutInPlaceTogether(std::span<const MadeFile> files, std::source_location where) {
  std::vector<Placement> steps;
  for (const MadeFile& file : files) {
    Placement& step = steps.emplace_back();
    step.made = file.made;
    step.target = ReplacedFile(file.target);
    step.madeFile = platform::IdentifyFile(step.made);
    // The new file takes the old one's mode bits, as a file written over in place keeps them.
    if (platform::FileExists(step.target) && !platform::CopyModeBits(step.target, step.made)) {
      const int error = errno;
      Fail(fmt::format("cannot give the file made as \"{}\" the mode of \"{}\": {}", ToNarrow(step.made),
                       ToNarrow(step.target), SystemReason(error)),
           where);
      return Placing::Undone;
    }
  }
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (steps[k].Place(k + 1 == steps.size())) continue;
    const int error = errno;
    Fail(fmt::format("cannot put the file made as \"{}\" in place of \"{}\": {}", ToNarrow(steps[k].made),
                     ToNarrow(steps[k].target), SystemReason(error)),
         where);
    Placing result = Placing::Undone;
    for (std::size_t back = k; back-- > 0;) {
      if (steps[back].TakeBack()) continue;
      Fail(fmt::format("\"{}\" could not get its old file back: it holds the file made as \"{}\"",
                       ToNarrow(steps[back].target), ToNarrow(steps[back].made)),
           where);
      result = Placing::Broken;
    }
    return result;
  }
  for (const Placement& step : steps) step.Finish();
  return Placing::Done;
}

ReplacingFile::ReplacingFile(std::wstring_view target, std::wstring_view extension)
    // Beside the file that a link names, so that the rename stays on its file system and the link stays.
    : target_(ReplacedFile(target)) {
  // A folder, or a file that may not be written, is not replaced either: the make fails where it creates
  // its file, as it did when it wrote over the target. So is a link that leads round in a loop.
  if (platform::NameTaken(target_) && !platform::IsWritableFile(target_)) {
    temporary_ = target_;
    placed_ = true;  // nothing of ours to remove
    return;
  }
  // Any name where something is, a link that names no file too, is taken: the next one is tried. Where the
  // folder refuses new files the name stays unreserved, and the make fails where it creates it.
  for (int number = 0;; ++number) {
    temporary_ = NameBeside(target_, L"_temp", extension, number);
    if (platform::CreateNewFile(temporary_)) {
      created_ = platform::IdentifyFile(temporary_);
      return;
    }
    error_ = errno;
    if (!platform::NameTaken(temporary_)) return;
  }
}

std::string ReplacingFile::WhyNotReserved() const {
  if (Reserved()) return {};
  const std::string why = WhyNotCreatable(temporary_);
  return !why.empty() ? why : SystemReason(error_);
}

ReplacingFile::~ReplacingFile() {
  if (!placed_) RemoveTemporary();
}

void ReplacingFile::RemoveTemporary() const {
  if (created_ && platform::IdentifyFile(temporary_) == created_) platform::DeleteFile(temporary_);
}

bool ReplacingFile::PutInPlace() {
  const MadeFile file{temporary_, target_};
  if (PutInPlaceTogether({&file, 1}) == Placing::Done) {
    placed_ = true;
    return true;
  }
  RemoveTemporary();
  return false;
}

}  // namespace qel
