// The five libraries as a host sees them: loaded by name with RTLD_LOCAL, through their public headers only.

#include <dlfcn.h>
#include <stdlib.h>

#include <qel/QelBigRaster.h>
#include <qel/QelContours.h>
#include <qel/QelGeometryExporter.h>
#include <qel/QelTriMesh.h>
#include <qel/QelTriPolygon.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// Names without prefix or suffix. LibraryPath adds "lib" and ".so", so "QelTriMesh" becomes
// libQelTriMesh.so. The export, unload and missing-folder tests loop over this array, so a name
// added here also needs an entry in the export lists.
constexpr std::array<const char*, 6> kLibraries = {"QelGeometryExporter", "QelTriMesh",   "QelTriPolygon",
                                                   "QelContours",         "QelBigRaster", "QelPointCloud"};

fs::path LibraryPath(const std::string& name) { return qel::test::LibraryDir() / ("lib" + name + ".so"); }

/// A library loaded as the host loads it; unloaded when it goes.
class Library {
 public:
  // RTLD_NOW resolves all function symbols during dlopen, so an unresolved one shows up as a null
  // handle here and not as a crash at a later call. RTLD_LOCAL keeps the exports out of the global
  // scope, because several libraries export the same names, such as GetDllVersion.
  explicit Library(const std::string& name)
      : handle_(dlopen(LibraryPath(name).c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  // A copy would hold the same handle, and both destructors would then pass it to dlclose.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  // Call this only after Loaded() was found true: with glibc a null handle means RTLD_DEFAULT,
  // which searches the whole process. Export is a function type that the caller must match to the
  // symbol, as dlsym checks the name alone. An absent name gives null.
  template <class Export>
  Export* Get(const char* name) const {
    return reinterpret_cast<Export*>(dlsym(handle_, name));
  }

 private:
  void* handle_;
};

// Splits a build-time string of name=path entries joined by '|'. For example, "A=/x|B=/y" yields A
// with /x and B with /y. If a name occurs twice, the later path wins.
std::map<std::string, fs::path> ExportLists() {
  std::map<std::string, fs::path> lists;
  std::stringstream entries(QEL_EXPORT_LISTS);
  for (std::string entry; std::getline(entries, entry, '|');) {
    const auto equals = entry.find('=');
    lists[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return lists;
}

// Order and duplicates vanish in the set. A file that can't be opened gives an empty set, which
// the caller has to rule out itself.
std::set<std::string> Lines(const fs::path& file) {
  std::set<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

// Asks nm about the file on disk, so the library need not be loaded. If the command can't be
// started the set is empty, which can't equal an expected list already known to have entries.
std::set<std::string> DefinedDynamicSymbols(const fs::path& library) {
  std::set<std::string> names;
  FILE* pipe = popen(fmt::format("nm -D --defined-only '{}'", library.string()).c_str(), "r");
  if (!pipe) return names;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    // nm prints address, type letter and name for a defined symbol. Lines with fewer than three
    // fields are skipped.
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) names.insert(name);
  }
  pclose(pipe);
  return names;
}

// Searches this process's own memory map for the file name, so the answer comes from the kernel
// and not from the loader's bookkeeping.
bool IsMapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string text((std::istreambuf_iterator<char>(maps)), {});
  return text.find("lib" + name + ".so") != std::string::npos;
}

TEST(LoadingTest, AllFiveLoadIntoOneProcessAndAnswerTheirOwnVersions) {
  Library exporter("QelGeometryExporter"), mesh("QelTriMesh"), polygons("QelTriPolygon"),
      contours("QelContours"), raster("QelBigRaster");
  for (const Library* library : {&exporter, &mesh, &polygons, &contours, &raster})
    ASSERT_TRUE(library->Loaded()) << dlerror();

  // 99 is none of the expected numbers, so an export that leaves its outputs unwritten fails the
  // first comparison.
  std::uint32_t a = 99, b = 99, c = 99, d = 99;
  exporter.Get<QelGeometryExporter::GetDllVersion>("GetDllVersion")(&a, &b, &c);
  EXPECT_EQ(std::tie(a, b, c), std::make_tuple(1u, 1u, 0u));
  mesh.Get<QelTriMesh::GetDllVersion>("GetDllVersion")(&a, &b, &c);
  EXPECT_EQ(std::tie(a, b, c), std::make_tuple(0u, 9u, 7u));
  polygons.Get<QelTriPolygon::GetDllVersion>("GetDllVersion")(&a, &b, &c);
  EXPECT_EQ(std::tie(a, b, c), std::make_tuple(0u, 1u, 1u));
  contours.Get<QelContours::GetDllVersion>("GetDllVersion")(&a, &b, &c);
  EXPECT_EQ(std::tie(a, b, c), std::make_tuple(1u, 0u, 5u));
  raster.Get<QelBigRaster::GetDllVersion>("GetDllVersion")(&a, &b, &c, &d);
  EXPECT_EQ(std::tie(a, b, c, d), std::make_tuple(1u, 1u, 0u, 2u));
  // Null outputs must be tolerated: the check is simply that the call returns.
  raster.Get<QelBigRaster::GetDllVersion>("GetDllVersion")(nullptr, nullptr, nullptr, nullptr);

  EXPECT_TRUE(mesh.Get<QelTriMesh::SetLanguage>("SetLanguage")(L"en-GB"));
  EXPECT_TRUE(polygons.Get<QelTriPolygon::SetLanguage>("SetLanguage")(L"ja"));
  EXPECT_FALSE(contours.Get<QelContours::SetLanguage>("SetLanguage")(nullptr));
  EXPECT_FALSE(exporter.Get<QelGeometryExporter::SetLanguage>("SetLanguage")(L"EN"));
  mesh.Get<QelTriMesh::SetAsMainThread>("SetAsMainThread")();
}

TEST(LoadingTest, EachLibraryExportsExactlyItsListAndNothingElse) {
  const auto lists = ExportLists();
  // Equal sizes here, together with at() throwing for an unknown name below, prove that the lists
  // and kLibraries hold the same names.
  ASSERT_EQ(lists.size(), kLibraries.size());
  for (const char* name : kLibraries) {
    const std::set<std::string> expected = Lines(lists.at(name));
    // Without this, an unreadable list and a failed nm run would compare as two equal empty sets.
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_EQ(DefinedDynamicSymbols(LibraryPath(name)), expected) << name;
  }
}

TEST(LoadingTest, TheExporterBuildsItsSettingsRecordAsTheHeaderDoes) {
  namespace api = QelGeometryExporter;
  Library exporter("QelGeometryExporter");
  ASSERT_TRUE(exporter.Loaded());
  // The complete-object constructors, called as the functions they are: the record's address comes first.
  using Default = void(api::Pdf3dExportParameters*);
  using Valued = void(api::Pdf3dExportParameters*, api::Rgb, std::int32_t, std::int32_t, double, double,
                      double, double, bool, api::Point2i, api::Point3d, double, double);
  // dlsym looks for the exact mangled name, which encodes the parameter types. Changing a
  // constructor's signature therefore changes the name, the lookup gives null, and the assertion
  // below stops the test before the call.
  auto* makeDefault = exporter.Get<Default>("_ZN19QelGeometryExporter21Pdf3dExportParametersC1Ev");
  auto* makeValued = exporter.Get<Valued>(
      "_ZN19QelGeometryExporter21Pdf3dExportParametersC1ENS_3RgbEiiddddbNS_7Point2iENS_7Point3dEdd");
  ASSERT_TRUE(makeDefault && makeValued);

  // Field by field: padding holds whatever the memory held.
  const auto fields = [](const api::Pdf3dExportParameters& p) {
    return std::make_tuple(p.backgroundColor.red, p.backgroundColor.green, p.backgroundColor.blue, p.pageSize,
                           p.pageOrientation, p.marginLeft, p.marginTop, p.marginRight, p.marginBottom,
                           p.doubleSidedRendering, p.customPageSize.x, p.customPageSize.y, p.lightDirection.x,
                           p.lightDirection.y, p.lightDirection.z, p.directionalLightIntensity,
                           p.ambientLightIntensity);
  };
  alignas(api::Pdf3dExportParameters) unsigned char storage[sizeof(api::Pdf3dExportParameters)];
  // The fill pattern exposes any field the library's constructor forgets to set, since fresh
  // memory might happen to hold the right value.
  std::memset(storage, 0x5A, sizeof storage);
  auto& fromLibrary = *reinterpret_cast<api::Pdf3dExportParameters*>(storage);
  makeDefault(&fromLibrary);
  const api::Pdf3dExportParameters defaults;
  EXPECT_EQ(fields(fromLibrary), fields(defaults));
  // Fixed values pin the defaults themselves. The comparison above would still pass if the header
  // and the library changed together.
  EXPECT_EQ(fromLibrary.pageOrientation, 1);
  EXPECT_EQ(fromLibrary.marginTop, 25.0);

  // Reuses the storage that holds the defaults. The four margins are all different (1, 2, 3, 4),
  // so swapped arguments would show up.
  makeValued(&fromLibrary, {1, 2, 3}, 51, 0, 1, 2, 3, 4, true, {500, 400}, {0, 0, -1}, 0.5, 0.25);
  const api::Pdf3dExportParameters given({1, 2, 3}, 51, 0, 1, 2, 3, 4, true, {500, 400}, {0, 0, -1}, 0.5,
                                         0.25);
  EXPECT_EQ(fields(fromLibrary), fields(given));
  EXPECT_EQ(fromLibrary.customPageSize.x, 500);
  EXPECT_EQ(fromLibrary.ambientLightIntensity, 0.25);
}

TEST(LoadingTest, TwoLibrariesAppendWholeLinesToOneErrorLog) {
  const fs::path log = qel::test::TempDir() / "data" / "Veltrane" / "libraries_tests" / "LogErrors.txt";
  // Starts from no log, so that the lines read below come from this test alone. Removing an absent
  // file is not an error.
  fs::remove(log);
  Library exporter("QelGeometryExporter"), raster("QelBigRaster"), mesh("QelTriMesh");
  ASSERT_TRUE(exporter.Loaded() && raster.Loaded() && mesh.Loaded());
  const QelGeometryExporter::Pdf3dExportParameters parameters;
  // Three calls that must fail, one per library, each expected to log at least one line. Their
  // order matters: the mesh call comes last because its entry is checked as the last line.
  EXPECT_FALSE(exporter.Get<QelGeometryExporter::ExportToPDF3D>("ExportToPDF3D")(L"/no/such/folder/a.pdf",
                                                                                 &parameters, nullptr));
  EXPECT_EQ(raster.Get<QelBigRaster::OpenQras>("OpenQras")(L"/no/such/folder/a.qras"), 0xFFFFFFFFu);
  EXPECT_FALSE(mesh.Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile")(12345));

  // Read while the libraries are still loaded, so the entries must have reached the file by the
  // time each call returned.
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  // The path from the tree's root and the function's qualified name, never the build machine's folder or the
  // compiler's signature.
  const std::regex shape(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}: source/cpp/\S+\.(cpp|h) [A-Za-z_][^ (]*::[^ (]+ \d+ .*$)");
  // regex_match must cover the whole line, so two entries run together or a torn one would fail.
  // The message part may be empty, as in the final mesh entry, which ends with a space after its
  // number.
  bool fromExporter = false, fromRaster = false;
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    fromExporter |=
        line.find("qelgeometryexporter/") != std::string::npos || line.find("pdf3d/") != std::string::npos;
    fromRaster |= line.find("qelbigraster/") != std::string::npos;
  }
  EXPECT_TRUE(fromExporter && fromRaster) << "both libraries write into the one log of the data folder";
  EXPECT_THAT(lines.back(),
              ::testing::EndsWith(": source/cpp/qeltrimesh/dllentries/dllentries_trimeshfilemap.cpp "
                                  "qtrm::CloseTriMeshFile 44 "))
      << "an export is named in its library's namespace, with its site number";
}

TEST(LoadingTest, UnloadingReallyUnloads) {
  for (const char* name : kLibraries) {
    {
      // The inner block ends the library's life before the second check. dlclose only drops a
      // reference, and the mapping goes once the count is zero and nothing marks the library as
      // undeletable, so no other handle may be open here.
      Library library(name);
      ASSERT_TRUE(library.Loaded()) << dlerror();
      EXPECT_TRUE(IsMapped(name));
    }
    EXPECT_FALSE(IsMapped(name)) << name << " stays mapped after dlclose";
  }
}

// The data folder is read when a library loads, so each case loads the library afresh.
class DataFolderTest : public ::testing::Test {
 protected:
  // Runs after the test body, when its Library objects are already gone, so the libraries unload
  // under the changed environment and later tests get the old one back.
  void TearDown() override {
    setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    if (!home_.empty()) setenv("HOME", home_.c_str(), 1);
  }
  // Copied when the fixture is constructed, before the body changes anything. XDG_DATA_HOME must
  // be set by then, as a std::string can't be built from null, whereas HOME may be missing and is
  // then not restored.
  std::string saved_ = getenv("XDG_DATA_HOME");
  std::string home_ = getenv("HOME") ? getenv("HOME") : "";
};

TEST_F(DataFolderTest, LoadingMakesTheDataFolderUnderAJapaneseNameAndClearsStaleSwapFiles) {
  // The name has both non-ASCII characters and a space, so the path handling is tried with each.
  const fs::path appData = qel::test::TempDir() / fs::path(u8"\u6E2C\u91CF \u30C7\u30FC\u30BF");
  setenv("XDG_DATA_HOME", appData.c_str(), 1);
  const fs::path swapFolder = appData / "Veltrane" / "libraries_tests" / "Array Buffer";
  fs::create_directories(swapFolder);
  const fs::path stale = swapFolder / "4194305-1.tmp";  // above the largest process id
  // The number before the dash is a process id. This file carries the test's own, which is
  // certainly running, while 4194305 is one more than 2^22, the highest limit Linux allows.
  const fs::path live = swapFolder / fmt::format("{}-1.tmp", getpid());
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // the library loads and does its cleaning.
  std::ofstream(stale) << "x";
  std::ofstream(live) << "x";
  Library mesh("QelTriMesh");
  ASSERT_TRUE(mesh.Loaded());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live)) << "swap files of running processes are not stale";
}

TEST_F(DataFolderTest, WithoutADataFolderTheLibrariesLoadAndTouchNothing) {
  // Both variables have to go before the first load, because the folder is looked up at that
  // moment.
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  for (const char* name : kLibraries) {
    Library library(name);
    EXPECT_TRUE(library.Loaded()) << name;
  }
  // Loads once more to show that an export still works in this state, beyond the load itself
  // succeeding.
  Library mesh("QelTriMesh");
  EXPECT_TRUE(mesh.Get<QelTriMesh::SetLanguage>("SetLanguage")(L"en"));
}

}  // namespace
