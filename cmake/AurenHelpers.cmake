# auren_add_audio_sink_plugin(<target> SOURCES <files...> [LIBS <libs...>]
#                             [OUTPUT_DIR <dir>] [NO_INSTALL])
# An output plug-in: a Qt plug-in module linking the core library, built into
# the sink plug-in namespace of the build tree unless OUTPUT_DIR says otherwise.
function(auren_add_audio_sink_plugin target)
  cmake_parse_arguments(ARG "NO_INSTALL" "OUTPUT_DIR" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE AurenMediaBackend ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "")
  if(ARG_OUTPUT_DIR)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  else()
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${AUREN_BUILD_SINK_PLUGIN_DIR})
  endif()
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${target} LIBRARY DESTINATION ${AUREN_INSTALL_QTPLUGINDIR}/${AUREN_SINK_PLUGIN_NAMESPACE})
  endif()
endfunction()

# auren_add_test(<name> SOURCES <files...> [LIBS <libs...>] [ENVIRONMENT <k=v...>]
#                [LABELS <labels...>] [TIMEOUT <s>])
# A QtTest executable registered with CTest. Tests run with the offscreen
# platform, the null sink unless they choose another, and the ffmpeg-generated
# media directory of the build tree.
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
endfunction()
