# Renders the manual page SOURCE as plain text into TEXT (CR LF line ends,
# for Windows editors) and as HTML into HTML, with MANDOC.
execute_process(COMMAND ${MANDOC} -Tascii ${SOURCE} OUTPUT_VARIABLE text RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "mandoc -Tascii ${SOURCE} failed")
endif()
# mandoc marks bold and underlined text by overstriking: a byte, a
# backspace, the byte again or an underscore before it.
string(ASCII 8 backspace)
string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
execute_process(COMMAND ${MANDOC} -Thtml ${SOURCE} OUTPUT_FILE ${HTML} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "mandoc -Thtml ${SOURCE} failed")
endif()
