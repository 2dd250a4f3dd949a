// The three interface files of a share: payroll, provisions and parafiscal
// contributions. Each is written to a hidden temporary name and renamed into
// place only when the share completes, so a share that stops midway leaves
// no file at all.
#pragma once

#include "platform/SysUtils.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

namespace zentar::appserver {

struct TFileKind {
    int Number;       // 1 payroll, 2 provisions, 3 parafiscal contributions
    QString TipCont;  // the movements' TIP_CONT
    QString Name;     // as in file names
    QString Title;    // as the error report groups them
};
const std::array<TFileKind, 3>& FileKinds();
const TFileKind* FileKindOf(const QString& tipCont);

// The fields of one line, in order.
struct TInterfaceLine {
    QString TipCont;
    TDateTime FecProc = 0;
    QString CodCuen, TipCuen, CcoRela, CodClav;
    double CodTerc = 0;
    double ValTran = 0;
    QString ObsErva;
};
// "N|20240131|510506|OL|ADM01|SUELDO|1000001|1800000.00|Sueldo básico" —
// fields trimmed, "|" and line breaks inside them turned into blanks.
QString FormatInterfaceLine(const TInterfaceLine& line);

// KIND_yyyymmdd_yyyymmdd_Hnn.TXT
QString InterfaceFileName(const TFileKind& kind, TDateTime fecInic, TDateTime fecFina, int threadId);

class TInterfaceFiles {
public:
    TInterfaceFiles(QString folder, TDateTime fecInic, TDateTime fecFina, int threadId);
    ~TInterfaceFiles(); // discards what was not committed

    // Adds one line (CR LF ended, in the code page). Raises Exception when
    // the disk refuses it.
    void AddLine(const TFileKind& kind, const QString& line);
    int Lines(const TFileKind& kind) const;
    // Renames the files that got lines into place; returns their names.
    QStringList Commit();
    void Discard();

private:
    struct TOpenFile {
        QString FinalName;
        QString TempPath;
        std::unique_ptr<QFile> File;
        QString Pending;
        int Lines = 0;
    };
    void Flush(TOpenFile& f);

    QString FFolder;
    TDateTime FFecInic, FFecFina;
    int FThreadId;
    std::array<TOpenFile, 3> FFiles;
};

} // namespace zentar::appserver
