#pragma once

#include <QString>

#include <chrono>
#include <optional>

// What the status line shows; formatted without any terminal control codes.
struct StatusLine
{
    QString state;  // "Playing", "Paused", "Loading", ...
    QString title;  // the radio title heard, "Artist – Title" from the tags, or the file name
    std::chrono::milliseconds position{0};
    std::optional<std::chrono::milliseconds> duration;
    std::optional<double> bufferProgress; // shown while loading or buffering
    double volume = 1.0;
    // The terminal's width, 0 when unknown. A line as wide as the terminal
    // wraps, and a redraw in place then scrolls: the line is kept one column
    // narrower, the title shortened first.
    int columns = 0;

    // "[Playing] song.flac [#######.............] 0:42 / 3:10  vol 80%"
    QString format(int barWidth = 24) const;
};
