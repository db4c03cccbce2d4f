#pragma once
// What the writers' host tests share: a call run as a plain user where the test runs as root, a 3D PDF of one
// triangle to write, and the error log's reason lines and a folder's names, to tell what a call said and what
// it left.

#include <sys/types.h>

#include <qel/QelGeometryExporter.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libraries/failurelines.h"
#include "support/support.h"

namespace qel::test {

inline constexpr uid_t kNobody = 65534;

/// Runs `call` in a child process that took nobody's ids, as a user's host runs, when this process is root:
/// file permissions hold there as they do for every user but root. The call's answer; empty when the child
/// reported none. The child writes to the error log of this process, which is opened to it.
std::optional<bool> AsNobody(const std::function<bool()>& call);
/// `folder`, made and given to nobody, so that a child run as nobody may write into it; a test run by a user
/// keeps it as the user's.
std::filesystem::path FolderOfNobody(const std::filesystem::path& folder);

/// Writes a 3D PDF of one triangle near (500000, 4000000) at `output` through the geometry exporter loaded
/// in `exporter`; the export's answer.
bool OneTrianglePdf(const LoadedLibrary& exporter, const wchar_t* output,
                    QelGeometryExporter::ProgressCallback progress = nullptr);

/// The reason lines (those with a message) that the error log got since `mark`, joined.
std::string Reasons(const ErrorLogMark& mark);
/// Every line that the error log got since `mark`, to show with a failure.
std::string Written(const ErrorLogMark& mark);
/// The names in a folder, sorted.
std::vector<std::string> Names(const std::filesystem::path& folder);

}  // namespace qel::test
