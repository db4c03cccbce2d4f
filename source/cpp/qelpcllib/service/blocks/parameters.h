#pragma once
// The parameter blocks that the host fills through setter calls before a long operation: the making
// parameters of the block-file and mesh makers and the export parameters of the point exporter, with the
// export block list that turns into one output file and one rectangle selection per group; and the drawing
// records whose hashes tell viewers when to rebuild.

#include <cstdint>
#include <string>
#include <vector>

#include "qellibrary/coloring/color.h"
#include "qellibrary/coloring/coloringparameters.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/opengl/viewmatrixes.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qelpcllib/service/checker/flagchecker.h"
#include "qelpcllib/service/checker/selection.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader.h"
#include "qelpcllib/service/dataloaderssavers/formats/las/lasheader.h"
#include "qelpcllib/service/dataloaderssavers/formats/txt/txtreadersettings.h"

namespace qpcd {

struct MakerParameters {
  qel::UserStruct dataTypes;      ///< Per-point fields the loaders read.
  qel::UserStruct outputFields;   ///< Fields the mesh maker writes; never reset.
  qel::Matrix4d transformMatrix;  ///< Applied to input points by the loaders.
  qel::Matrix4d viewMatrix;       ///< Stored as the new file's matrix; not reset.
  TxtReaderSettings txtReader{};
  ActivePointQualifier activePointQualifier = AllActiveQualifier;
  BlockConversionParameters blockConversionParameters;
  std::uint8_t options = 0;  ///< Bit 0: no zoom levels; bit 1: no levels above the first zoom level.
  std::vector<std::uint8_t> priorities;           ///< Non-empty: zoom levels by the priority rule.
  std::uint8_t loadRangeOnOpen = 0;               ///< Not reset.
  TransformFunction transformFunction = nullptr;  ///< Not reset.
  LlToXyFunction llToXyFunction = nullptr;        ///< Not reset.

  /// Back to the defaults, sparing the view matrix, the output fields, loadRangeOnOpen and the host
  /// functions.
  void Reset();
};

/// One output file of a point export with the selection of what goes into it.
struct ExportOutput {
  std::wstring fileName;
  Selection selection;
};

/// One parsed group of the export block list.
struct ExportBlock {
  std::wstring name;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct ExportParameters {
  std::vector<ExportOutput> outputs;
  qel::UserStruct dataTypes;
  TxtReaderSettings txtReader{};
  qel::Matrix4d transformMatrix;
  double stepDistance = 0.0;
  BlockConversionParameters blockConversionParameters;
  TransformFunction transformFunction = nullptr;  ///< Not reset.
  LasProperties lasProperties;                    ///< Not reset.
  std::uint8_t samplingType = 1;

  /// Back to the defaults, sparing the host function and the LAS properties.
  void Reset();
};

/// Groups of five space-separated pieces: name, x1, y1, x2, y2 (numbers as wcstod reads them, NaN where
/// none can be read). At most `count` groups; a count beyond the text stops after the last complete group.
void ParseExportBlockList(std::wstring_view text, std::int32_t count, std::vector<ExportBlock>& blocks);

/// Replaces the output list by one entry per group: the pattern's folder and title with the group's name
/// and the pattern's extension, and a selection of the group's rectangle. A group name holding a slash or
/// backslash would write outside the folder: it is refused (logged) and the list is left empty.
bool MakeSelectionFromExportBlocks(std::wstring_view pattern, const IDataFile& file,
                                   const std::vector<ExportBlock>& blocks, const qel::ViewMatrixes& view,
                                   std::vector<ExportOutput>& outputs);

/// A switch and a colour: a non-zero switch draws a pass in the colour.
struct [[gnu::packed]] SwitchedColor {
  std::uint8_t enabled = 0;
  QRGB color{128, 128, 128};
};
static_assert(sizeof(SwitchedColor) == 4);

/// How a mesh is drawn in three passes: wire lines, filled surface, points. The host hands it over as 24
/// bytes.
struct ColorSettings {
  SwitchedColor passColors[3];
  std::uint8_t passMask = 2;  ///< Bit i: pass i is drawn.
  std::uint8_t padding[3] = {};
  float pointSize = 1.0f;
  float lineWidth = 1.0f;
};
static_assert(sizeof(ColorSettings) == 24 && offsetof(ColorSettings, passMask) == 12 &&
              offsetof(ColorSettings, pointSize) == 16 && offsetof(ColorSettings, lineWidth) == 20);

/// Change detection of the drawing settings; the padding does not enter, and -0.0 equals +0.0.
std::uint64_t ColorSettingsHash(const ColorSettings& settings);
/// Change detection of the 32-byte square-mesh view-parameter record; bytes 16-23 do not enter.
std::uint64_t ViewParametersHash(const std::uint8_t (&record)[32]);

}  // namespace qpcd
