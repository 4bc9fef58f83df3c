#pragma once

#include <QString>

class AurenCdToc;

namespace AurenMediaBackend {

namespace MusicBrainzDiscId {

// The MusicBrainz disc identifier of the table, hashed by libdiscid
// (discid_put); empty when libdiscid refuses the table.
QString compute(const AurenCdToc &toc);

} // namespace MusicBrainzDiscId

} // namespace AurenMediaBackend
