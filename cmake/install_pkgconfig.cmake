# Run by the install (packaging.cmake): writes double-byte.pc for the prefix
# installed to, which `cmake --install --prefix` may change after the
# configuration, and installs it in <libdir>/pkgconfig. Given: DBT_PC_SOURCE,
# DBT_PC_FILE, DBT_PC_LIBDIR and DBT_PC_INCLUDEDIR (relative to the prefix,
# or absolute), PROJECT_VERSION.
set(libdir_path "${DBT_PC_LIBDIR}")
if(NOT IS_ABSOLUTE "${DBT_PC_LIBDIR}")
  set(libdir_path "${CMAKE_INSTALL_PREFIX}/${DBT_PC_LIBDIR}")
  set(DBT_PC_LIBDIR "\${prefix}/${DBT_PC_LIBDIR}")
endif()
if(NOT IS_ABSOLUTE "${DBT_PC_INCLUDEDIR}")
  set(DBT_PC_INCLUDEDIR "\${prefix}/${DBT_PC_INCLUDEDIR}")
endif()
configure_file("${DBT_PC_SOURCE}" "${DBT_PC_FILE}" @ONLY)
file(INSTALL "${DBT_PC_FILE}" DESTINATION "${libdir_path}/pkgconfig")
