/*
 * Shifts a day-count date-time by minutes, at 1440 to a day, in long double.
 */
#include "controlpanel/RDDNSu.h"

namespace morvane {

double AddMinutes(double When, double Minutes) {
  return static_cast<double>(static_cast<long double>(When) +
                             static_cast<long double>(Minutes) / 1440.0L);
}

}  // namespace morvane
