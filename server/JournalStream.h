// Whether standard error is connected to systemd's journal, which stamps
// every line with the time and the program itself.
#pragma once

#include <QString>

namespace zentar::appserver {

// journalStream is JOURNAL_STREAM's value ("device:inode" of the journal's
// stream); true when it names the file open on fd.
bool IsJournalStream(const QString& journalStream, int fd);
// For standard error and the process's JOURNAL_STREAM, looked at once.
bool StandardErrorIsJournal();

} // namespace zentar::appserver
