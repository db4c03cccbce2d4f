#pragma once
// Writing a scene as a one-page PDF with a 3D annotation, in three objects used in this order:
//
//   ConversionManager  turns the scene into a 3D stream (Initialize, Convert);
//   SceneOptions       says how the annotation sits on the page and how labels and faces behave;
//   Exporter           lays out the page (size, orientation, images), builds the annotation from the
//                      converted scene and writes the file.
//
// Consumers hear what happens: an ErrorConsumer the warnings and fatal errors, a ProgressConsumer each step.
// Each phase starts with a message at step 0 and ends with one at step 100: kExportingScene ...
// kSceneExported, kExportingViews ... kViewsExported during Convert, kWritingFile ... kFileWritten from
// ExportPage to WriteAndClose. Steps between carry other texts.
//
// Nothing large is held whole: the converted scene keeps the long parts of its stream in scratch files
// beside the output, and ExportPage writes the page, packing the stream as it goes, into a file beside the
// output that WriteAndClose puts in the output's place.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pdf3d/pdfpage.h"
#include "pdf3d/scene.h"
#include "pdf3d/u3dencoder.h"

namespace pdf3d {

inline constexpr const char* kExportingScene = "Exporting scene ...";
inline constexpr const char* kSceneExported = "Conversion to U3D successful";
inline constexpr const char* kExportingViews = "Exporting views...";
inline constexpr const char* kViewsExported = "Views have been exported";
inline constexpr const char* kWritingFile = "Writing PDF File...";
inline constexpr const char* kFileWritten = "Done";

class ErrorConsumer {
 public:
  virtual ~ErrorConsumer() = default;
  virtual void Warning(const char* /*context*/, const char* /*message*/) {}
  virtual void Debug(const char* /*context*/, const char* /*message*/) {}
  /// Something the user must hear of; the operation's own result says whether it went on.
  virtual void FatalError(const char* /*context*/, const char* /*message*/) {}
};

class ProgressConsumer {
 public:
  virtual ~ProgressConsumer() = default;
  /// `step` from 0 to 100.
  virtual void ProgressStep(int /*step*/, const char* /*message*/) {}
};

/// The version of this writer, "major.minor.patch".
const char* WriterVersion();

enum class ConversionTarget : std::int32_t { U3d = 0 };

class ConversionManager {
 public:
  void RegisterErrorConsumer(ErrorConsumer* consumer) { errors_ = consumer; }
  void RegisterProgressConsumer(ProgressConsumer* consumer) { progress_ = consumer; }
  void RegisterScene(const Scene* scene) { scene_ = scene; }
  /// True (the default): elements with an index outside their positions are left out. False: such an
  /// element fails the conversion.
  void SetLeaveOutInvalidElements(bool leaveOut) { leaveOut_ = leaveOut; }
  /// The long parts of the stream go to scratch files whose paths (UTF-8) begin with `stem`; without one
  /// they stay in memory.
  void SetScratch(std::string stem) { scratch_ = std::move(stem); }

  bool Initialize(ConversionTarget target);
  /// Converts the registered scene. False without Initialize, without a scene, or on a refused element.
  bool Convert();
  const ConvertedScene& Result() const { return result_; }

 private:
  void Step(int step, const char* message);

  ErrorConsumer* errors_ = nullptr;
  ProgressConsumer* progress_ = nullptr;
  const Scene* scene_ = nullptr;
  bool leaveOut_ = true;
  bool initialized_ = false;
  bool converted_ = false;
  std::string scratch_;
  ConvertedScene result_;
};

class SceneOptions {
 public:
  /// Index of the view that the annotation opens with.
  void SetDefaultView(int index) { defaultView_ = index; }
  /// Margins of the annotation on the page, in points.
  void SetMargins(double left, double top, double right, double bottom);
  /// Keeps the label nodes named `nodeName` (or `nodeName` followed by "(n)") facing the viewer and, with
  /// `keepSize`, at a steady size on screen, through the annotation's script.
  bool AddBillboard(const std::string& nodeName, bool enabled, bool faceViewer, bool keepSize);
  /// Draws triangles from both sides when `enabled` and `value` are set.
  bool AddDoubleSidedRendering(bool enabled, bool value);

  int DefaultView() const { return defaultView_; }
  double Left() const { return left_; }
  double Top() const { return top_; }
  double Right() const { return right_; }
  double Bottom() const { return bottom_; }
  const std::vector<std::string>& Billboards() const { return billboards_; }
  bool DoubleSided() const { return doubleSided_; }

 private:
  int defaultView_ = 0;
  double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  std::vector<std::string> billboards_;
  bool doubleSided_ = false;
};

/// Page formats by number; sizes in points are those of the published ISO and US formats, and A4 for the
/// names that have none.
enum class PageSize : std::int32_t {
  A4 = 0,
  B5,
  Letter,
  Legal,
  Executive,
  A0,
  A1,
  A2,
  A3,
  A5,
  A6,
  A7,
  A8,
  A9,
  A10,
  B0,
  B1,
  B10,
  B2,
  B3,
  B4,
  B6,
  B7,
  B8,
  B9,
  C5E,
  Comm10E,
  DLE,
  Folio,
  Ledger,
  Tabloid,
  PowerPoint,
  Imperial,
  QuadElephant,
  Stockwell,
  Origami,
  Foolscap,
  A3plus,
  C0,
  C1,
  C2,
  C3,
  C4,
  C5,
  C6,
  C7,
  C8,
  C9,
  C10,
  JB3,
  JB4,
  Custom
};
enum class PageOrientation : std::int32_t { Portrait = 0, Landscape = 1 };

class PdfOptions {
 public:
  /// Takes the format's size; a number outside the table gives A4.
  void SetPageSize(PageSize size);
  void SetPageDimensions(double width, double height);
  /// Exchanges width and height when needed, so that the page is wider than high exactly in landscape.
  void SetPageOrientation(PageOrientation orientation);
  double PageWidth() const { return width_; }
  double PageHeight() const { return height_; }

  /// The size of a format in points; A4 for a number outside the table.
  static void FormatSize(PageSize size, double& width, double& height);

 private:
  double width_ = 595;
  double height_ = 842;
};

/// The largest side of a page that PDF readers take, in units of 1/72 inch.
inline constexpr double kLargestPageSide = 14400;

/// Why a page of `width` x `height` points with the margins of `options` cannot carry its annotation, or
/// null when it can: a side that is not above 0 or is beyond kLargestPageSide, a margin that is not finite,
/// an annotation of no positive width or height, or a corner beyond kLargestPdfNumber.
const char* PageLayoutFault(double width, double height, const SceneOptions& options);

enum class ExportTarget : std::int32_t { Pdf = 1 };
enum class DocumentMode : std::int32_t { Create = 0, Update = 1 };

/// The file beside `path` (UTF-8) that a document is written to before it takes the place of `path`, so that
/// a failed write leaves an existing file as it was.
std::string PartialPath(const std::string& path);

class Exporter {
 public:
  Exporter() = default;
  ~Exporter();
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;
  void RegisterErrorConsumer(ErrorConsumer* consumer) { errors_ = consumer; }
  void RegisterProgressConsumer(ProgressConsumer* consumer) { progress_ = consumer; }
  bool Initialize(ExportTarget target);
  PdfOptions& Options() { return options_; }
  /// The output path, UTF-8. The document is written to `partial` (PartialPath(path) when empty) and takes
  /// the output's place at WriteAndClose. A `partial` equal to `path` is written in place, for a caller that
  /// writes beside the file it replaces and puts it there on its own.
  void SetOutputFile(std::string path, std::string partial = {}) {
    path_ = std::move(path);
    partial_ = std::move(partial);
  }
  /// Starts a new document; updating an existing file is not supported.
  bool BeginDocument(DocumentMode mode);
  /// Places an image on the page. x, y, width and height are in points from the page's lower left corner;
  /// `pixels` holds rows of width x (3 or, with `alpha`, 4) bytes, top row first, and is read when the page
  /// is written: it must stay unchanged until then.
  bool AddImage(double x, double y, double width, double height, std::uint32_t pixelWidth,
                std::uint32_t pixelHeight, const std::uint8_t* pixels, bool alpha, ImageEncoding encoding,
                double quality);
  /// Builds the page with the annotation of the converted scene and writes it to the partial file beside
  /// the output (or the output itself, see SetOutputFile). False, with the reason to the error consumer, on a
  /// page or margins that PageLayoutFault refuses, or when the file could not be written whole.
  bool ExportPage(const ConvertedScene& scene, const SceneOptions& options);
  /// Puts the file written by ExportPage in the output's place; false when there is none or it cannot move.
  bool WriteAndClose();

 private:
  void Step(int step, const char* message);
  void Fatal(const char* context, const char* message);
  std::string WrittenPath() const { return partial_.empty() ? PartialPath(path_) : partial_; }

  ErrorConsumer* errors_ = nullptr;
  ProgressConsumer* progress_ = nullptr;
  PdfOptions options_;
  std::string path_;
  bool initialized_ = false;
  bool begun_ = false;
  std::string partial_;
  bool written_ = false;
  std::vector<PageImage> images_;
  double rect_[4] = {0, 0, 0, 0};
};

}  // namespace pdf3d
