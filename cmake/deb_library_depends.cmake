# Read by cpack: the dependencies of libdouble-byte1 on the libraries that
# libdouble-byte links, from dpkg-shlibdeps where it is installed (dpkg-dev),
# else unversioned. (CPack's own dpkg-shlibdeps run would also add ldconfig
# calls in maintainer scripts: see packaging.cmake.)
if(CPACK_GENERATOR STREQUAL "DEB")
  include(${CPACK_DBT_LIBRARY_FILE_SCRIPT})
  set(depends "libc6, libstdc++6")
  if(CPACK_DBT_DPKG_SHLIBDEPS)
    # dpkg-shlibdeps wants a debian/control in its working directory.
    set(directory ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps)
    file(MAKE_DIRECTORY ${directory}/debian)
    file(WRITE ${directory}/debian/control "")
    execute_process(
      COMMAND ${CPACK_DBT_DPKG_SHLIBDEPS} -O --ignore-missing-info ${DBT_LIBRARY_FILE}
      WORKING_DIRECTORY ${directory}
      OUTPUT_VARIABLE found
      RESULT_VARIABLE status
      ERROR_VARIABLE errors)
    if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=([^\n]+)")
      message(FATAL_ERROR "dpkg-shlibdeps on ${DBT_LIBRARY_FILE} failed: ${errors}")
    endif()
    set(depends "${CMAKE_MATCH_1}")
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${depends}")
endif()
