#include "qellibrary/datetime/datetime.h"

namespace qel {

DateTime::DateTime() : DateTime(std::time(nullptr)) {}

DateTime::DateTime(std::time_t moment) {
  std::tm local{};
  if (!localtime_r(&moment, &local)) return;  // out of the calendar's range: stays all zero
  year = std::int64_t(local.tm_year) + 1900;
  month = std::uint8_t(local.tm_mon);
  day = std::uint8_t(local.tm_mday);
  hour = std::uint8_t(local.tm_hour);
  minute = std::uint8_t(local.tm_min);
  second = std::uint8_t(local.tm_sec);
}

}  // namespace qel
