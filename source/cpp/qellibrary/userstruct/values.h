#pragma once
// Moving values between the ten user-struct data types. Two kinds of conversion:
// - ReadTypedValue / WriteTypedValue convert as the language does (a narrower integer keeps its low bits);
// - Saturate clamps to the target's range, truncating floating values toward zero, which is what every
//   accessor of a user struct does.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "qellibrary/userstruct/addfield.h"

namespace qel {

/// `value` in the type `To`, clamped to its range. A NaN becomes 0 in an integer type.
template <typename To, typename From>
constexpr To Saturate(From value) {
  if constexpr (std::is_floating_point_v<To>) {
    if constexpr (std::is_same_v<To, float> && std::is_same_v<From, double>) {
      if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
      if (value < std::numeric_limits<float>::lowest()) return std::numeric_limits<float>::lowest();
    }
    return static_cast<To>(value);
  } else if constexpr (std::is_integral_v<From>) {
    if (std::cmp_less(value, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (std::cmp_greater(value, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(value);
  } else {
    if (value != value) return 0;
    const double whole = std::trunc(static_cast<double>(value));
    // 2^bits as a double, exact for every width; the integer maximum itself would round up to it for 64 bits.
    constexpr double above = static_cast<double>(std::numeric_limits<To>::max()) + 1.0;
    constexpr double lowest = static_cast<double>(std::numeric_limits<To>::min());
    if (whole >= above) return std::numeric_limits<To>::max();
    if (whole < lowest) return std::numeric_limits<To>::min();
    return static_cast<To>(whole);
  }
}

template <typename T>
inline T LoadValue(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void StoreValue(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

/// Calls `f(T{})` with T the C++ type of a data-type code; false, without a call, for a code outside the
/// table.
template <typename F>
inline bool VisitDataType(std::uint32_t code, F&& f) {
  switch (code) {
    case 0:
      f(std::int8_t{});
      return true;
    case 1:
      f(std::int16_t{});
      return true;
    case 2:
      f(std::int32_t{});
      return true;
    case 3:
      f(std::int64_t{});
      return true;
    case 4:
      f(std::uint8_t{});
      return true;
    case 5:
      f(std::uint16_t{});
      return true;
    case 6:
      f(std::uint32_t{});
      return true;
    case 7:
      f(std::uint64_t{});
      return true;
    case 8:
      f(float{});
      return true;
    case 9:
      f(double{});
      return true;
    default:
      return false;
  }
}

/// The value stored at `p` as `dataType`, converted to T as the language converts (floating values beyond an
/// integer type are clamped rather than left undefined). 0 for a null pointer or an unknown code.
template <typename T>
inline T ReadTypedValue(const void* p, std::int32_t dataType) {
  T result{};
  if (!p) return result;
  VisitDataType(static_cast<std::uint32_t>(dataType), [&](auto stored) {
    using S = decltype(stored);
    const S v = LoadValue<S>(p);
    if constexpr (std::is_floating_point_v<S> && std::is_integral_v<T>)
      result = Saturate<T>(v);
    else
      result = static_cast<T>(v);
  });
  return result;
}

/// Stores `value` at `p` as `dataType` (its bytes only), converted as the language converts. Nothing for a
/// null pointer or an unknown code.
template <typename T>
inline void WriteTypedValue(T value, void* p, std::int32_t dataType) {
  if (!p) return;
  VisitDataType(static_cast<std::uint32_t>(dataType), [&](auto stored) {
    using S = decltype(stored);
    if constexpr (std::is_floating_point_v<T> && std::is_integral_v<S>)
      StoreValue<S>(p, Saturate<S>(value));
    else
      StoreValue<S>(p, static_cast<S>(value));
  });
}

/// The value stored at `p` as `dataType`, saturated to T; 0 for an unknown code.
template <typename T>
inline T ReadSaturated(const unsigned char* p, std::uint32_t dataType) {
  T result{};
  VisitDataType(dataType, [&](auto stored) { result = Saturate<T>(LoadValue<decltype(stored)>(p)); });
  return result;
}

/// Stores `value` saturated to `dataType`; nothing for an unknown code.
template <typename T>
inline void WriteSaturated(T value, unsigned char* p, std::uint32_t dataType) {
  VisitDataType(dataType, [&](auto stored) {
    using S = decltype(stored);
    StoreValue<S>(p, Saturate<S>(value));
  });
}

}  // namespace qel
