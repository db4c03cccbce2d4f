#pragma once
// Reader of LandXML points: every "CgPoints" list (nested ones each a list of their own) and the "P" lists
// of the surface definitions. A surface whose points repeat one of the CgPoints lists is left out. The lists
// are read last pushed first: the surfaces in reverse document order, then the CgPoints lists.
//
// x is the first number of a point text (the northing), y the second; a text of two numbers has z = 0, and
// texts of fewer numbers and elements of another name are passed over. Units are not converted.

#include <cstdint>
#include <string_view>
#include <vector>

#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader_base.h"
#include "qelpcllib/service/dataloaderssavers/formats/xml/xmldocument.h"

namespace qpcd {

class DataLoader_Xml_LandXml : public DataLoader_Base {
 public:
  explicit DataLoader_Xml_LandXml(qel::UserStruct* destination) : DataLoader_Base(destination) {}

  bool LoadPoint(ColoredPoint& point) override;
  bool IsEof() override;
  /// No additional fields.
  bool DefineFields() override;
  /// Parses the file and collects the lists; false, logged, without any point element.
  bool LoadHeaders() override;
  /// Point elements of every list, the left-out surfaces included.
  std::int64_t GetPointCountImplement() override { return count_; }

  /// The hash by which repeated point lists are recognised.
  static std::uint64_t ListHash(rapidxml::xml_node<char>* first, std::string_view name);

 private:
  struct List {
    rapidxml::xml_node<char>* first;
    std::string_view name;  ///< Of the point elements: "CgPoint" or "P".
  };
  void CollectCgPoints(rapidxml::xml_node<char>* cgPoints, std::vector<std::uint64_t>& hashes, int depth);
  void PushList(rapidxml::xml_node<char>* first, std::string_view name);

  XmlDocument document_;
  std::vector<List> lists_;  ///< Still to be read; the back is read first.
  rapidxml::xml_node<char>* current_ = nullptr;
  std::string_view currentName_;
  std::int64_t count_ = 0;
};

/// Reads up to three numbers separated by white space; the count of numbers found.
int ReadNumbers(std::string_view text, double (&values)[3]);

}  // namespace qpcd
