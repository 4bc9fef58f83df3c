# auren_install_relative_path(<out> <from> <to>)
# The path from one install directory to another (each relative to the prefix
# or absolute), for what must keep working when an installed prefix is moved.
function(auren_install_relative_path out from to)
  set(_from ${from})
  set(_to ${to})
  cmake_path(ABSOLUTE_PATH _from BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} NORMALIZE)
  cmake_path(ABSOLUTE_PATH _to BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} NORMALIZE)
  file(RELATIVE_PATH _relative ${_from} ${_to})
  string(REGEX REPLACE "/$" "" _relative "${_relative}")
  if(_relative STREQUAL "")
    set(_relative .)
  endif()
  set(${out} ${_relative} PARENT_SCOPE)
endfunction()

# auren_set_install_rpath(<target> <install-dir>)
# The copy of <target> installed to <install-dir> loads the core library from
# the installed library directory, wherever the prefix has been moved.
function(auren_set_install_rpath target destination)
  auren_install_relative_path(_relative ${destination} ${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${_relative}")
endfunction()

# auren_add_audio_sink_plugin(<target> SOURCES <files...> [LIBS <libs...>]
#                             [OUTPUT_DIR <dir>] [NO_INSTALL])
# An output plug-in: a Qt plug-in module linking the core library, built into
# the sink plug-in namespace of the build tree unless OUTPUT_DIR says otherwise.
function(auren_add_audio_sink_plugin target)
  cmake_parse_arguments(ARG "NO_INSTALL" "OUTPUT_DIR" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE AurenMediaBackend ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "")
  # The factory macro carries Q_OBJECT, so a file using it needs moc.
  set_property(TARGET ${target} APPEND PROPERTY AUTOMOC_MACRO_NAMES ORVIK_PLUGIN_FACTORY_WITH_JSON)
  if(ARG_OUTPUT_DIR)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  else()
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${AUREN_BUILD_SINK_PLUGIN_DIR})
  endif()
  if(NOT ARG_NO_INSTALL)
    set(_destination ${AUREN_INSTALL_QTPLUGINDIR}/${AUREN_SINK_PLUGIN_NAMESPACE})
    install(TARGETS ${target} LIBRARY DESTINATION ${_destination})
    auren_set_install_rpath(${target} ${_destination})
  endif()
endfunction()

# auren_add_test(<name> SOURCES <files...> [LIBS <libs...>] [ENVIRONMENT <k=v...>]
#                [LABELS <labels...>] [TIMEOUT <s>])
# A QtTest executable registered with CTest. Tests run with the offscreen
# platform, the null sink unless they choose another, and the ffmpeg-generated
# media directory of the build tree. The labels pulseaudio, pipewire, sdl,
# selection and soundserver serialise the tests that share a sound server.
function(auren_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE AurenMediaBackend Qt6::Test auren_testsupport ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;AUREN_TEST_MEDIA_DIR=${CMAKE_BINARY_DIR}/test-media;AUREN_TEST_PLUGIN_DIR=${CMAKE_BINARY_DIR}/tests/plugins;${ARG_ENVIRONMENT}")
  # Tests on a shared sound server record its one null sink's monitor, so
  # two of them at once would hear each other.
  set(_locks)
  foreach(_label ${ARG_LABELS})
    if(_label STREQUAL "pulseaudio" OR _label STREQUAL "pipewire")
      list(APPEND _locks ${_label})
    elseif(_label STREQUAL "sdl" OR _label STREQUAL "selection" OR _label STREQUAL "soundserver")
      list(APPEND _locks pulseaudio pipewire)
    endif()
  endforeach()
  if(_locks)
    list(REMOVE_DUPLICATES _locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${_locks}")
  endif()
endfunction()

# auren_add_test_files([LIBS <libs...>] [ENVIRONMENT <k=v...>] [LABELS <labels...>])
# One test per tst_*.cpp of the calling directory, named after the file.
# A file tst_foo.cpp may bring helpers named foo_*.cpp / foo_*.h along.
function(auren_add_test_files)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;ENVIRONMENT;LABELS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(_file ${_tests})
    get_filename_component(_name ${_file} NAME_WE)
    string(REGEX REPLACE "^tst_" "" _stem ${_name})
    file(GLOB _extra CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_stem}_*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${_stem}_*.h)
    auren_add_test(${_name} SOURCES ${_file} ${_extra} LIBS ${ARG_LIBS}
      ENVIRONMENT ${ARG_ENVIRONMENT} LABELS ${ARG_LABELS} TIMEOUT ${ARG_TIMEOUT})
  endforeach()
endfunction()
