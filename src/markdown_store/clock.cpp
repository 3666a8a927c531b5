// The store's timestamps: one reading of the UTC clock in the record's and the folder's form.
#include "markdown_store/layout.hpp"

#include <cstdio>
#include <ctime>

namespace quillbay::markdown_store {

namespace {

// Zero-padded to at least two digits. Minutes and seconds from gmtime_r lie in 0..60, so the
// eight-byte buffer always holds them.
std::string two_digits(int value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", value);
  return buf;
}

}  // namespace

// gmtime_r splits the whole seconds into UTC fields. The date-and-hour part is shared by both
// forms: the folder form adds "-MM", and the record form adds ":MM:SS", a fraction and the offset.
Stamps stamps_at(const std::timespec& time) {
  std::tm utc{};
  const std::time_t seconds = time.tv_sec;
  ::gmtime_r(&seconds, &utc);
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour);
  Stamps stamps;
  stamps.folder = std::string(date) + "-" + two_digits(utc.tm_min);
  stamps.record = std::string(date) + ":" + two_digits(utc.tm_min) + ":" + two_digits(utc.tm_sec);
  const long nanos = time.tv_nsec;
  char fraction[32] = "";
  // The fraction takes the fewest of 3, 6 or 9 digits that loses nothing. For example, 250000000
  // ns gives ".250", 1500000 ns gives ".001500", and 1500 ns gives ".000001500". Zero nanoseconds
  // write no fraction at all.
  if (nanos == 0) {
  } else if (nanos % 1000000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%03ld", nanos / 1000000);
  } else if (nanos % 1000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06ld", nanos / 1000);
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09ld", nanos);
  }
  stamps.record += fraction;
  stamps.record += "+00:00";
  return stamps;
}

Stamps stamps_now() {
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return stamps_at(now);
}

}  // namespace quillbay::markdown_store
