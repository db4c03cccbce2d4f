// Every export of the five libraries called as a careless host might call it: with nothing open, with null
// for every pointer and with ids and counts of 0, -1 and an id that was never given out. Each answers with
// its failure value (false, or -1 for an id) instead of crashing; the few that rightly succeed without a
// file are listed.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <qel/QelBigRaster.h>
#include <qel/QelContours.h>
#include <qel/QelGeometryExporter.h>
#include <qel/QelTriMesh.h>
#include <qel/QelTriPolygon.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "support/support.h"

namespace {

/// The argument of type T in round 0 (zeros), 1 (-1 and NaN) or 2 (an id never given out); pointers are
/// always null and records by value are empty.
template <class T>
T Argument(int round) {
  if constexpr (std::is_pointer_v<T>) {
    return nullptr;
  } else if constexpr (std::is_same_v<T, bool>) {
    return round == 2;
  } else if constexpr (std::is_integral_v<T>) {
    return round == 0 ? T(0) : (round == 1 ? T(-1) : T(12345));
  } else if constexpr (std::is_floating_point_v<T>) {
    return round == 0 ? T(0) : (round == 1 ? std::numeric_limits<T>::quiet_NaN() : T(12345));
  } else {
    return T{};
  }
}

/// What a call answered: a truth value, an id, or nothing to judge.
struct Answer {
  std::optional<bool> truth;
  std::optional<std::int64_t> id;
};

template <class Signature>
struct Caller;

template <class R, class... A>
struct Caller<R(A...)> {
  static Answer Call(void* symbol, int round) {
    auto* function = reinterpret_cast<R (*)(A...)>(symbol);
    Answer answer;
    if constexpr (std::is_void_v<R>) {
      function(Argument<A>(round)...);
    } else if constexpr (std::is_same_v<R, bool>) {
      answer.truth = function(Argument<A>(round)...);
    } else if constexpr (std::is_integral_v<R>) {
      answer.id = static_cast<std::int64_t>(function(Argument<A>(round)...));
    } else {
      function(Argument<A>(round)...);
    }
    return answer;
  }
};

struct ExportCall {
  const char* library;
  const char* name;
  Answer (*call)(void* symbol, int round);
};

#define QEL_EXPORT_CALL(Library, Name) {#Library, #Name, &Caller<Library::Name>::Call},
const ExportCall kCalls[] = {
#include "export_calls.inc"
};
#undef QEL_EXPORT_CALL

/// Exports that rightly answer true without a file: clearing what is not there, a budget, the exporter's
/// store calls, and a contour route without points, which is skipped.
const std::set<std::string> kTrueWithoutFile = {
    "QelTriMesh.ClearAllCrossSections", "QelBigRaster.SetMaxBufferBytes", "QelGeometryExporter.Begin",
    "QelGeometryExporter.CloseLayer",   "QelContours.MakeQctr_AddRoute",
};

/// Exports that return an id: without a file they give the no-id value of their library.
const std::set<std::string> kOpeners = {
    "QelTriMesh.OpenTriMeshFile",     "QelTriMesh.GetSelectedTriMeshId", "QelTriPolygon.OpenTriPolygonsFile",
    "QelContours.OpenQctrFile",       "QelContours.GetSelectedQctrId",   "QelBigRaster.OpenQras",
    "QelBigRaster.GetSelectedQrasId",
};

TEST(Exports, EveryExportGivesItsFailureValueWithNothingOpenAndNullPointers) {
  std::vector<void*> handles;
  std::string current;
  void* handle = nullptr;
  int called = 0;
  for (const ExportCall& c : kCalls) {
    if (current != c.library) {
      current = c.library;
      handle = dlopen((qel::test::LibraryDir() / ("lib" + current + ".so")).c_str(), RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(handle, nullptr) << current;
      handles.push_back(handle);
    }
    void* symbol = dlsym(handle, c.name);
    ASSERT_NE(symbol, nullptr) << c.library << "." << c.name;
    const std::string name = std::string(c.library) + "." + c.name;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(name + " in round " + std::to_string(round));
      const Answer answer = c.call(symbol, round);
      if (answer.truth && !kTrueWithoutFile.contains(name)) {
        EXPECT_FALSE(*answer.truth);
      }
      if (answer.id && kOpeners.contains(name)) {
        EXPECT_TRUE(*answer.id == -1 || *answer.id == 0xFFFFFFFF) << *answer.id;
      }
      ++called;
    }
  }
  EXPECT_GT(called, 3 * 180);
  for (void* h : handles) dlclose(h);
}

}  // namespace
