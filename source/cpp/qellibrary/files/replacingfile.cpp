#include "qellibrary/files/replacingfile.h"

#include <fmt/format.h>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"

namespace qel {

ReplacingFile::ReplacingFile(std::wstring_view target, std::wstring_view extension)
    // Beside the file that a link names, so that the rename stays on its file system and the link stays.
    : target_(platform::IdentifyFile(target) ? platform::NormalPath(target) : std::wstring(target)) {
  // A folder, or a file that may not be written, is not replaced either: the make fails where it creates
  // its file, as it did when it wrote over the target.
  if (platform::IdentifyFile(target_) && !platform::IsWritableFile(target_)) {
    temporary_ = target_;
    placed_ = true;  // nothing of ours to remove
    return;
  }
  const std::wstring title = GetFileTitle(target_) + L"_temp";
  temporary_ = FreePathBeside(target_, title + std::wstring(extension), title + L"_", extension);
}

ReplacingFile::~ReplacingFile() {
  if (!placed_) platform::DeleteFile(temporary_);
}

bool ReplacingFile::PutInPlace() {
  // The new file takes the old one's mode bits, as a file written over in place keeps them.
  if (temporary_ != target_ && platform::FileExists(target_) &&
      !platform::CopyModeBits(target_, temporary_)) {
    platform::DeleteFile(temporary_);
    return Fail(fmt::format("cannot give the file made as \"{}\" the mode of \"{}\"", ToNarrow(temporary_),
                            ToNarrow(target_)));
  }
  if (platform::RenameFile(temporary_, target_)) {
    placed_ = true;
    return true;
  }
  platform::DeleteFile(temporary_);
  return Fail(fmt::format("cannot put the file made as \"{}\" in place of \"{}\"", ToNarrow(temporary_),
                          ToNarrow(target_)));
}

}  // namespace qel
