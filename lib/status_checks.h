// The checks of the cores as the library makes them: a failed check is
// recorded with its code and place, and the core stops with a status.
#pragma once

#include <cstdint>

#include "core/failure_codes.h"
#include "lib/double_byte.h"

namespace library {

struct status_checks {
  dbt_failure failure{};

  bool range(int64_t value, int64_t low, int64_t high, core::failure_place place) {
    if (value >= low && value <= high) return true;
    record(core::range_check_error, place);
    return false;
  }
  bool quotient(double dividend, double divisor, core::failure_place place, double& result) {
    if (divisor == 0.0) {
      record(core::division_by_zero, place);
      return false;
    }
    result = dividend / divisor;
    return true;
  }
  void record(uint16_t code, core::failure_place place) {
    if (failure.code == 0) failure = {code, place.place_segment, place.place_offset};
  }
};

}  // namespace library
