# Install rules and the Debian package.
#
#   cmake --install <build> --prefix <prefix>   programs in bin/, manual pages
#                                               (gzipped) in share/man/man1/,
#                                               samples, copyright and
#                                               changelog.gz in
#                                               share/doc/double-byte-tools/
#   cpack -G DEB                                (in <build>) the .deb, for /usr
include(GNUInstallDirs)

# The documentation directory has the package's name.
set(DBT_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/double-byte-tools)

install(TARGETS enc_detect b5_norm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${PROJECT_BINARY_DIR}/table/b5_table DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the changelog are installed gzipped (-n: no name or time
# stamp, so that the same text gives the same bytes).
set(DBT_GZIPPED)
foreach(source man/enc_detect.1 man/b5_norm.1 man/b5_table.1 packaging/changelog)
  set(gzipped ${PROJECT_BINARY_DIR}/${source}.gz)
  add_custom_command(OUTPUT ${gzipped}
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/${source} ${gzipped}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND DBT_GZIPPED ${gzipped})
endforeach()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man ${PROJECT_BINARY_DIR}/packaging)
add_custom_target(gzipped_documents ALL DEPENDS ${DBT_GZIPPED})
install(FILES
    ${PROJECT_BINARY_DIR}/man/enc_detect.1.gz
    ${PROJECT_BINARY_DIR}/man/b5_norm.1.gz
    ${PROJECT_BINARY_DIR}/man/b5_table.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES
    ${PROJECT_SOURCE_DIR}/samples/README
    ${PROJECT_SOURCE_DIR}/samples/big5.txt
    ${PROJECT_SOURCE_DIR}/samples/gb.txt
    ${PROJECT_SOURCE_DIR}/samples/b5_stand.txt
    ${PROJECT_SOURCE_DIR}/packaging/copyright
    ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${DBT_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME double-byte-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "double_byte_tools maintainers <maintainers@users.noreply.c-seed-ad097394.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tell BIG5 from GB text and normalize BIG5 variant characters")
set(CPACK_PACKAGE_DESCRIPTION
  "enc_detect tells whether a file of Chinese double-byte text is encoded in\n\
BIG5 or in GB. b5_norm copies a BIG5 file and replaces every variant form\n\
of a character that a table lists by its standard form, with a log of\n\
what it replaced. b5_table builds that table for the files at hand from\n\
the variant data of OpenCC and of the Unihan database.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# b5_table is a Python 3 script. Its variant data (opencc, which brings the
# dictionaries in libopencc1.1, and unicode-data) are recommended, not
# required: enc_detect and b5_norm need neither, and b5_table also reads
# data from directories given with --opencc and --unihan.
set(DBT_DEBIAN_DEPENDS "python3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "opencc, unicode-data")
# The library dependencies come from dpkg-shlibdeps where it is installed
# (dpkg-dev); otherwise the run-time libraries the programs link.
find_program(DBT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DBT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${DBT_DEBIAN_DEPENDS}")
else()
  # The release build links libstdc++ and libgcc in: only the C library remains.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${DBT_DEBIAN_DEPENDS}, libc6")
endif()

include(CPack)
