/*
 * Holds the export operations as 22 replaceable callables, from Begin to Flush. They are either
 * handed in one by one, or the object is built from four receivers for point clouds, meshes, lines
 * and labels, and BindBuffer is called once those are stored. ResetFunctions empties the 22 by
 * index, and the destructor relies on it.
 */
#include "qelpcllib/service/exportcontroller/exportcontroller_callback.h"

namespace qge {

// Callables are taken by value and moved into place without a check, so an empty one stays empty.
// The four receivers and colorsFromTexture are not set on this path.
ExportController_Callback::ExportController_Callback(
    BeginFn begin, CreateLayerPointCloudFn createLayerPointCloud, CreateLayerMeshFn createLayerMesh,
    CreateLayerLinesFn createLayerLines, CloseLayerFn closeLayer, AddCoordFn addCoord,
    AddCoordColorFn addCoordColor, AddCoordNormalFn addCoordNormal, AddCoordTexcoordFn addCoordTexcoord,
    AddCoordColorNormalFn addCoordColorNormal, AddCoordColorTexcoordFn addCoordColorTexcoord,
    AddCoordNormalTexcoordFn addCoordNormalTexcoord,
    AddCoordColorNormalTexcoordFn addCoordColorNormalTexcoord, AddLineFn addLine, AddTriangleFn addTriangle,
    AddTriangleColorFn addTriangleColor, AddTextureFn addTexture, AddRasterFn addRaster, AddLabelFn addLabel,
    RefreshNormalFn refreshNormal, ClearFn clear, FlushFn flush)
    : Begin(std::move(begin)),
      CreateLayerPointCloud(std::move(createLayerPointCloud)),
      CreateLayerMesh(std::move(createLayerMesh)),
      CreateLayerLines(std::move(createLayerLines)),
      CloseLayer(std::move(closeLayer)),
      AddCoord(std::move(addCoord)),
      AddCoordColor(std::move(addCoordColor)),
      AddCoordNormal(std::move(addCoordNormal)),
      AddCoordTexcoord(std::move(addCoordTexcoord)),
      AddCoordColorNormal(std::move(addCoordColorNormal)),
      AddCoordColorTexcoord(std::move(addCoordColorTexcoord)),
      AddCoordNormalTexcoord(std::move(addCoordNormalTexcoord)),
      AddCoordColorNormalTexcoord(std::move(addCoordColorNormalTexcoord)),
      AddLine(std::move(addLine)),
      AddTriangle(std::move(addTriangle)),
      AddTriangleColor(std::move(addTriangleColor)),
      AddTexture(std::move(addTexture)),
      AddRaster(std::move(addRaster)),
      AddLabel(std::move(addLabel)),
      RefreshNormal(std::move(refreshNormal)),
      Clear(std::move(clear)),
      Flush(std::move(flush)) {}

// BindBuffer belongs in the body: by then the initialisers have stored the receivers and the
// colour flag.
ExportController_Callback::ExportController_Callback(PointCloudFn pointCloud, MeshFn mesh, LinesFn lines_,
                                                     LabelFn label, bool colorsFromTexture_)
    : CallbackPointCloud(std::move(pointCloud)),
      CallbackMesh(std::move(mesh)),
      CallbackLines(std::move(lines_)),
      CallbackLabel(std::move(label)),
      colorsFromTexture(colorsFromTexture_) {
  BindBuffer();
}

// The body runs before member destruction, so the 22 operations let go of what they captured while
// the four receivers still exist.
ExportController_Callback::~ExportController_Callback() { ResetFunctions(); }

// The result is built directly in the object it initialises, with no copy or move, so BindBuffer
// already runs at that object's final address.
ExportController_Callback ExportController_Callback::ConstructForHostCallback(PointCloudReceiver pointCloud,
                                                                              MeshReceiver mesh,
                                                                              LinesReceiver lines,
                                                                              LabelReceiver label,
                                                                              bool colorsFromTexture) {
  // A null function pointer makes an empty callable.
  return ExportController_Callback(PointCloudFn(pointCloud), MeshFn(mesh), LinesFn(lines), LabelFn(label),
                                   colorsFromTexture);
}

// Goes from Flush (21) down to Begin (0). The start value must equal the highest case of
// ResetFunction; a callable added there without raising it would be left out.
void ExportController_Callback::ResetFunctions() {
  for (int i = 21; i >= 0; --i) ResetFunction(i);
}

// The index is the callable's place in the first constructor's parameter list, counted from 0.
// Assigning null empties it, and repeating that does no harm.
void ExportController_Callback::ResetFunction(int index) {
  switch (index) {
    case 0:
      Begin = nullptr;
      break;
    case 1:
      CreateLayerPointCloud = nullptr;
      break;
    case 2:
      CreateLayerMesh = nullptr;
      break;
    case 3:
      CreateLayerLines = nullptr;
      break;
    case 4:
      CloseLayer = nullptr;
      break;
    // Cases 5 to 12 cover the eight vertex forms: the bare coordinate, one attribute (6 to 8), two
    // (9 to 11) and all three (12).
    case 5:
      AddCoord = nullptr;
      break;
    case 6:
      AddCoordColor = nullptr;
      break;
    case 7:
      AddCoordNormal = nullptr;
      break;
    case 8:
      AddCoordTexcoord = nullptr;
      break;
    case 9:
      AddCoordColorNormal = nullptr;
      break;
    case 10:
      AddCoordColorTexcoord = nullptr;
      break;
    case 11:
      AddCoordNormalTexcoord = nullptr;
      break;
    case 12:
      AddCoordColorNormalTexcoord = nullptr;
      break;
    case 13:
      AddLine = nullptr;
      break;
    case 14:
      AddTriangle = nullptr;
      break;
    case 15:
      AddTriangleColor = nullptr;
      break;
    case 16:
      AddTexture = nullptr;
      break;
    case 17:
      AddRaster = nullptr;
      break;
    case 18:
      AddLabel = nullptr;
      break;
    case 19:
      RefreshNormal = nullptr;
      break;
    case 20:
      Clear = nullptr;
      break;
    case 21:
      Flush = nullptr;
      break;
    // Indices outside 0 to 21 change nothing. The four receivers have no index and so cannot be
    // cleared here.
    default:
      break;
  }
}

}  // namespace qge
