# Install rules and the Debian package.
#
#   cmake --install <build> --prefix <prefix>   programs in bin/, manual pages
#                                               in share/man/man1/, samples in
#                                               share/doc/double_byte_tools/
#   cpack -G DEB                                (in <build>) the .deb, for /usr
include(GNUInstallDirs)

install(TARGETS enc_detect b5_norm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
    ${PROJECT_SOURCE_DIR}/man/enc_detect.1
    ${PROJECT_SOURCE_DIR}/man/b5_norm.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES
    ${PROJECT_SOURCE_DIR}/samples/README
    ${PROJECT_SOURCE_DIR}/samples/big5.txt
    ${PROJECT_SOURCE_DIR}/samples/gb.txt
    ${PROJECT_SOURCE_DIR}/samples/b5_stand.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME double-byte-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "double_byte_tools maintainers <maintainers@users.noreply.c-seed-ad097394.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tell BIG5 from GB text and normalize BIG5 variant characters")
set(CPACK_PACKAGE_DESCRIPTION
  "enc_detect tells whether a file of Chinese double-byte text is encoded in\n\
BIG5 or in GB. b5_norm copies a BIG5 file and replaces every variant form\n\
of a character that a table lists by its standard form, with a log of\n\
what it replaced.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies come from dpkg-shlibdeps where it is installed
# (dpkg-dev); otherwise the run-time libraries the programs link.
find_program(DBT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DBT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)
