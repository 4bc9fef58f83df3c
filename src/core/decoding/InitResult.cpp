#include "InitResult.h"

namespace {

// Registered at load time so the name resolves before any queued connection
// carrying an InitResult is made.
const int initResultMetaTypeId = qRegisterMetaType<AurenMediaBackend::InitResult>("AurenMediaBackend::InitResult");

} // namespace
