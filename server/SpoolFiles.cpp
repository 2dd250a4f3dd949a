/*
 * Maps a session to its folder under the spool root and reads, sends and deletes the files in it.
 * Names given to ReadText, ContentToSend and Delete go through FilePath, which accepts only what
 * IsPlainFileName allows, so none of them leaves the folder. ContentToSend hands out a source that
 * reads the file in pieces when the code page permits it, and the whole text otherwise. The two
 * Remove methods end in a plain rmdir, which refuses a folder that still holds something.
 */
#include "SpoolFiles.h"

#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "platform/TextPieces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace zentar::appserver {

TSpoolFolder::TSpoolFolder(const QString& spoolRoot, int32_t sessionId)
    : FPath(QDir(spoolRoot).filePath(QString::number(sessionId)))
{
}

void TSpoolFolder::Ensure() const
{
    if (!QDir().mkpath(FPath))
        throw Exception(QStringLiteral("No se pudo crear la carpeta de archivos de la sesión"));
}

bool IsPlainFileName(const QString& name)
{
    // Two dots are refused anywhere in the name, so "a..b" fails as well as "..".
    if (name.isEmpty() || name.size() > 255 || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 32 || c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
            || c.unicode() == 0x7F)
            return false;
    return true;
}

QString TSpoolFolder::FilePath(const QString& name) const
{
    if (!IsPlainFileName(name))
        throw Exception(QStringLiteral("Nombre de archivo no permitido: \"%1\"").arg(name.left(100)));
    return QDir(FPath).filePath(name);
}

QString TSpoolFolder::ReadText(const QString& name) const
{
    QFile file(FilePath(name));
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("El archivo %1 no existe en el servidor").arg(name));
    return FromCodePage(file.readAll());
}

namespace {

// A produced file's text, decoded piece by piece as it is read; one
// character per byte. A file cut short while read raises.
class TSpoolFileText : public ITextSource {
public:
    // FFile is declared before FLength and so is initialised first, which lets the length be taken
    // from it. That length stays fixed while the text is sent.
    explicit TSpoolFileText(std::unique_ptr<QFile> file) : FFile(std::move(file)), FLength(FFile->size()) {}
    int64_t Length() const override { return FLength; }
    qsizetype Read(char16_t* to, qsizetype max) override
    {
        // Each call gives at most 1 MiB: with a large max, a file of 2621440 bytes comes as
        // 1048576, 1048576 and 524288 characters, then 0.
        const qsizetype want = qsizetype(std::min<int64_t>(max, std::min<int64_t>(FLength - FRead, 1 << 20)));
        if (want <= 0)
            return 0;
        FBuffer.resize(want);
        const qint64 got = FFile->read(FBuffer.data(), want);
        if (got != want)
            throw Exception(QStringLiteral("El archivo %1 cambió mientras se enviaba").arg(QFileInfo(*FFile).fileName()));
        // Looked at when the file was opened; a code page changed since
        // must not leave the text unwritten.
        if (!FromSingleByteCodePage(FBuffer.constData(), want, to))
            throw Exception(QStringLiteral("El código de página cambió mientras se enviaba el archivo %1")
                                .arg(QFileInfo(*FFile).fileName()));
        FRead += want;
        return want;
    }

private:
    std::unique_ptr<QFile> FFile;
    const int64_t FLength;
    int64_t FRead = 0;
    QByteArray FBuffer;
};

} // namespace

Variant TSpoolFolder::ContentToSend(const QString& name) const
{
    // With more than one byte per character the file size would not be the text length that
    // TSpoolFileText announces.
    if (!IsSingleByteCodePage())
        return ReadText(name);
    auto file = std::make_unique<QFile>(FilePath(name));
    if (!file->open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("El archivo %1 no existe en el servidor").arg(name));
    return TextSourceVariant(std::make_shared<TSpoolFileText>(std::move(file)));
}

int TSpoolFolder::Delete(const QStringList& names) const
{
    QStringList paths;
    for (const QString& name : names)
        paths << FilePath(name);
    // A name listed twice counts once, as the file is gone the second time.
    int deleted = 0;
    for (const QString& path : paths)
        if (QFile::exists(path) && QFile::remove(path))
            ++deleted;
    return deleted;
}

bool TSpoolFolder::RemoveIfEmpty() const
{
    return QDir().rmdir(FPath) || !QFileInfo::exists(FPath);
}

bool TSpoolFolder::RemoveIfOlderThan(const QDateTime& limit) const
{
    const QDir dir(FPath);
    // Hidden entries are included so that unfinished temporary files count as content.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (entries.isEmpty())
        return RemoveIfEmpty();
    // Adding, renaming or removing an entry updates the folder's own time, so recent activity
    // shows here even when the files are old.
    if (QFileInfo(FPath).lastModified() >= limit)
        return false;
    // The whole list is checked before anything is removed: one recent file or one subfolder keeps
    // everything.
    for (const QFileInfo& entry : entries)
        if (entry.isDir() || entry.lastModified() >= limit)
            return false;
    for (const QFileInfo& entry : entries)
        QFile::remove(entry.filePath());
    return RemoveIfEmpty();
}

QStringList SplitNames(const QString& text)
{
    QStringList names;
    // CR LF comes first in the pattern so that it counts as one break. "A.TXT\r\n\r\nB.TXT" gives
    // A.TXT and B.TXT; trimming serves only the blank test, and names keep their spaces.
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))))
        if (!line.trimmed().isEmpty())
            names << line;
    return names;
}

} // namespace zentar::appserver
