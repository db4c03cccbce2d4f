// Every file format that the libraries read, cut short and damaged, then opened and used through the exports
// as a host would. A damaged file is refused with a line in the error log or accepted and used without harm;
// it never crashes or hangs (the sanitizer build runs the same loop). A mesh made from damaged points must
// itself be sound. The damage comes from one fixed seed, so a failure repeats.

#include <gtest/gtest.h>
#include <qel/QelBigRaster.h>
#include <qel/QelContours.h>
#include <qel/QelTriMesh.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bigraster_support.h"
#include "contours_support.h"
#include "support/support.h"
#include "trimesh_fixture.h"

namespace {

namespace fs = std::filesystem;

/// One format: how to make a sound file of it and how a host uses one. `use` answers whether the file was
/// accepted; `Make` returns the file whose bytes are damaged (files beside it stay sound).
struct Format {
  std::string name;
  std::function<fs::path(const fs::path& folder)> make;
  std::function<bool(const fs::path& file)> use;
};

/// The error log that all libraries of this process append to.
std::uintmax_t LogSize() {
  const fs::path log = qel::test::TempDir() / "data" / "Veltrane" / "libraries_tests" / "LogErrors.txt";
  std::error_code error;
  const std::uintmax_t size = fs::file_size(log, error);
  return error ? 0 : size;
}

/// The damaged forms of a file: cut at 24 lengths, then 64 times a few bytes overwritten with a random
/// byte, zeros, all ones or a large count.
std::vector<std::string> Damaged(const std::string& sound) {
  std::mt19937 random(20261228);
  std::vector<std::string> forms;
  for (int i = 0; i < 24; ++i) {
    const std::size_t cut = i < 12 ? sound.size() * i / 12 : random() % sound.size();
    forms.push_back(sound.substr(0, cut));
  }
  // Each pattern is four bytes long, zeros included: a literal alone would stop at its first zero.
  using namespace std::string_literals;
  const std::string patterns[] = {"\0\0\0\0"s, "\xff\xff\xff\xff"s, "\xff\xff\xff\x7f"s, "\x01\x00\x00\x80"s};
  for (int i = 0; i < 64; ++i) {
    std::string form = sound;
    // Headers hold most of what is checked: half the damage falls into the first 512 bytes.
    const std::size_t span = i % 2 == 0 ? std::min<std::size_t>(512, form.size()) : form.size();
    const std::size_t at = random() % span;
    if (i % 3 == 0)
      form[at] = static_cast<char>(random());
    else
      form.replace(at, std::min<std::size_t>(4, form.size() - at), patterns[random() % 4], 0,
                   std::min<std::size_t>(4, form.size() - at));
    // An overwrite keeps the length: the forms that change the length are the cuts above.
    EXPECT_EQ(form.size(), sound.size());
    forms.push_back(std::move(form));
  }
  return forms;
}

/// Points on a tilted plane at survey coordinates, "x,y,z" a line.
void WritePlane(const fs::path& path, int count) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> u(0, 60);
  std::ofstream out(path);
  for (int i = 0; i < count; ++i) {
    const double x = u(random), y = u(random);
    out << fmt::format("{:.3f},{:.3f},{:.3f}\n", 500000 + x, 4000000 + y, 20 + 0.1 * x - 0.05 * y);
  }
}

/// The same plane as a LAS 1.2 file of point format 0, millimetre steps about a survey origin.
void WriteLasPlane(const fs::path& path, int count) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> u(0, 60);
  std::string header(227, '\0');
  auto put = [&header](std::size_t at, const auto& value) {
    std::memcpy(header.data() + at, &value, sizeof value);
  };
  header.replace(0, 4, "LASF");
  header[24] = 1;
  header[25] = 2;
  put(94, std::uint16_t{227});
  put(96, std::uint32_t{227});
  put(105, std::uint16_t{20});
  put(107, static_cast<std::uint32_t>(count));
  for (int i = 0; i < 3; ++i) put(131 + 8 * i, 0.001);
  put(155, 500000.0);
  put(163, 4000000.0);
  const double bounds[6] = {500060, 500000, 4000060, 4000000, 40, 0};
  for (int i = 0; i < 6; ++i) put(179 + 8 * i, bounds[i]);
  std::string records;
  for (int i = 0; i < count; ++i) {
    const double x = u(random), y = u(random);
    const std::int32_t xyz[3] = {static_cast<std::int32_t>(std::lround(x * 1000)),
                                 static_cast<std::int32_t>(std::lround(y * 1000)),
                                 static_cast<std::int32_t>(std::lround((20 + 0.1 * x - 0.05 * y) * 1000))};
    std::string record(20, '\0');
    std::memcpy(record.data(), xyz, sizeof xyz);
    records += record;
  }
  std::ofstream(path, std::ios::binary) << header << records;
}

class Robustness : public ::testing::Test {
 protected:
  qel::test::MeshLibrary mesh;
  contours::Contours contours;
  bigraster::BigRaster raster;

  QelTriMesh::MakeTriMeshFile_ResetParameters* reset =
      mesh.Get<QelTriMesh::MakeTriMeshFile_ResetParameters>("MakeTriMeshFile_ResetParameters");
  QelTriMesh::MakeTriMeshFile_AddDataType* addDataType =
      mesh.Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
  QelTriMesh::MakeTriMeshFile* make = mesh.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile");
  QelTriMesh::OpenTriMeshFile* open = mesh.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile");
  QelTriMesh::CloseTriMeshFile* close = mesh.Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile");
  QelTriMesh::SelectTriMeshFile* select = mesh.Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile");
  QelTriMesh::IsDataCorrect* isDataCorrect = mesh.Get<QelTriMesh::IsDataCorrect>("IsDataCorrect");
  QelTriMesh::GetTriMeshConstants* constants =
      mesh.Get<QelTriMesh::GetTriMeshConstants>("GetTriMeshConstants");
  QelTriMesh::SetSelection* setSelection = mesh.Get<QelTriMesh::SetSelection>("SetSelection");
  QelTriMesh::CalculatePointCountInLevel* pointCount =
      mesh.Get<QelTriMesh::CalculatePointCountInLevel>("CalculatePointCountInLevel");
  QelTriMesh::PickHeights* pickHeights = mesh.Get<QelTriMesh::PickHeights>("PickHeights");

  void SetUp() override {
    ASSERT_TRUE(mesh.Loaded() && contours.Loaded() && raster.Loaded());
    ASSERT_TRUE(reset && addDataType && make && open && close && select && isDataCorrect && constants &&
                setSelection && pointCount && pickHeights);
  }

  /// Makes a mesh from text points; true when the library made it.
  bool MakeMesh(const fs::path& points, const fs::path& output) const {
    reset();
    for (const wchar_t* column : {L"X", L"Y", L"Z"}) addDataType(column, 9);
    return make(qel::test::Wide(points).c_str(), qel::test::Wide(output).c_str(), DBL_MAX, nullptr);
  }

  /// Opens a mesh and asks of it what a host asks first; true when it opened. `mustBeCorrect` also expects
  /// the diagnostics to pass.
  bool UseMesh(const fs::path& file, bool mustBeCorrect) const {
    const std::int32_t id = open(qel::test::Wide(file).c_str());
    if (id < 0) return false;
    EXPECT_TRUE(select(id));
    const bool sound = isDataCorrect();
    if (mustBeCorrect) {
      EXPECT_TRUE(sound) << file;
    }
    QelTriMesh::TriMeshStatistics figures{};
    EXPECT_TRUE(constants(&figures));
    setSelection(0, nullptr, 0, 0, nullptr);
    for (std::int32_t level = -1; level <= 8; ++level) pointCount(level, 0);
    QelTriMesh::Point3d points[3] = {{500010, 4000010, 0}, {500030, 4000050, 0}, {0, 0, 0}};
    pickHeights(points, 3, 1, nullptr);
    EXPECT_TRUE(close(id));
    return true;
  }

  std::vector<Format> Formats() const {
    return {
        {"points",
         [](const fs::path& folder) {
           WritePlane(folder / "plane.txt", 3000);
           return folder / "plane.txt";
         },
         [this](const fs::path& file) {
           const fs::path made = file.parent_path() / "made.qtm";
           if (!MakeMesh(file, made)) return false;
           // What the library made from damaged points must itself be sound.
           EXPECT_TRUE(UseMesh(made, true));
           return true;
         }},
        {"las points",
         [](const fs::path& folder) {
           WriteLasPlane(folder / "plane.las", 3000);
           return folder / "plane.las";
         },
         [this](const fs::path& file) {
           const fs::path made = file.parent_path() / "made.qtm";
           if (!MakeMesh(file, made)) return false;
           EXPECT_TRUE(UseMesh(made, true));
           return true;
         }},
        {"mesh",
         [this](const fs::path& folder) {
           WritePlane(folder / "plane.txt", 3000);
           EXPECT_TRUE(MakeMesh(folder / "plane.txt", folder / "mesh.qtm"));
           return folder / "mesh.qtm";
         },
         [this](const fs::path& file) { return UseMesh(file, false); }},
        {"companion",
         [this](const fs::path& folder) {
           WritePlane(folder / "plane.txt", 3000);
           EXPECT_TRUE(MakeMesh(folder / "plane.txt", folder / "mesh.qtm"));
           return folder / "mesh.qpcz";
         },
         [this](const fs::path& file) { return UseMesh(fs::path(file).replace_extension(".qtm"), false); }},
        {"contours",
         [this](const fs::path& folder) {
           std::vector<contours::Route> routes;
           for (std::uint32_t l = 0; l < 6; ++l)
             routes.push_back({contours::Square(500000, 4000000, 5.0 + 7.0 * l), l, true});
           routes.push_back({{{499990, 4000020}, {500010, 4000021}, {500030, 4000019}}, 2, false});
           EXPECT_TRUE(contours.Make(folder / "rings.qctr", {1, 2, 3, 4, 5, 6}, routes));
           return folder / "rings.qctr";
         },
         [this](const fs::path& file) {
           const std::uint32_t id = contours.Open(file);
           if (id == contours::kNoId) return false;
           EXPECT_TRUE(contours.select(id));
           QelContours::QctrConstants figures{};
           EXPECT_TRUE(contours.constants(&figures));
           contours.setSelection(0, nullptr, 0, 0);
           for (std::int32_t level = -1; level <= 6; ++level) contours.pointCount(level);
           const QelContours::Rgb colour{10, 20, 30};
           contours.callbackData(
               [](const wchar_t*, QelContours::Rgb, std::int32_t, const QelContours::Point3d*,
                  const QelContours::Rgba*, std::int32_t, const QelContours::LineIndex*) {},
               &colour, &colour, 1, 2, 0, 0, 1, nullptr);
           EXPECT_TRUE(contours.close(static_cast<std::int32_t>(id)));
           return true;
         }},
        {"image",
         [](const fs::path& folder) {
           bigraster::WriteImage(folder / "map.tif", bigraster::Pattern(300, 200), 500000, 4000100, 0.5);
           return folder / "map.tif";
         },
         [this](const fs::path& file) {
           const fs::path made = file.parent_path() / "made.qras";
           if (!raster.Make({file}, made)) return false;
           const std::uint32_t id = raster.Open(made);
           EXPECT_NE(id, 0xFFFFFFFFu);
           EXPECT_TRUE(raster.select(id));
           EXPECT_TRUE(raster.Export(file.parent_path() / "back.tif", 0));
           EXPECT_TRUE(raster.close(static_cast<std::int32_t>(id)));
           return true;
         }},
        {"raster",
         [this](const fs::path& folder) {
           bigraster::WriteImage(folder / "map.tif", bigraster::Pattern(300, 200), 500000, 4000100, 0.5);
           EXPECT_TRUE(raster.Make({folder / "map.tif"}, folder / "map.qras"));
           return folder / "map.qras";
         },
         [this](const fs::path& file) {
           const std::uint32_t id = raster.Open(file);
           if (id == 0xFFFFFFFFu) return false;
           EXPECT_TRUE(raster.select(id));
           QelBigRaster::QrasConstants figures;
           EXPECT_TRUE(raster.constants(&figures));
           for (int level = 0; level < 3; ++level) raster.Export(file.parent_path() / "back.tif", level);
           EXPECT_TRUE(raster.close(static_cast<std::int32_t>(id)));
           return true;
         }},
    };
  }
};

TEST_F(Robustness, DamagedFilesAreRefusedWithALogLineOrUsedWithoutHarm) {
  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.name);
    const fs::path folder = qel::test::TempDir() / "robustness" / format.name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = format.make(folder);
    const std::string sound = qel::test::ReadFile(file);
    ASSERT_FALSE(sound.empty());
    ASSERT_TRUE(format.use(file)) << "the sound file is refused";
    int refused = 0;
    const std::vector<std::string> forms = Damaged(sound);
    for (std::size_t i = 0; i < forms.size(); ++i) {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << forms[i];
      const std::uintmax_t before = LogSize();
      if (!format.use(file)) {
        ++refused;
        EXPECT_GT(LogSize(), before) << "form " << i << " is refused without a reason";
      }
    }
    // Cutting the file to nothing or to half must be noticed, whatever else passes.
    EXPECT_GE(refused, 2);
  }
}

// Points that would start inside the public header would be read from the header's bytes: a mesh spanning
// tens of thousands of kilometres. Such a file is refused with its reason.
TEST_F(Robustness, LasPointsThatWouldStartInsideTheHeaderAreRefused) {
  const fs::path folder = qel::test::TempDir() / "robustness" / "las offset";
  fs::remove_all(folder);
  fs::create_directories(folder);
  WriteLasPlane(folder / "plane.las", 300);
  ASSERT_TRUE(MakeMesh(folder / "plane.las", folder / "sound.qtm"));
  std::string bytes = qel::test::ReadFile(folder / "plane.las");
  for (const std::uint32_t offset : {0u, 100u, 226u}) {
    std::memcpy(bytes.data() + 96, &offset, sizeof offset);
    std::ofstream(folder / "plane.las", std::ios::binary | std::ios::trunc) << bytes;
    const std::size_t logged = qel::test::ErrorLogText().size();
    EXPECT_FALSE(MakeMesh(folder / "plane.las", folder / "made.qtm")) << offset;
    EXPECT_NE(qel::test::ErrorLogText().find("inside its public header", logged), std::string::npos)
        << offset;
  }
}

}  // namespace

// Point files as odd writers leave them: text saved with the old Mac line ends, LAS headers with a scale of 0
// or with bounds that are not finite. Each gives every point or is refused with its reason, never a mesh of
// a few points reported as made.
TEST_F(Robustness, PointFilesOfOddWritersGiveEveryPointOrTheirReason) {
  const fs::path folder = qel::test::TempDir() / "robustness" / "odd writers";
  fs::remove_all(folder);
  fs::create_directories(folder);
  WritePlane(folder / "lf.txt", 64);
  WriteLasPlane(folder / "sound.las", 64);
  const std::string text = qel::test::ReadFile(folder / "lf.txt");
  const std::string las = qel::test::ReadFile(folder / "sound.las");
  auto lineEnds = [&text](const std::string& end) {
    std::string changed;
    for (const char c : text) changed += c == '\n' ? end : std::string(1, c);
    return changed;
  };
  auto lasWith = [&las](std::size_t at, double value) {
    std::string changed = las;
    std::memcpy(changed.data() + at, &value, sizeof value);
    return changed;
  };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    std::string bytes;
    const char* extension;
    const char* reason;  ///< The refusal's reason; null: every point makes the mesh.
  } cases[] = {
      {"text ended by LF", text, ".txt", nullptr},
      {"text ended by CR LF", lineEnds("\r\n"), ".txt", nullptr},
      {"text ended by CR alone", lineEnds("\r"), ".txt", nullptr},
      {"LAS with an X scale of 0", lasWith(131, 0.0), ".las", "scale factor of X is 0"},
      {"LAS with a Y scale of 0", lasWith(139, 0.0), ".las", "scale factor of Y is 0"},
      {"LAS with a Z scale of -0", lasWith(147, -0.0), ".las", "scale factor of Z is 0"},
      {"LAS with an infinite Max X", lasWith(179, inf), ".las", nullptr},
      {"LAS with an infinite Min Y", lasWith(203, -inf), ".las", nullptr},
      {"LAS with a NaN Max Y", lasWith(195, nan), ".las", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = (folder / "input").replace_extension(c.extension);
    std::ofstream(input, std::ios::binary | std::ios::trunc) << c.bytes;
    const fs::path made = folder / "made.qtm";
    const std::size_t logged = qel::test::ErrorLogText().size();
    const bool ok = MakeMesh(input, made);
    if (c.reason) {
      EXPECT_FALSE(ok);
      EXPECT_NE(qel::test::ErrorLogText().find(c.reason, logged), std::string::npos);
      continue;
    }
    EXPECT_TRUE(ok);
    if (!ok) continue;
    const std::int32_t id = open(qel::test::Wide(made).c_str());
    ASSERT_GE(id, 0);
    QelTriMesh::TriMeshStatistics figures{};
    EXPECT_TRUE(constants(&figures));
    EXPECT_EQ(figures.pointCount, 64u);
    EXPECT_TRUE(close(id));
  }
}
