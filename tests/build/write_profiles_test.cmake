# core/detect/write_profiles.cmake on small sources: what it accepts, and each
# malformed source stopping it with the line named and nothing written.
#
#   cmake -DSCRIPT=core/detect/write_profiles.cmake -DSCRATCH=DIR -P write_profiles_test.cmake
cmake_minimum_required(VERSION 3.25)

set(failures 0)
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

# Runs the script on CONTENT; sets result, message and written (the output
# or "" when there is none) in the caller.
function(write_profiles name content)
  set(source "${SCRATCH}/${name}.txt")
  set(output "${SCRATCH}/${name}.cpp")
  file(WRITE "${source}" "${content}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${output} -P ${SCRIPT}
    RESULT_VARIABLE result ERROR_VARIABLE message)
  set(written "")
  if(EXISTS "${output}")
    file(READ "${output}" written)
  endif()
  set(result "${result}" PARENT_SCOPE)
  set(message "${message}" PARENT_SCOPE)
  set(written "${written}" PARENT_SCOPE)
endfunction()

function(fail name text)
  message(SEND_ERROR "${name}: ${text}")
  math(EXPR count "${failures} + 1")
  set(failures ${count} PARENT_SCOPE)
endfunction()

# Comments, blank lines, CR LF line ends, tabs, lower-case hex and leading
# zeros (not octal) are accepted; the weights land at their lead bytes.
write_profiles(accepted "# comment\r\n\r\na1\t0302 7\r\n  FF 32767 0  \r\nC0 0 010\r\n")
if(NOT result EQUAL 0)
  fail(accepted "failed: ${message}")
else()
  string(REPEAT "   0," 14 zeros)
  set(expected
    "      0, 302,${zeros}  // 0xA0" "      0,${zeros}   0,  // 0xC0" "   ${zeros}   0, 32767,  // 0xF0"
    "      0,   7,${zeros}  // 0xA0" "     10,${zeros}   0,  // 0xC0" "   ${zeros}   0,   0,  // 0xF0")
  file(STRINGS "${SCRATCH}/accepted.cpp" rows REGEX "// 0x(A0|C0|F0)$")
  if(NOT rows STREQUAL expected)
    fail(accepted "wrote the weights elsewhere:\n${written}")
  endif()
endif()

# name, source, what the message says after "FILE:LINE: "
set(rejected
  "lead_below_A1|A1 1 1\nA0 1 1\n|2: lead byte A0 is outside A1..FF"
  "lead_above_FF|100 1 1\n|1: lead byte 100 is outside A1..FF"
  "big5_weight_too_big|A1 32768 1\n|1: weight 32768 of lead byte A1 is outside 0..32767"
  "gb_weight_negative|A1 1 -1\n|1: weight -1 of lead byte A1 is outside 0..32767"
  "weight_of_many_digits|A1 1 0000099999999999999999999\n|1: weight 0000099999999999999999999 of lead byte A1 is outside 0..32767"
  "lead_repeated|# c\nA1 1 1\nB0 2 2\na1 3 3\n|4: lead byte a1 is listed again (first on line 2)"
  "weight_missing|A1 1\n|1: expected a lead byte in hexadecimal and two weights, found \"A1 1\""
  "not_a_number|A1 1 x\n|1: expected a lead byte in hexadecimal and two weights, found \"A1 1 x\""
  "one_field_too_many|A1 1 2 3\n|1: expected a lead byte in hexadecimal and two weights")
foreach(case IN LISTS rejected)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 content)
  list(GET fields 2 expected)
  write_profiles(${name} "${content}")
  string(REPLACE "\n" " " flat "${message}")
  string(REGEX REPLACE "[ ]+" " " flat "${flat}")
  if(result EQUAL 0)
    fail(${name} "accepted")
  elseif(NOT written STREQUAL "")
    fail(${name} "wrote an output")
  else()
    string(FIND "${flat}" "${name}.txt:${expected}" at)
    if(at EQUAL -1)
      fail(${name} "the message does not say \"${name}.txt:${expected}\":\n${message}")
    endif()
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
