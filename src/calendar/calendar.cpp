#include "calendar/calendar.h"

namespace kivo {
const std::array<const char*, 8> weekdayNames{"none", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::array<const char*, 13> monthNames{"", "January", "February", "March", "April", "May", "June",
                                             "July", "August", "September", "October", "November", "December"};
const std::array<uint16_t, 13> monthLengths{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const std::array<uint16_t, 13> daysBeforeMonth{0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// STUB: to be written
uint32_t dayNumberOf(uint16_t, uint16_t, uint16_t) { return 0; }
uint8_t weekdayOf(uint32_t) { return 0; }
uint16_t daysInMonth(uint16_t, uint16_t) { return 0; }
void completeDate(CalDate&) {}
uint32_t nextDay(CalDate&) { return 0; }
int16_t fullYear(int16_t y) { return y; }
int16_t shortYear(int16_t y) { return y; }
}  // namespace kivo
