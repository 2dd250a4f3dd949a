#include "InterfaceFiles.h"

#include "SqlValues.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>

namespace zentar::appserver {

const std::array<TFileKind, 3>& FileKinds()
{
    static const std::array<TFileKind, 3> kinds = {{
        {1, QStringLiteral("N"), QStringLiteral("NOMINA"), QStringLiteral("ARCHIVO NOMINA")},
        {2, QStringLiteral("P"), QStringLiteral("PROVISIONES"), QStringLiteral("ARCHIVO PROVISIONES")},
        {3, QStringLiteral("A"), QStringLiteral("PARAFISCALES"), QStringLiteral("ARCHIVO PARAFISCALES")},
    }};
    return kinds;
}

const TFileKind* FileKindOf(const QString& tipCont)
{
    const QString t = tipCont.trimmed().toUpper();
    for (const TFileKind& k : FileKinds())
        if (k.TipCont == t)
            return &k;
    return nullptr;
}

namespace {

QString Field(const QString& s)
{
    QString out = s.trimmed();
    for (QChar& c : out)
        if (c == QLatin1Char('|') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return out;
}

QString Number(double v, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return QString::fromLatin1(buffer);
}

} // namespace

QString FormatInterfaceLine(const TInterfaceLine& l)
{
    const bool wholeTerc = std::floor(l.CodTerc) == l.CodTerc;
    return QStringList{Field(l.TipCont),
                       CompactDate(l.FecProc),
                       Field(l.CodCuen),
                       Field(l.TipCuen),
                       Field(l.CcoRela),
                       Field(l.CodClav),
                       wholeTerc ? Number(l.CodTerc, 0) : Number(l.CodTerc, 2),
                       Number(l.ValTran, 2),
                       Field(l.ObsErva)}
        .join(QLatin1Char('|'));
}

QString InterfaceFileName(const TFileKind& kind, TDateTime fecInic, TDateTime fecFina, int threadId)
{
    return QStringLiteral("%1_%2_%3_H%4.TXT")
        .arg(kind.Name, CompactDate(fecInic), CompactDate(fecFina))
        .arg(threadId, 2, 10, QLatin1Char('0'));
}

TInterfaceFiles::TInterfaceFiles(QString folder, TDateTime fecInic, TDateTime fecFina, int threadId)
    : FFolder(std::move(folder)), FFecInic(fecInic), FFecFina(fecFina), FThreadId(threadId)
{
    for (const TFileKind& k : FileKinds())
        FFiles[size_t(k.Number - 1)].FinalName = InterfaceFileName(k, FFecInic, FFecFina, FThreadId);
}

TInterfaceFiles::~TInterfaceFiles()
{
    Discard();
}

void TInterfaceFiles::Flush(TOpenFile& f)
{
    if (f.Pending.isEmpty())
        return;
    const QByteArray bytes = ToCodePage(f.Pending);
    f.Pending.clear();
    if (f.File->write(bytes) != bytes.size())
        throw Exception(QStringLiteral("No se pudo escribir el archivo %1: %2").arg(f.FinalName, f.File->errorString()));
}

void TInterfaceFiles::AddLine(const TFileKind& kind, const QString& line)
{
    TOpenFile& f = FFiles[size_t(kind.Number - 1)];
    if (!f.File) {
        // Hidden and unique: never a name a client may ask for.
        f.TempPath = QDir(FFolder).filePath(QStringLiteral(".%1.%2.tmp")
                                                .arg(f.FinalName)
                                                .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0')));
        f.File = std::make_unique<QFile>(f.TempPath);
        if (!f.File->open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw Exception(QStringLiteral("No se pudo crear el archivo %1: %2").arg(f.FinalName, f.File->errorString()));
    }
    f.Pending += line;
    f.Pending += QStringLiteral("\r\n");
    ++f.Lines;
    if (f.Pending.size() > 32768)
        Flush(f);
}

int TInterfaceFiles::Lines(const TFileKind& kind) const
{
    return FFiles[size_t(kind.Number - 1)].Lines;
}

QStringList TInterfaceFiles::Commit()
{
    for (TOpenFile& f : FFiles) {
        if (!f.File)
            continue;
        Flush(f);
        if (!f.File->flush())
            throw Exception(QStringLiteral("No se pudo escribir el archivo %1").arg(f.FinalName));
        f.File->close();
    }
    QStringList names;
    for (TOpenFile& f : FFiles) {
        if (!f.File)
            continue;
        // rename() replaces a file of the same name atomically.
        const QString target = QDir(FFolder).filePath(f.FinalName);
        if (std::rename(QFile::encodeName(f.TempPath).constData(), QFile::encodeName(target).constData()) != 0)
            throw Exception(QStringLiteral("No se pudo guardar el archivo %1").arg(f.FinalName));
        f.File.reset();
        f.TempPath.clear();
        names << f.FinalName;
    }
    return names;
}

void TInterfaceFiles::Discard()
{
    for (TOpenFile& f : FFiles) {
        if (!f.File)
            continue;
        f.File->close();
        QFile::remove(f.TempPath);
        f.File.reset();
        f.TempPath.clear();
        f.Pending.clear();
    }
}

} // namespace zentar::appserver
