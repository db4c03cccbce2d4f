/*
 * Checks that DateTime splits a moment into local calendar fields and leaves no stray bytes in its
 * record. LocalMoment converts by the same local time zone, so the expected fields do not depend
 * on the machine's zone.
 */
#include "qellibrary/datetime/datetime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <new>

namespace qel {
namespace {

std::time_t LocalMoment(int year, int month0, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month0;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies; a fixed 0 could shift
  // the hour by one.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST(DateTime, BreaksDownLocalTimeWithZeroBasedMonth) {
  const DateTime march(LocalMoment(2024, 2, 5, 14, 7, 9));
  EXPECT_EQ(march.year, 2024);
  EXPECT_EQ(march.month, 2);
  EXPECT_EQ(march.day, 5);
  EXPECT_EQ(march.hour, 14);
  EXPECT_EQ(march.minute, 7);
  EXPECT_EQ(march.second, 9);
  EXPECT_EQ(march.reserved, 0u);
  EXPECT_EQ(DateTime(LocalMoment(2025, 0, 31, 0, 0, 0)).month, 0);
}

TEST(DateTime, StoredBytesHaveZeroPadding) {
  // Fill the storage with garbage first: the record must not let it through into a file.
  alignas(DateTime) unsigned char storage[sizeof(DateTime)];
  std::memset(storage, 0xAB, sizeof storage);
  // Placement new builds the record over the garbage, so a byte the constructor skips would still
  // read 0xAB.
  const DateTime* now = new (storage) DateTime();
  EXPECT_GE(now->year, 2024);
  for (int i = 13; i < 24; ++i) EXPECT_EQ(storage[i], 0) << "byte " << i;
}

}  // namespace
}  // namespace qel
