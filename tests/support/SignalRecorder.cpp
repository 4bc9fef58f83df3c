/*
 * One mutex guards every access to the list, so a read never overlaps an append from the emitting
 * thread.
 */
#include "SignalRecorder.h"

qsizetype SignalRecorder::size() const
{
    std::lock_guard lock(m_mutex);
    return m_emissions.size();
}

bool SignalRecorder::isEmpty() const
{
    return size() == 0;
}

QVariantList SignalRecorder::first() const
{
    std::lock_guard lock(m_mutex);
    // The list must not be empty here.
    return m_emissions.first();
}

void SignalRecorder::append(QVariantList arguments)
{
    std::lock_guard lock(m_mutex);
    m_emissions.append(std::move(arguments));
}
