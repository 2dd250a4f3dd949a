// One produced file of the spool: written through a buffer under a hidden,
// unique temporary name in its folder, and made durable before it takes its
// name (the file synced, renamed, the folder synced), so a name a client is
// given always stands for a complete file, even after a power loss.
#pragma once

#include <QByteArray>
#include <QString>

namespace zentar::appserver {

class TSpoolFileWriter {
public:
    // Creates the temporary file; raises Exception with the system's reason.
    TSpoolFileWriter(const QString& folder, const QString& finalName);
    ~TSpoolFileWriter(); // removes the temporary file unless committed
    TSpoolFileWriter(const TSpoolFileWriter&) = delete;
    TSpoolFileWriter& operator=(const TSpoolFileWriter&) = delete;

    // Callers append to the buffer, then let the writer write it out once
    // it is large. Errors raise Exception with the system's reason.
    QByteArray& Buffer() { return FBuffer; }
    void WriteIfFull()
    {
        if (FBuffer.size() >= kBufferSize)
            WriteBuffer();
    }
    // Writes the rest, syncs and closes the file.
    void Close();
    // Renames the closed file into place (replacing a file of the same
    // name), then syncs the folder.
    void Publish();
    void Discard();

    const QString& FinalName() const { return FFinalName; }
    const QString& TempPath() const { return FTempPath; }

    static constexpr qsizetype kBufferSize = 256 * 1024;

private:
    void WriteBuffer();
    [[noreturn]] void Fail(const char* what, int error);

    QString FFolder;
    QString FFinalName;
    QString FTempPath;
    int FFd = -1;
    QByteArray FBuffer;
};

} // namespace zentar::appserver
