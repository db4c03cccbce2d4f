#pragma once
// One export of the store as a 3D page: the layers and labels become models of a plain scene under a model
// tree built from their backslash-separated names, then the view "Main" and the lights "WhiteLight" and
// "Ambient Light" are added, the scene is converted into a 3D stream and the page is laid out and written.

#include <qel/QelGeometryExporter.h>

#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf3d/exporter.h"
#include "pdf3d/scene.h"
#include "qelgeometryexporter/store/exportstore.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"

namespace qge {

using Pdf3dExportParameters = QelGeometryExporter::Pdf3dExportParameters;

/// The scene's up; also the normal of what cannot be lit otherwise.
inline constexpr pdf3d::Vec3 kUp{0, 0, 1};

inline pdf3d::Vec3 ToVec(const qel::TPoint3d<double>& p) { return {p.x, p.y, p.z}; }

/// A group of the model tree: its name before any suffix, the scene index of its group model, its children.
struct ModelTreeNode {
  std::wstring name;
  std::uint32_t index = 0;
  std::vector<std::unique_ptr<ModelTreeNode>> children;
  std::unordered_map<std::wstring, ModelTreeNode*> byName;

  /// The child with exactly this name, or a new child (name, index) appended at the end.
  ModelTreeNode& FindOrAddChild(const std::wstring& childName, std::uint32_t childIndex,
                                bool* added = nullptr);
  ModelTreeNode* FindChild(const std::wstring& childName) const;
};

enum class LayerLayout : int { Plain = 0, VertexByVertex = 1, PerTriangle = 2 };

class PDF3DConverter {
 public:
  PDF3DConverter(std::wstring path, const Pdf3dExportParameters& parameters, const ExportStore& store,
                 qel::RangeStackCallback& progress);

  bool Execute();

  bool AddLayer(const ExportLayer& layer, pdf3d::Scene& scene, bool allowSplit);
  static LayerLayout ChooseLayerLayout(const ExportLayer& layer);
  static bool SplitColouredTriangles(const ExportLayer& layer, ExportLayer& general, ExportLayer& coloured);
  bool AddLayerModel(const ExportLayer& layer, LayerLayout layout, pdf3d::Scene& scene);
  bool AddLayerPerTriangle(const ExportLayer& layer, pdf3d::Scene& scene);
  static void SetModelMaterial(std::uint8_t kind, std::uint8_t normalMode, std::uint8_t colouringMode,
                               QRGB colour, pdf3d::Model& model, bool indexed);
  static void AddModelVertices(const ExportLayer& layer, pdf3d::Model& model, bool indexed,
                               bool singleColour);
  static void AddModelTriangles(const ExportLayer& layer, pdf3d::Model& model, bool indexed);

  void PlaceInModelTree(const std::wstring& path, pdf3d::Model& model, pdf3d::Scene& scene);
  std::wstring MakeUniqueName(const std::wstring& name);
  bool AddLabel(const ExportLabel& label, pdf3d::Scene& scene);
  void AddDefaultView(pdf3d::Scene& scene) const;
  void AddLights(pdf3d::Scene& scene) const;
  bool AddLocatedRaster(const ExportLocatedRaster& raster, pdf3d::Exporter& exporter) const;

 private:
  /// The field of view of the default view, in degrees.
  static constexpr double kFieldOfView = 70.0;

  bool Fill(pdf3d::Scene& scene);
  /// False, with the reason, for a light direction that is not finite or an intensity beyond a float.
  bool LightsAreWritable() const;
  /// Whether a layer shows anything: points, or lines or triangles over its vertices.
  static bool Drawn(const ExportLayer& layer);
  /// False, naming the vertices or labels at the two ends of the scene's widest axis, when the scene spans
  /// so far that the view fitted to it stands beyond a PDF number: its figures could not be written.
  bool SceneFitsItsView() const;

  std::wstring path_;
  const Pdf3dExportParameters& parameters_;
  const ExportStore& store_;
  qel::RangeStackCallback& progress_;
  ModelTreeNode root_;
  std::unordered_map<std::wstring, std::uint32_t> uses_;  // how often each name was asked for
  std::unordered_set<std::wstring> given_;                // every name handed out
  std::list<ExportLayer> parts_;                          // the parts of split layers, read by the scene
};

/// Writes the store to `path` (ExportToPDF3D's body).
bool ExportStoreToPdf(ExportStore& store, const std::wstring& path, const Pdf3dExportParameters& parameters,
                      QelGeometryExporter::ProgressCallback callback);

}  // namespace qge
