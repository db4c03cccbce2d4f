#include "pointfiles.h"

#include <cstdlib>

#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver.h"

namespace qel::bench {

void WritePointFile(const std::filesystem::path& path, const std::vector<TPoint3d<double>>& points) {
  qpcd::DataSaver saver;
  saver.lasProperties.versionMinor = 2;
  saver.lasProperties.scale[0] = saver.lasProperties.scale[1] = saver.lasProperties.scale[2] = 0.001;
  // Text columns "X" and "Y" carry y and x; name them so that the file holds x, y, z in this order.
  for (const wchar_t* name : {L"Y", L"X", L"Z"})
    saver.textColumns.AppendField(qel::AddField(name, qel::DataType::Double));
  saver.textColumns.Build();
  if (!saver.MakeFile(path.wstring())) std::abort();
  qpcd::ColoredPoint c;
  for (const auto& p : points) {
    c.x = p.x;
    c.y = p.y;
    c.z = p.z;
    if (!saver.SaveNextPoint(c)) std::abort();
  }
  if (!saver.CloseFile()) std::abort();
}

}  // namespace qel::bench
