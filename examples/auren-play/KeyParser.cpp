#include "KeyParser.h"

#include <optional>

namespace {
constexpr char kEscape = '\x1b';
// Longer than any key a terminal sends; bounds what a stream of garbage can
// make us hold.
constexpr qsizetype kMaxSequence = 32;

bool isParameterByte(char c)
{
    return c >= 0x30 && c <= 0x3f;
}

bool isIntermediateByte(char c)
{
    return c >= 0x20 && c <= 0x2f;
}

bool isFinalByte(char c)
{
    return c >= 0x40 && c <= 0x7e;
}

// Arrow keys end in A to D whether plain, in application mode (SS3) or with
// modifiers ("ESC [ 1 ; 5 C"): all seek or change the volume alike.
std::optional<KeyParser::Key> arrowKey(char final)
{
    switch (final) {
    case 'A': return KeyParser::Key::Up;
    case 'B': return KeyParser::Key::Down;
    case 'C': return KeyParser::Key::Right;
    case 'D': return KeyParser::Key::Left;
    default: return std::nullopt;
    }
}

std::optional<KeyParser::Key> plainKey(char c)
{
    switch (c) {
    case ' ': return KeyParser::Key::Space;
    case 'n': case 'N': return KeyParser::Key::Next;
    case 'q': case 'Q': return KeyParser::Key::Quit;
    default: return std::nullopt;
    }
}
} // namespace

QList<KeyParser::Key> KeyParser::feed(QByteArrayView bytes)
{
    m_pending.append(bytes.data(), bytes.size());
    QList<Key> keys;
    const auto emitKey = [&keys](std::optional<Key> key) {
        if (key)
            keys.append(*key);
    };

    qsizetype i = 0;
    while (i < m_pending.size()) {
        const char c = m_pending.at(i);
        if (c != kEscape) {
            emitKey(plainKey(c));
            ++i;
            continue;
        }
        if (i + 1 == m_pending.size())
            break; // a lone Esc so far
        const char introducer = m_pending.at(i + 1);
        if (introducer == 'O') {
            if (i + 2 == m_pending.size())
                break;
            const char final = m_pending.at(i + 2);
            if (isFinalByte(final)) {
                emitKey(arrowKey(final));
                i += 3;
            } else {
                i += 2; // not a sequence after all: the byte is read on its own
            }
            continue;
        }
        if (introducer != '[') {
            // Esc, then an ordinary key (or Alt with a key): the Esc means
            // nothing here, the key counts.
            ++i;
            continue;
        }
        qsizetype j = i + 2;
        while (j < m_pending.size() && isParameterByte(m_pending.at(j)))
            ++j;
        while (j < m_pending.size() && isIntermediateByte(m_pending.at(j)))
            ++j;
        if (j == m_pending.size()) {
            if (j - i >= kMaxSequence)
                i = j; // no terminal sends this much: drop it
            break;
        }
        const char final = m_pending.at(j);
        if (isFinalByte(final)) {
            emitKey(arrowKey(final));
            i = j + 1;
        } else {
            i = j; // broken sequence: drop what was read, go on at the odd byte
        }
    }
    m_pending.remove(0, i);
    return keys;
}

bool KeyParser::hasPending() const
{
    return !m_pending.isEmpty();
}

void KeyParser::flush()
{
    m_pending.clear();
}
