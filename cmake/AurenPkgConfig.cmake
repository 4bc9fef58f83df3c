# Install-time step: writes and installs the pkg-config file for the prefix
# actually installed to (`cmake --install <dir> --prefix <p>` included), not
# the one configured. Expects AUREN_PC_TEMPLATE, AUREN_PC_STAGING_DIR,
# AUREN_PC_VERSION, AUREN_PC_LIBDIR and AUREN_PC_INCLUDEDIR (GNUInstallDirs
# values, relative to the prefix unless absolute) from the install script that
# includes it.
foreach(_kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${AUREN_PC_${_kind}}")
    set(AUREN_PC_FULL_${_kind} "${AUREN_PC_${_kind}}")
  else()
    set(AUREN_PC_FULL_${_kind} "${CMAKE_INSTALL_PREFIX}/${AUREN_PC_${_kind}}")
  endif()
endforeach()
# The prefix is found from where the file lies, so a moved prefix names its
# own directories; those inside it are given relative to it, one outside it
# (an absolute directory asked for) stays as it is.
file(RELATIVE_PATH AUREN_PC_PREFIX_FROM_PCDIR "${AUREN_PC_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" AUREN_PC_PREFIX_FROM_PCDIR "${AUREN_PC_PREFIX_FROM_PCDIR}")
foreach(_kind LIBDIR INCLUDEDIR)
  file(RELATIVE_PATH _inside "${CMAKE_INSTALL_PREFIX}" "${AUREN_PC_FULL_${_kind}}")
  if(_inside MATCHES "^\\.\\./" OR _inside STREQUAL "..")
    set(AUREN_PC_${_kind}_VALUE "${AUREN_PC_FULL_${_kind}}")
  elseif(_inside STREQUAL "")
    set(AUREN_PC_${_kind}_VALUE "\${prefix}")
  else()
    set(AUREN_PC_${_kind}_VALUE "\${prefix}/${_inside}")
  endif()
endforeach()
# Staged per destination: installs of one build into two prefixes at once
# would otherwise write the same file, and one could install the other's.
string(MD5 _destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_staged "${AUREN_PC_STAGING_DIR}/${_destination}/AurenMediaBackend.pc")
configure_file("${AUREN_PC_TEMPLATE}" "${_staged}" @ONLY)
file(INSTALL DESTINATION "${AUREN_PC_FULL_LIBDIR}/pkgconfig" TYPE FILE FILES "${_staged}")
