/*
 * Keeps string metadata on a job; a repeated key replaces its earlier value, a missing one reads
 * as empty.
 */
#include "OrvikIOJob.h"

namespace OrvikIO {

Job::Job(QObject *parent)
    : OrvikJob(parent)
{
}

Job::~Job() = default;

void Job::addMetaData(const QString &key, const QString &value)
{
    outgoing.insert(key, value);
}

QString Job::metaData(const QString &key) const
{
    return outgoing.value(key);
}

} // namespace OrvikIO
