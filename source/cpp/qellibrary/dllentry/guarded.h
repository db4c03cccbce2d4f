#pragma once
// The one guard around every export: no exception leaves a library. An exception is logged with the export's
// location and becomes the export's failure value.

#include <exception>
#include <source_location>
#include <type_traits>

#include "qellibrary/log/log.h"

namespace qel {

/// Runs body and returns its result, or `failure` after logging when it throws.
template <class Result, class Body>
Result Guarded(Result failure, Body&& body,
               std::source_location where = std::source_location::current()) noexcept {
  try {
    return static_cast<Result>(body());
  } catch (const std::exception& error) {
    LogError(error.what(), where);
  } catch (...) {
    LogError("Unknown exception", where);
  }
  return failure;
}

/// The same for exports without a result.
template <class Body>
void Guarded(Body&& body, std::source_location where = std::source_location::current()) noexcept {
  try {
    body();
  } catch (const std::exception& error) {
    LogError(error.what(), where);
  } catch (...) {
    LogError("Unknown exception", where);
  }
}

}  // namespace qel

/// Declares an export with the type its public header gives it, so that the definition that follows must
/// match:
///   QEL_EXPORT(QelTriMesh, SetLanguage)
///   bool SetLanguage(const wchar_t* tag) { ... }
/// The definition must be inside extern "C" { } too, where a mismatch is a conflicting declaration.
#define QEL_EXPORT(library, name)                               \
  extern "C" {                                                  \
  [[gnu::visibility("default"), gnu::used]] library::name name; \
  }
