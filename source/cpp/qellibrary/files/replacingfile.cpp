#include "qellibrary/files/replacingfile.h"

#include <cerrno>
#include <cstring>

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
  return platform::IdentifyFile(target) ? platform::NormalPath(target) : std::wstring(target);
}

ReplacingFile::ReplacingFile(std::wstring_view target, std::wstring_view extension)
    // Beside the file that a link names, so that the rename stays on its file system and the link stays.
    : target_(ReplacedFile(target)) {
  // A folder, or a file that may not be written, is not replaced either: the make fails where it creates
  // its file, as it did when it wrote over the target.
  if (platform::IdentifyFile(target_) && !platform::IsWritableFile(target_)) {
    temporary_ = target_;
    placed_ = true;  // nothing of ours to remove
    return;
  }
  // A name that was free when chosen may be taken before it is created: then the next free one is taken.
  // Where the folder refuses new files the name stays unreserved, and the make fails where it creates it.
  constexpr int kTries = 64;
  for (int tries = 0; tries < kTries; ++tries) {
    temporary_ = FreeNameBeside(target_, extension);
    if (platform::CreateNewFile(temporary_)) {
      created_ = platform::IdentifyFile(temporary_);
      return;
    }
    if (!platform::FileExists(temporary_)) return;
  }
}

std::wstring ReplacingFile::FreeNameBeside(std::wstring_view target, std::wstring_view extension) {
  const std::wstring title = GetFileTitle(target) + L"_temp";
  return FreePathBeside(target, title + std::wstring(extension), title + L"_", extension);
}

ReplacingFile::~ReplacingFile() {
  if (!placed_) RemoveTemporary();
}

void ReplacingFile::RemoveTemporary() const {
  if (created_ && platform::IdentifyFile(temporary_) == created_) platform::DeleteFile(temporary_);
}

bool ReplacingFile::PutInPlace() {
  // The new file takes the old one's mode bits, as a file written over in place keeps them.
  if (temporary_ != target_ && platform::FileExists(target_) &&
      !platform::CopyModeBits(target_, temporary_)) {
    RemoveTemporary();
    return Fail(fmt::format("cannot give the file made as \"{}\" the mode of \"{}\"", ToNarrow(temporary_),
                            ToNarrow(target_)));
  }
  if (platform::RenameFile(temporary_, target_)) {
    placed_ = true;
    return true;
  }
  RemoveTemporary();
  return Fail(fmt::format("cannot put the file made as \"{}\" in place of \"{}\"", ToNarrow(temporary_),
                          ToNarrow(target_)));
}

}  // namespace qel
