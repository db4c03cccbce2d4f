/*
 * Parses a LandXML file into an XML tree and hands out its points one at a time. LoadHeaders
 * builds the tree, counts the point elements and stacks in lists_ the first element of each list
 * to be read. LoadPoint then pops a list and walks its siblings through current_ until the stack
 * is empty. The stacked pointers lead into document_, so they hold only until it is loaded again.
 */
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/xml_landxml/dataloader_xml_landxml.h"

#include <algorithm>

#include "qellibrary/log/log.h"
#include "qelpcllib/service/dataloaderssavers/formats/txt/textnumbers.h"
#include "qelpcllib/service/functions/hashbytes.h"

namespace qpcd {

namespace {

constexpr std::string_view kCgPoints = "CgPoints";
constexpr std::string_view kCgPoint = "CgPoint";
constexpr std::string_view kPoint = "P";

// Returns node itself when its name matches, so a caller steps on by passing next_sibling();
// passing the match again would never advance. Null marks the end of the siblings.
rapidxml::xml_node<char>* NextNamed(rapidxml::xml_node<char>* node, std::string_view name) {
  while (node && std::string_view(node->name(), node->name_size()) != name) node = node->next_sibling();
  return node;
}

}  // namespace

// Stops at the first text that is no number and leaves the remaining values untouched: "4.5 7"
// sets two values, returns 2 and keeps what the caller had in values[2].
int ReadNumbers(std::string_view text, double (&values)[3]) {
  std::size_t at = 0;
  int found = 0;
  for (; found < 3; ++found) {
    const ParsedNumber<double> n = ParseReal(text, at);
    if (!n.found) break;
    values[found] = n.value;
    at = n.end;
  }
  return found;
}

// Works on the bytes of the texts, not on the numbers in them, so "1.0 2.0" and "1 2" count as
// different points.
std::uint64_t DataLoader_Xml_LandXml::ListHash(rapidxml::xml_node<char>* first, std::string_view name) {
  std::uint64_t seed = 0;
  for (auto* p = NextNamed(first, name); p; p = NextNamed(p->next_sibling(), name)) {
    const std::string_view text = XmlDocument::Text(p);
    seed = FoldHash(seed, HashWord(HashBytes(text.data(), text.size())));
  }
  return seed;
}

bool DataLoader_Xml_LandXml::DefineFields() {
  destination->Clear(true);
  destination->Build();
  return true;
}

void DataLoader_Xml_LandXml::PushList(rapidxml::xml_node<char>* first, std::string_view name) {
  if (first) lists_.push_back({first, name});
}

void DataLoader_Xml_LandXml::CollectCgPoints(rapidxml::xml_node<char>* cgPoints,
                                             std::vector<std::uint64_t>& hashes, int depth) {
  // Bounds the recursion; groups nested deeper than this are neither counted nor read.
  if (depth > kMaxXmlDepth) return;
  rapidxml::xml_node<char>* first = XmlDocument::Child(cgPoints, kCgPoint);
  for (auto* p = first; p; p = NextNamed(p->next_sibling(), kCgPoint)) ++count_;
  if (first) {
    hashes.push_back(ListHash(first, kCgPoint));
    PushList(first, kCgPoint);
  }
  for (auto* nested = XmlDocument::Child(cgPoints, kCgPoints); nested;
       nested = NextNamed(nested->next_sibling(), kCgPoints))
    CollectCgPoints(nested, hashes, depth + 1);
}

bool DataLoader_Xml_LandXml::LoadHeaders() {
  std::string error;
  MoveFilePointerToStart();
  if (!document_.Load(stream, error)) return qel::Fail(qel::Site{195}, error);
  rapidxml::xml_node<char>* root = document_.Root();
  if (!root) return qel::Fail(qel::Site{117});
  count_ = 0;
  lists_.clear();
  std::vector<std::uint64_t> cgHashes;
  // The CgPoints hashes must be complete before the surfaces are compared with them. Surfaces are
  // not compared with each other, so two equal ones are both read.
  for (auto* cg = XmlDocument::Child(root, kCgPoints); cg; cg = NextNamed(cg->next_sibling(), kCgPoints))
    CollectCgPoints(cg, cgHashes, 0);
  for (auto* surfaces = XmlDocument::Child(root, "Surfaces"); surfaces;
       surfaces = NextNamed(surfaces->next_sibling(), "Surfaces")) {
    for (auto* surface = XmlDocument::Child(surfaces, "Surface"); surface;
         surface = NextNamed(surface->next_sibling(), "Surface")) {
      rapidxml::xml_node<char>* pnts = XmlDocument::Child(XmlDocument::Child(surface, "Definition"), "Pnts");
      rapidxml::xml_node<char>* first = XmlDocument::Child(pnts, kPoint);
      if (!first) continue;
      // Counted before the test for a repeat: 100 CgPoints repeated by one surface make count_
      // 200, while LoadPoint gives 100.
      for (auto* p = first; p; p = NextNamed(p->next_sibling(), kPoint)) ++count_;
      // The common case of one point list stored twice gives each point once.
      const std::uint64_t hash = ListHash(first, kPoint);
      if (std::find(cgHashes.begin(), cgHashes.end(), hash) != cgHashes.end()) continue;
      PushList(first, kPoint);
    }
  }
  current_ = nullptr;
  if (count_ == 0) {
    // The numbered line carries no text: the reason stands before it.
    qel::LogError("the LandXML file holds no points: no CgPoints and no surface with points");
    return qel::Fail(qel::Site{190});
  }
  return true;
}

bool DataLoader_Xml_LandXml::IsEof() { return !current_ && lists_.empty(); }

bool DataLoader_Xml_LandXml::LoadPoint(ColoredPoint& point) {
  for (;;) {
    if (!current_) {
      if (lists_.empty()) return false;
      current_ = lists_.back().first;
      currentName_ = lists_.back().name;
      lists_.pop_back();
    }
    rapidxml::xml_node<char>* element = NextNamed(current_, currentName_);
    // Moved on before the text is read, so that a continue below passes over this element instead
    // of meeting it again.
    current_ = element ? NextNamed(element->next_sibling(), currentName_) : nullptr;
    if (!element) continue;
    double values[3] = {0.0, 0.0, 0.0};
    if (ReadNumbers(XmlDocument::Text(element), values) < 2) continue;
    point.x = values[0];
    point.y = values[1];
    point.z = values[2];
    point.SetColor(128, 128, 128);
    return true;
  }
}

}  // namespace qpcd
