/*
 * Defines the audio logging category; its debug messages are off by default.
 */
#include "AudioLogging.h"

Q_LOGGING_CATEGORY(aurenMediaBackendAudio, "org.orvik.aurenmediabackend.audio", QtInfoMsg)
