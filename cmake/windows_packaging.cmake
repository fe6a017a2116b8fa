# The Windows release archive, in place of the install rules and the Debian
# package of packaging.cmake:
#
#   cpack -G ZIP       (in a mingw build) double-byte-tools-<version>-win64.zip:
#                      both programs and the library (double-byte-1.dll,
#                      include\double_byte.h), README.txt (for Windows
#                      users) and LICENSE.txt, both with CR LF line ends,
#                      the samples in samples\ and the manual pages as plain
#                      text and HTML in doc\
#
# The manual pages are rendered on the build machine with mandoc.
find_program(DBT_MANDOC mandoc REQUIRED)
set(manual_directory ${PROJECT_BINARY_DIR}/doc)
set(manual_files)
foreach(page enc_detect b5_norm)
  set(source ${PROJECT_SOURCE_DIR}/man/${page}.1)
  set(outputs ${manual_directory}/${page}.txt ${manual_directory}/${page}.html)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -DMANDOC=${DBT_MANDOC} -DSOURCE=${source}
      -DTEXT=${manual_directory}/${page}.txt -DHTML=${manual_directory}/${page}.html
      -P ${PROJECT_SOURCE_DIR}/cmake/render_manual.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/render_manual.cmake
    COMMENT "Rendering the manual page of ${page}")
  list(APPEND manual_files ${outputs})
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${manual_files})

install(TARGETS enc_detect b5_norm RUNTIME DESTINATION .)
# The library, for programs of one's own: double-byte-1.dll beside the
# programs, double_byte.h in include\. MinGW links the DLL itself
# (-L. -ldouble-byte-1), so the import library is left out.
install(TARGETS double_byte RUNTIME DESTINATION . PUBLIC_HEADER DESTINATION include
  ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${PROJECT_BINARY_DIR}/README.txt
  @ONLY NEWLINE_STYLE CRLF)
# The licence as a Windows text file: LICENSE.txt, with CR LF line ends.
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt
  @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
install(FILES ${manual_files} DESTINATION doc)
install(FILES
    ${PROJECT_SOURCE_DIR}/samples/README
    ${PROJECT_SOURCE_DIR}/samples/big5.txt
    ${PROJECT_SOURCE_DIR}/samples/gb.txt
    ${PROJECT_SOURCE_DIR}/samples/b5_stand.txt
  DESTINATION samples)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME double-byte-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tell BIG5 from GB text and normalize BIG5 variant characters")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
