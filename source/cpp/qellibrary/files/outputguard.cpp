#include "qellibrary/files/outputguard.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "qellibrary/files/paths.h"

#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"

namespace qel {

bool IsSameFile(std::wstring_view a, std::wstring_view b) {
  const std::optional<platform::FileIdentity> first = platform::IdentifyFile(a);
  const std::optional<platform::FileIdentity> second = platform::IdentifyFile(b);
  if (first || second) return first == second;
  return !a.empty() && platform::NormalPath(a) == platform::NormalPath(b);
}

OutputGuard& OutputGuard::Keep(std::wstring_view path, std::string_view what,
                               const std::optional<platform::FileIdentity>& opened) {
  if (path.empty()) return *this;
  kept_.push_back({std::wstring(path), std::string(what), platform::IdentifyFile(path), opened,
                   platform::NormalPath(path)});
  return *this;
}

bool IsLibraryFile(std::wstring_view path) {
  const std::wstring extension = GetExtension(path);
  if (extension == L"qpcd" || extension == L"qpcz") return true;
  // Each kind begins with its signature; the tri-polygon file has the longest.
  using namespace std::string_view_literals;
  static constexpr std::string_view kSignatures[] = {"qtm\0"sv, "qctr\0"sv, "qwfr\0"sv, "QBR"sv,
                                                     "QEL Triangle Polygons File\0"sv};
  std::array<char, 27> head{};
  std::fstream stream = OpenFile(path, std::ios::in | std::ios::binary);
  stream.read(head.data(), head.size());
  const std::string_view read(head.data(), static_cast<std::size_t>(stream.gcount()));
  return std::any_of(std::begin(kSignatures), std::end(kSignatures),
                     [&](std::string_view signature) { return read.starts_with(signature); });
}

OutputGuard& OutputGuard::KeepLibraryFilesOpenInProcess() {
  for (platform::OpenFile& file : platform::FilesOpenInProcess()) {
    if (IsLibraryFile(file.path))
      kept_.push_back({std::move(file.path), "a file that a library holds open", file.identity, {}, {}});
  }
  return *this;
}

const OutputGuard::Kept* OutputGuard::FindKept(std::wstring_view output) const {
  if (output.empty()) return nullptr;
  const std::optional<platform::FileIdentity> identity = platform::IdentifyFile(output);
  const std::wstring normal = identity ? std::wstring() : platform::NormalPath(output);
  for (const Kept& kept : kept_) {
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
