/*
 * Writes the date by hand into a buffer that each thread owns, so no lock is needed and the locale
 * cannot change the day and month names.
 */
#include "http/date.hpp"

#include <ctime>

namespace http {
namespace {

constexpr char k_days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr char k_months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes two digits with a leading zero, 7 as "07"; `value` must be 0 to 99.
void put2(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// The -1 differs from any present time, so a thread's first call fills `text`, which has no
// terminator.
struct DateCache {
  std::time_t second = -1;
  char text[29];
};

}  // namespace

std::string_view http_date() {
  thread_local DateCache cache;
  std::time_t now = std::time(nullptr);
  if (now != cache.second) {
    std::tm utc;
    gmtime_r(&now, &utc);
    char* t = cache.text;
    // Fixed layout: "Www, DD Mmm YYYY HH:MM:SS GMT"; years past 9999 are not a concern.
    for (int i = 0; i < 3; ++i) t[i] = k_days[utc.tm_wday][i];
    t[3] = ',';
    t[4] = ' ';
    put2(t + 5, utc.tm_mday);
    t[7] = ' ';
    for (int i = 0; i < 3; ++i) t[8 + i] = k_months[utc.tm_mon][i];
    t[11] = ' ';
    // tm_year counts from 1900: 124 gives 2024, written as 20 and 24.
    int year = utc.tm_year + 1900;
    put2(t + 12, year / 100);
    put2(t + 14, year % 100);
    t[16] = ' ';
    put2(t + 17, utc.tm_hour);
    t[19] = ':';
    put2(t + 20, utc.tm_min);
    t[22] = ':';
    put2(t + 23, utc.tm_sec);
    t[25] = ' ';
    t[26] = 'G';
    t[27] = 'M';
    t[28] = 'T';
    cache.second = now;
  }
  return {cache.text, sizeof cache.text};
}

}  // namespace http
