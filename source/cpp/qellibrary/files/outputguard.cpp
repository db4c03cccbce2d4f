/*
 * Collects the files that one call must not write and checks proposed outputs against them. The
 * two Keep methods append entries with the identity known at that moment; FindKept, which serves
 * both Find and Allows, looks up the output afresh on each call. An identity decides wherever the
 * output exists, a normal path only where nothing does.
 */
#include "qellibrary/files/outputguard.h"

#include <algorithm>

#include <fmt/format.h>

#include "qellibrary/files/paths.h"
#include "qellibrary/files/signatures.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"

namespace qel {

bool IsSameFile(std::wstring_view a, std::wstring_view b) {
  const std::optional<platform::FileIdentity> first = platform::IdentifyFile(a);
  const std::optional<platform::FileIdentity> second = platform::IdentifyFile(b);
  // Optionals of which just one is set compare unequal, so an existing file never equals a path
  // that names nothing.
  if (first || second) return first == second;
  // Neither path names a file here. The test for empty keeps two empty paths from counting as one
  // file.
  return !a.empty() && platform::NormalPath(a) == platform::NormalPath(b);
}

OutputGuard& OutputGuard::Keep(std::wstring_view path, std::string_view what,
                               const std::optional<platform::FileIdentity>& opened) {
  if (path.empty()) return *this;
  kept_.push_back({std::wstring(path), std::string(what), platform::IdentifyFile(path), opened,
                   platform::NormalPath(path)});
  return *this;
}

bool IsLibraryFile(std::wstring_view path, std::string_view head) {
  const std::wstring extension = GetExtension(path);
  if (extension == L"qpcd" || extension == L"qpcz") return true;
  return std::any_of(kLibrarySignatures.begin(), kLibrarySignatures.end(),
                     [&](std::string_view signature) { return head.starts_with(signature); });
}

OutputGuard& OutputGuard::KeepLibraryFilesOpenInProcess() {
  // Each file is known by what it holds, read through its descriptor: its name may be gone, or name
  // another file by now.
  for (platform::OpenFile& file : platform::FilesOpenInProcess(kLongestSignature)) {
    if (IsLibraryFile(file.path, file.head))
      kept_.push_back({std::move(file.path), "a file that a library holds open", file.identity, {}, {}});
  }
  return *this;
}

// The result points into kept_, so it holds only until the next Keep adds an entry.
const OutputGuard::Kept* OutputGuard::FindKept(std::wstring_view output) const {
  if (output.empty()) return nullptr;
  const std::optional<platform::FileIdentity> identity = platform::IdentifyFile(output);
  const std::wstring normal = identity ? std::wstring() : platform::NormalPath(output);
  for (const Kept& kept : kept_) {
    // An existing output may match either the file found at Keep or the one the library opened: if
    // the open file was renamed and another took its path, both are still refused. An output that
    // does not exist compares only with entries that found nothing either.
    const bool same = identity ? kept.identity == identity || kept.opened == identity
                               : !kept.identity && kept.normal == normal;
    if (same) return &kept;
  }
  return nullptr;
}

const std::string* OutputGuard::Find(std::wstring_view output) const {
  const Kept* kept = FindKept(output);
  return kept ? &kept->what : nullptr;
}

bool OutputGuard::Allows(std::wstring_view output, std::source_location where) const {
  const Kept* kept = FindKept(output);
  if (!kept) return true;
  return Fail(fmt::format("the output \"{}\" is {} \"{}\": nothing was written", ToNarrow(output), kept->what,
                          ToNarrow(kept->path)),
              where);
}

}  // namespace qel
