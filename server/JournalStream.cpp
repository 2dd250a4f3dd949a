#include "JournalStream.h"

#include <QStringList>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace zentar::appserver {

bool IsJournalStream(const QString& journalStream, int fd)
{
    // A child started from a service inherits the variable with another
    // standard error: only the very file counts.
    const QStringList parts = journalStream.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return false;
    bool okDevice = false;
    bool okInode = false;
    const qulonglong device = parts[0].toULongLong(&okDevice);
    const qulonglong inode = parts[1].toULongLong(&okInode);
    struct stat st {};
    if (!okDevice || !okInode || fstat(fd, &st) != 0)
        return false;
    return qulonglong(st.st_dev) == device && qulonglong(st.st_ino) == inode;
}

bool StandardErrorIsJournal()
{
    static const bool journal = [] {
        const char* value = std::getenv("JOURNAL_STREAM");
        return value && IsJournalStream(QString::fromLatin1(value), STDERR_FILENO);
    }();
    return journal;
}

} // namespace zentar::appserver
