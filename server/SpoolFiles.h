// The produced files of a session live in a folder of their own under the
// spool folder; clients reach them only by single plain file names.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "platform/Variants.h"

#include <cstdint>

namespace zentar::appserver {

class TSpoolFolder {
public:
    TSpoolFolder(const QString& spoolRoot, int32_t sessionId);

    QString Path() const { return FPath; }
    // Creates the folder when missing; raises Exception when it cannot.
    void Ensure() const;
    // A name's path; raises Exception for anything but a single plain name.
    QString FilePath(const QString& name) const;
    // The content read in the code page; raises Exception when missing.
    QString ReadText(const QString& name) const;
    // The same as a variant: with a code page of one byte per character, a
    // text read from the file piece by piece as it is sent, never whole.
    Variant ContentToSend(const QString& name) const;
    // Checks every name before deleting any; missing files are skipped.
    // Returns the number deleted.
    int Delete(const QStringList& names) const;
    // Removes the folder when it holds nothing; true when it is gone.
    bool RemoveIfEmpty() const;
    // Removes the folder and its files when nothing in it (the folder itself
    // included) changed since limit, or it is empty; true when it is gone.
    bool RemoveIfOlderThan(const QDateTime& limit) const;

private:
    QString FPath;
};

// Not empty, no folder part, no "..", no leading ".", no control characters.
bool IsPlainFileName(const QString& name);
// Names from text lines (CR, LF or CR LF), blank lines dropped.
QStringList SplitNames(const QString& text);

} // namespace zentar::appserver
