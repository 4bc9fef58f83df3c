# Install-time step: writes the pkg-config file for the prefix actually
# installed to (`cmake --install <dir> --prefix <p>` included), not the one
# configured. Expects AUREN_PC_TEMPLATE, AUREN_PC_OUTPUT, AUREN_PC_VERSION,
# AUREN_PC_LIBDIR and AUREN_PC_INCLUDEDIR (GNUInstallDirs values, relative
# to the prefix unless absolute) from the install script that includes it.
foreach(_kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${AUREN_PC_${_kind}}")
    set(AUREN_PC_FULL_${_kind} "${AUREN_PC_${_kind}}")
  else()
    set(AUREN_PC_FULL_${_kind} "${CMAKE_INSTALL_PREFIX}/${AUREN_PC_${_kind}}")
  endif()
endforeach()
configure_file("${AUREN_PC_TEMPLATE}" "${AUREN_PC_OUTPUT}" @ONLY)
