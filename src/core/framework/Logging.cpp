/*
 * Holds the single definition behind each category its header declares, so that
 * qCDebug(lcAurenNetwork) in another source reaches one object, filtered under the name given
 * here.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcAurenPlayer, "org.orvik.aurenmediabackend.player", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAurenDecoder, "org.orvik.aurenmediabackend.decoder", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAurenDecode, "org.orvik.aurenmediabackend.decode", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAurenNetwork, "org.orvik.aurenmediabackend.network", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAurenFft, "org.orvik.aurenmediabackend.fft", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAurenFactory, "org.orvik.aurenmediabackend.factory", QtInfoMsg)
