# The QML module as the engine finds it in an import directory: the module
# definition the library also carries as a resource, the extension plug-in
# beside it (src/qmlplugin) and a type description for the QML tools,
# produced from the library's meta-objects at build time.
set(AUREN_QML_MODULE_BUILD_DIR ${AUREN_BUILD_QML_DIR}/${AUREN_QML_MODULE_PATH})
configure_file(${CMAKE_CURRENT_LIST_DIR}/qmldir ${AUREN_QML_MODULE_BUILD_DIR}/qmldir COPYONLY)

qt6_extract_metatypes(AurenMediaBackend OUTPUT_FILES _auren_metatypes)
file(GLOB _auren_qt_metatypes
  ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBS}/metatypes/qt6core_*metatypes.json
  ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBS}/metatypes/qt6qml_*metatypes.json)
list(JOIN _auren_qt_metatypes "," _auren_foreign_types)
set(_auren_qmltypes ${AUREN_QML_MODULE_BUILD_DIR}/AurenMediaBackend.qmltypes)
# The registrar also writes registration code; the library registers its
# types itself, so that output is not compiled.
add_custom_command(OUTPUT ${_auren_qmltypes}
  COMMAND Qt6::qmltyperegistrar
    --import-name org.orvik.aurenmediabackend --major-version 1 --minor-version 0
    --foreign-types ${_auren_foreign_types}
    --generate-qmltypes ${_auren_qmltypes}
    -o ${CMAKE_CURRENT_BINARY_DIR}/qmltyperegistrations_unused.cpp
    ${_auren_metatypes}
  DEPENDS ${_auren_metatypes} Qt6::qmltyperegistrar
  COMMENT "Describing the QML types of org.orvik.aurenmediabackend"
  VERBATIM)
add_custom_target(AurenMediaBackend_qmltypes ALL DEPENDS ${_auren_qmltypes})

install(FILES ${AUREN_QML_MODULE_BUILD_DIR}/qmldir ${_auren_qmltypes}
  DESTINATION ${AUREN_INSTALL_QMLDIR}/${AUREN_QML_MODULE_PATH})
