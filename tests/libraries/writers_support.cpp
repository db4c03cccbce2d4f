/*
 * Forks a child without root's rights to run a call and reads the answer from its exit status,
 * writes a small PDF through an exporter's functions, and gathers log lines and folder names for
 * comparison. The log helpers start at a mark, so a test takes the mark before the call it
 * examines.
 */
#include "libraries/writers_support.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/support.h"

namespace qel::test {

namespace fs = std::filesystem;

std::optional<bool> AsNobody(const std::function<bool()>& call) {
  if (geteuid() != 0) return call();  // permissions hold for this process already
  const fs::path log = ErrorLogPath();
  // Appending creates the log when it is absent and keeps what it holds, so the permission change
  // below has a file to act on.
  std::ofstream(log, std::ios::app).flush();
  fs::permissions(log,
                  fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
  // Reaching the log takes search permission on its folders up to TempDir() itself; the log must
  // lie under TempDir(), where the walk ends.
  for (fs::path folder = log.parent_path(); folder != TempDir().parent_path(); folder = folder.parent_path())
    fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
  const pid_t child = fork();
  if (child == 0) {
    // The user id goes last: once it is dropped, the process may no longer change its groups.
    const bool dropped = setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
                         setresuid(kNobody, kNobody, kNobody) == 0;
    // Exit status 2 means the ids could not be dropped, 0 is true and 1 is false; _exit skips the
    // exit handlers copied from the parent.
    _exit(!dropped ? 2 : call() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
    return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

fs::path FolderOfNobody(const fs::path& folder) {
  fs::create_directories(folder);
  chown(folder.c_str(), kNobody, kNobody);
  return folder;
}

bool OneTrianglePdf(const LoadedLibrary& exporter, const wchar_t* output,
                    QelGeometryExporter::ProgressCallback progress) {
  exporter.Get<QelGeometryExporter::Begin>("Begin")();
  exporter.Get<QelGeometryExporter::CreateLayerMesh>("CreateLayerMesh")(
      L"M", QelGeometryExporter::SquareMeshNormalMode{}, QelGeometryExporter::MeshColoringMode{}, {1, 2, 3});
  auto* add = exporter.Get<QelGeometryExporter::AddCoord>("AddCoord");
  add({500000, 4000000, 0});
  add({500001, 4000000, 0});
  add({500000, 4000001, 1});
  exporter.Get<QelGeometryExporter::AddTriangle>("AddTriangle")(0, 1, 2);
  QelGeometryExporter::Pdf3dExportParameters parameters{};
  parameters.pageSize = 2;
  return exporter.Get<QelGeometryExporter::ExportToPDF3D>("ExportToPDF3D")(output, &parameters, progress);
}

std::string Reasons(const ErrorLogMark& mark) {
  std::string text;
  for (const LogLine& line : mark.LinesSince())
    if (!line.message.empty()) text += line.message + "\n";
  return text;
}

std::string Written(const ErrorLogMark& mark) {
  std::string text = ":\n";
  for (const LogLine& line : mark.LinesSince()) text += "  " + line.text + "\n";
  return text;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qel::test
