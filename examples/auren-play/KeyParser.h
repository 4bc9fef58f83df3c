#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Turns the bytes a terminal sends for key presses into keys. Escape
// sequences (CSI "ESC [ params final" and SS3 "ESC O final") are read to
// their final byte, so one the player does not know is dropped whole and
// never leaks its tail as ordinary keys. A sequence cut between two reads is
// kept until the rest arrives; an Esc with nothing after it cannot be told
// from the start of a sequence, so the caller waits briefly and then calls
// flush().
class KeyParser
{
public:
    enum class Key { Space, Left, Right, Up, Down, Next, Quit };

    // The keys completed by these bytes, in order.
    QList<Key> feed(QByteArrayView bytes);
    // An escape sequence has begun and is not finished yet.
    bool hasPending() const;
    // Nothing more came: what is pending was a lone Esc (or an unfinished
    // sequence) and means nothing here.
    void flush();

private:
    QByteArray m_pending;
};
