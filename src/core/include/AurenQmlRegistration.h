#pragma once

#include "aurenmediabackend_export.h"

/// Registers the QML module org.orvik.aurenmediabackend 1.0: AurenPlayer and
/// AurenCdTocReader as creatable types, AurenAudioOutput and
/// AurenSpectrumAnalyzer as types QML can use but not create, and the value
/// type aurenIcyMetadata.
///
/// Nobody needs to call it: loading the library registers it with the QML
/// engine, which runs it the first time any engine imports the module. It may
/// be called again; a type already registered stays as it is.
AUREN_EXPORT void qml_register_types_org_orvik_aurenmediabackend();
