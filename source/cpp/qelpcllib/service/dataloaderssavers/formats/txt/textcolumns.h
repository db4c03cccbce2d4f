#pragma once
// The column list of delimited text files: the host's named data types, in file order.

#include <cstdint>
#include <string>
#include <vector>

#include "qellibrary/userstruct/userstruct.h"

namespace qpcd {

struct TextColumn {
  std::wstring name;
  std::uint32_t dataType = 0;
  std::int32_t code = -1;  ///< A TextColumnCode, or the index of an additional field.
};

/// The columns of a list, laid out or still pending.
inline std::vector<TextColumn> ColumnsOf(const qel::UserStruct& list) {
  std::vector<TextColumn> columns;
  if (list.count > 0) {
    for (int i = 0; i < list.count && i < list.headers.GetCount(); ++i)
      columns.push_back({list.headers[i].Name(), list.headers[i].dataType, -1});
  } else {
    for (const qel::AddField& field : list.pendingFields)
      columns.push_back({field.Name(), field.dataType, -1});
  }
  return columns;
}

}  // namespace qpcd
