#pragma once

#include "aurenmediabackend_export.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace AurenMediaBackend {

// "audiocd" track URLs: "audiocd:/Track 03.wav?track=3&device=/dev/sr0". The
// device item is absent for the default drive. Pure functions, no I/O.
namespace CdUrl {

AUREN_EXPORT QUrl makeTrackUrl(int track, const QString &device);

// The decoded "device" item; a null string when the URL has none, which
// stands for the default drive.
AUREN_EXPORT QString deviceFromUrl(const QUrl &url);

// Guesses a track number from a name like "Track 05.wav" or "12 - Song.flac":
// among the digit runs of the name without its extension whose value lies in
// [first, last], the first two-digit one, else the first one.
AUREN_EXPORT std::optional<int> trackNumberFromName(const QString &name, int first, int last);

// The "track" item when it is a number (not range-checked: the caller says
// "not found"), else the number guessed from the file name.
AUREN_EXPORT std::optional<int> resolveTrackNumber(const QUrl &url, int first, int last);

} // namespace CdUrl

} // namespace AurenMediaBackend
