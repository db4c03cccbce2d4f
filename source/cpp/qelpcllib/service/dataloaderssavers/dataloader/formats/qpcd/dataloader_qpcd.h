#pragma once
// Reader of point-cloud block files as a point source: the detail points of level 0, block after block in
// the order of their IDs, as stored (colour, flag byte, fields), filtered by the active-point qualifier and
// carried back by the inverse of the file's matrix. Only one block is held at a time.

#include <cstdint>

#include "qellibrary/geometry/matrix.h"
#include "qelpcllib/service/blocks/blockrecords.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader_base.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"

namespace qpcd {

class DataLoader_Qpcd : public DataLoader_Base {
 public:
  DataLoader_Qpcd(qel::UserStruct* destination, const ActivePointQualifier& qualifier)
      : DataLoader_Base(destination), qualifier_(qualifier) {}

  bool OpenFileImplement(const std::wstring& path) override { return file_.Open(path); }
  bool CloseFileImplement() override {
    file_.Close();
    return true;
  }
  /// Lists the level-0 blocks by ID and sizes the block record for the largest of them.
  bool LoadHeaders() override;
  /// The destination takes the file's fields.
  bool DefineFields() override;
  /// The file's XY range, when no matrix moves the points and every point is active without a kind.
  bool GetRangeFromHeader(qel::TMinMax2d<double>& range) override;
  /// The next point; false for a point the qualifier refuses and at the end. A block that cannot be loaded
  /// ends the reading as a read error, so that no point is lost silently.
  bool LoadPoint(ColoredPoint& point) override;
  bool IsEof() override;
  /// From the header counts: special points when they are accepted, plus the classified ones when kinds are.
  std::int64_t GetPointCountImplement() override;

  const QpcdFile& File() const { return file_; }

 private:
  bool LoadNextBlock();

  QpcdFile file_;
  BlockDetail detail_;
  BlockMap blockMap_;
  BlockMap::const_iterator nextBlock_;
  SelectionFlagChecker checker_;
  ActivePointQualifier qualifier_;
  std::int64_t pointIndex_ = 0;
  std::int64_t blockPointCount_ = 0;
  bool applyMatrix_ = false;
  qel::Matrix4d inverseMatrix_;
  bool failed_ = false;
};

}  // namespace qpcd
