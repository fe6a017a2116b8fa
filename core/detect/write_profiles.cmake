# Writes the C++ tables of the reference profiles from profiles.txt:
#
#   cmake -DSOURCE=profiles.txt -DOUTPUT=profiles.cpp -P write_profiles.cmake
#
# Each line that is not empty or a '#' comment is "LEAD BIG5 GB": the lead
# byte in hexadecimal and its two weights in decimal. A malformed line, a
# lead byte outside A1..FF, a weight outside 0..32767 or a lead byte listed
# twice stops it with the file and line named, and nothing is written.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "usage: cmake -DSOURCE=profiles.txt -DOUTPUT=profiles.cpp -P write_profiles.cmake")
endif()

function(reject text)
  message(FATAL_ERROR "${SOURCE}:${line_number}: ${text}")
endfunction()

# The weights of lead byte 0x80 + i are big5_<i> and gb_<i>.
foreach(i RANGE 127)
  set(big5_${i} 0)
  set(gb_${i} 0)
endforeach()

file(STRINGS "${SOURCE}" lines)
set(line_number 0)
foreach(line IN LISTS lines)
  math(EXPR line_number "${line_number} + 1")
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9A-Fa-f]+)[ \t]+(-?[0-9]+)[ \t]+(-?[0-9]+)$")
    reject("expected a lead byte in hexadecimal and two weights, found \"${line}\"")
  endif()
  set(lead_text ${CMAKE_MATCH_1})
  set(weights ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})

  # Leading zeros are dropped before the digits are counted, so that a long
  # number is rejected before it could overflow the arithmetic.
  string(REGEX MATCH "[^0].*|0$" digits "${lead_text}")
  string(LENGTH "${digits}" length)
  set(lead 0)
  if(length LESS_EQUAL 2)
    math(EXPR lead "0x${digits}")
  endif()
  if(lead LESS 161)
    reject("lead byte ${lead_text} is outside A1..FF")
  endif()
  math(EXPR index "${lead} - 0x80")
  if(DEFINED first_line_of_${index})
    reject("lead byte ${lead_text} is listed again (first on line ${first_line_of_${index}})")
  endif()
  set(first_line_of_${index} ${line_number})

  # Written without their leading zeros, which C++ would read as octal.
  set(values "")
  foreach(weight IN LISTS weights)
    string(REGEX MATCH "[^0-].*|0$" digits "${weight}")
    string(LENGTH "${digits}" length)
    if(weight MATCHES "^-" OR length GREATER 5 OR digits GREATER 32767)
      reject("weight ${weight} of lead byte ${lead_text} is outside 0..32767")
    endif()
    list(APPEND values ${digits})
  endforeach()
  list(GET values 0 big5_${index})
  list(GET values 1 gb_${index})
endforeach()

# One row per sixteen lead byte values, each weight right-aligned in three
# columns, the row's first lead byte named at its end.
function(table_rows profile out)
  set(rows "")
  set(i 0)
  foreach(row_digit 8 9 A B C D E F)
    set(row "   ")
    foreach(column RANGE 15)
      set(weight "${${profile}_${i}}")
      string(LENGTH "${weight}" length)
      while(length LESS 3)
        string(PREPEND weight " ")
        math(EXPR length "${length} + 1")
      endwhile()
      string(APPEND row " ${weight},")
      math(EXPR i "${i} + 1")
    endforeach()
    string(APPEND rows "${row}  // 0x${row_digit}0\n")
  endforeach()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()
table_rows(big5 big5_rows)
table_rows(gb gb_rows)

file(WRITE "${OUTPUT}" "// Written by core/detect/write_profiles.cmake from core/detect/profiles.txt: edit that.
#include \"core/detect/profiles.h\"

namespace detect {

// One row per sixteen lead byte values, the first named at its end.
// clang-format off
const int16_t big5_profile[lead_byte_values] = {
${big5_rows}};

const int16_t gb_profile[lead_byte_values] = {
${gb_rows}};
// clang-format on

}  // namespace detect
")
