# Install rules and the Debian packages.
#
#   cmake --install <build> --prefix <prefix>
#       programs in bin/, manual pages (gzipped) in share/man/man1/, samples,
#       copyright and changelog.gz in share/doc/double-byte-tools/; the
#       library libdouble-byte in the library directory (lib/, or
#       lib/<multiarch>/ for /usr on Debian) with its pkg-config file in
#       pkgconfig/ there, double_byte.h in include/, the Python module in
#       lib/python3/dist-packages/double_byte/ (DBT_INSTALL_PYTHONDIR) with
#       the manual page of its corpus command; each
#       package's copyright and changelog.gz in share/doc/<package>/
#   cpack -G DEB
#       (in a build configured with -DCMAKE_INSTALL_PREFIX=/usr, as
#       scripts/check_package.sh makes it) one .deb for each component:
#         tools        double-byte-tools     the programs
#         library      libdouble-byte1       the shared library
#         development  libdouble-byte-dev    header, pkg-config file, .so link
#         python       python3-double-byte   the Python module
include(GNUInstallDirs)

set(DBT_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE PATH
  "Directory of the Python module double_byte, under the prefix unless absolute")

set(DBT_TOOLS_PACKAGE double-byte-tools)
set(DBT_LIBRARY_PACKAGE libdouble-byte1)
set(DBT_DEVELOPMENT_PACKAGE libdouble-byte-dev)
set(DBT_PYTHON_PACKAGE python3-double-byte)

# The programs.
install(TARGETS enc_detect b5_norm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(PROGRAMS ${PROJECT_BINARY_DIR}/bin/b5_table DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT tools)

# Manual pages and the changelog are installed gzipped (-n: no name or time
# stamp, so that the same text gives the same bytes).
set(DBT_GZIPPED)
foreach(source man/enc_detect.1 man/b5_norm.1 man/b5_table.1 man/double_byte.corpus.1
    man/double-byte.1 packaging/changelog)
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
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES
    ${PROJECT_SOURCE_DIR}/samples/README
    ${PROJECT_SOURCE_DIR}/samples/big5.txt
    ${PROJECT_SOURCE_DIR}/samples/gb.txt
    ${PROJECT_SOURCE_DIR}/samples/b5_stand.txt
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DBT_TOOLS_PACKAGE} COMPONENT tools)

# Every package has the copyright and the changelog in its documentation
# directory, which has the package's name.
foreach(component tools library development python)
  string(TOUPPER ${component} upper)
  install(FILES
      ${PROJECT_SOURCE_DIR}/packaging/copyright
      ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DBT_${upper}_PACKAGE} COMPONENT ${component})
endforeach()

# The library: libdouble-byte.so.<version> and its soname link in the
# package of the run-time library, the link for -ldouble-byte and the
# header in the development package.
install(TARGETS double_byte
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The pkg-config file is written when it is installed, for the prefix
# installed to.
install(CODE "
  set(DBT_PC_SOURCE \"${PROJECT_SOURCE_DIR}/lib/double-byte.pc.in\")
  set(DBT_PC_FILE \"${PROJECT_BINARY_DIR}/packaging/double-byte.pc\")
  set(DBT_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(DBT_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_pkgconfig.cmake\")"
  COMPONENT development)

# The Python module: every .py file of python/double_byte, none of the
# byte code or the caches that running it or checking it from the source
# leaves there; and the manual page of its corpus command.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/double_byte DESTINATION ${DBT_INSTALL_PYTHONDIR}
  COMPONENT python
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed"
  PATTERN "__pycache__" EXCLUDE PATTERN ".mypy_cache" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/man/double_byte.corpus.1.gz
    ${PROJECT_BINARY_DIR}/man/double-byte.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT python)

# The command double-byte, with the module: it finds the module and the
# library's soname from its own directory (relative paths, for any prefix).
function(dbt_from_bindir variable path)
  if(IS_ABSOLUTE "${path}")
    set(${variable} "${path}" PARENT_SCOPE)
  else()
    file(RELATIVE_PATH relative /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${path})
    set(${variable} "${relative}" PARENT_SCOPE)
  endif()
endfunction()
dbt_from_bindir(DBT_MODULE_DIRECTORY ${DBT_INSTALL_PYTHONDIR})
dbt_from_bindir(dbt_library_directory ${CMAKE_INSTALL_LIBDIR})
set(DBT_LIBRARY "${dbt_library_directory}/$<TARGET_SONAME_FILE_NAME:double_byte>")
configure_file(${PROJECT_SOURCE_DIR}/programs/double-byte/double-byte.py
  ${PROJECT_BINARY_DIR}/packaging/double-byte.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/double-byte
  INPUT ${PROJECT_BINARY_DIR}/packaging/double-byte.in)
install(PROGRAMS ${PROJECT_BINARY_DIR}/packaging/double-byte DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT python)
# Its metadata beside it, for importlib.metadata.version("double_byte") and
# the tools that list what is installed.
set(DBT_DIST_INFO ${PROJECT_BINARY_DIR}/packaging/double_byte-${PROJECT_VERSION}.dist-info)
file(WRITE ${DBT_DIST_INFO}/METADATA "Metadata-Version: 2.1
Name: double_byte
Version: ${PROJECT_VERSION}
Summary: BIG5 or GB detection, triage of any text file, and BIG5 variant normalization
License: MIT
Requires-Python: >=3.11
")
file(WRITE ${DBT_DIST_INFO}/INSTALLER "dpkg\n")
install(DIRECTORY ${DBT_DIST_INFO} DESTINATION ${DBT_INSTALL_PYTHONDIR} COMPONENT python)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${DBT_TOOLS_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "double_byte_tools maintainers <maintainers@users.noreply.c-seed-ad097394.example>")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools library development python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Control files (maintainer scripts among them) keep the modes dpkg wants:
# 0755 for scripts, 0644 for the rest.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each package's description is its own: the first line is the synopsis.
# (CPack would put CPACK_PACKAGE_DESCRIPTION_SUMMARY before every one.)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "tell BIG5 from GB text and normalize BIG5 variant characters
enc_detect tells whether a file of Chinese double-byte text is encoded in
BIG5 or in GB. b5_norm copies a BIG5 file and replaces every variant form
of a character that a table lists by its standard form, with a log of
what it replaced. b5_table builds that table for the files at hand from
the variant data of OpenCC and of the Unihan database.")
set(DBT_LIBRARY_SUMMARY "BIG5 or GB detection and BIG5 variant normalization")
set(DBT_LIBRARY_ABOUT "libdouble-byte does what the programs of double-byte-tools do, in
process and over bytes in memory: it tells whether Chinese double-byte
text is BIG5 or GB, and normalizes the BIG5 variant characters a table
lists, whole or in pieces, with the programs' results byte for byte.")
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "${DBT_LIBRARY_SUMMARY} - shared library
${DBT_LIBRARY_ABOUT}

This package contains the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${DBT_LIBRARY_SUMMARY} - development files
${DBT_LIBRARY_ABOUT}

This package contains the header double_byte.h, the pkg-config file
double-byte.pc and the link to build programs with the library.")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "${DBT_LIBRARY_SUMMARY} - Python 3 module
The module double_byte does what the programs of double-byte-tools do,
over bytes in Python 3: it tells whether Chinese double-byte text is BIG5
or GB, and normalizes the BIG5 variant characters a table lists, whole or
fed in pieces, with the programs' results byte for byte. Its tables
pickle, so that they go to other processes and to Dask workers.

It calls the C library libdouble-byte through ctypes.")

foreach(component tools library development python)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${DBT_${upper}_PACKAGE})
endforeach()
foreach(component library development python)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SOURCE ${DBT_TOOLS_PACKAGE})
endforeach()
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION text)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)

# b5_table is a Python 3 script. Its variant data (opencc, which brings the
# dictionaries in libopencc1.1, and unicode-data) are recommended, not
# required: enc_detect and b5_norm need neither, and b5_table also reads
# data from directories given with --opencc and --unihan. It counts its
# pairs through the Python module where that is installed, and without it
# in Python, slower.
set(DBT_TOOLS_DEPENDS "python3")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "opencc, unicode-data, ${DBT_PYTHON_PACKAGE}")
# The header and the link are of this very build of the library.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${DBT_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")
# The module finds the library by its soname; the interpreter must be of the
# library's architecture, so python3 and not python3:any. Running it on a
# Dask cluster (--scheduler) wants python3-distributed, which most uses do
# without.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, ${DBT_LIBRARY_PACKAGE} (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed")
# The report names files in Chinese: a CJK font that its font stack names.
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei")
# The module is byte-compiled when installed and its byte code removed
# before it is, as Debian's Python packages do.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/python3-double-byte/postinst
  ${PROJECT_SOURCE_DIR}/packaging/python3-double-byte/prerm)

# The shared library's package has a shlibs file, so that what links the
# library depends on this package, and a trigger that runs ldconfig once
# after dpkg's run, in place of maintainer scripts. CPack writes postinst and
# postrm scripts that call ldconfig into every package with a shared library
# in /usr/lib that it runs dpkg-shlibdeps on or makes a shlibs file for, so
# it does neither for this one: the shlibs file is ours, and the
# dependencies come from cmake/deb_library_depends.cmake at cpack time.
configure_file(${PROJECT_SOURCE_DIR}/packaging/libdouble-byte1/shlibs.in
  ${PROJECT_BINARY_DIR}/packaging/libdouble-byte1/shlibs @ONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/packaging/libdouble-byte1/shlibs
  ${PROJECT_SOURCE_DIR}/packaging/libdouble-byte1/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/library_file.cmake
  CONTENT "set(DBT_LIBRARY_FILE \"$<TARGET_FILE:double_byte>\")\n")
set(CPACK_DBT_LIBRARY_FILE_SCRIPT ${PROJECT_BINARY_DIR}/packaging/library_file.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/deb_library_depends.cmake)

# The programs' library dependencies come from dpkg-shlibdeps where it is
# installed (dpkg-dev); otherwise the run-time libraries they link.
find_program(DBT_DPKG_SHLIBDEPS dpkg-shlibdeps)
set(CPACK_DBT_DPKG_SHLIBDEPS ${DBT_DPKG_SHLIBDEPS})
if(DBT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${DBT_TOOLS_DEPENDS}")
else()
  # The release build links libstdc++ and libgcc in: only the C library remains.
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${DBT_TOOLS_DEPENDS}, libc6")
endif()

include(CPack)
