// The three interface files of a share: payroll, provisions and parafiscal
// contributions. Each is written to a hidden temporary name and renamed into
// place only when the share completes, so a share that stops midway leaves
// no file at all.
#pragma once

#include "SpoolFileWriter.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <string_view>

namespace zentar::appserver {

struct TFileKind {
    int Number;       // 1 payroll, 2 provisions, 3 parafiscal contributions
    QString TipCont;  // the movements' TIP_CONT
    QString Name;     // as in file names
    QString Title;    // as the error report groups them
};
const std::array<TFileKind, 3>& FileKinds();
const TFileKind* FileKindOf(const QString& tipCont);
// The same for the column's UTF-8 text as read.
const TFileKind* FileKindOf(std::string_view tipCont);

// Platform Trim (every character up to the blank) of UTF-8 text.
std::string_view TrimUtf8(std::string_view s);

// yyyymmdd of a date-time.
QString CompactDate(TDateTime dt);

// The fields of one line, in order, as read: texts in UTF-8.
struct TInterfaceLine {
    std::string_view TipCont;
    TDateTime FecProc = 0;
    std::string_view CodCuen, TipCuen, CcoRela, CodClav;
    double CodTerc = 0;
    double ValTran = 0;
    std::string_view ObsErva;
};
// Appends "N|20240131|510506|OL|ADM01|SUELDO|1000001|1800000.00|Sueldo básico"
// and CR LF in the code page: fields trimmed, "|" and line breaks inside
// them turned into blanks, COD_TERC without decimals when whole, VAL_TRAN
// with two.
void AppendInterfaceLine(TCodePageEncoder& encoder, QByteArray& out, const TInterfaceLine& line);

// KIND_yyyymmdd_yyyymmdd_Hnn.TXT
QString InterfaceFileName(const TFileKind& kind, TDateTime fecInic, TDateTime fecFina, int threadId);

class TInterfaceFiles {
public:
    TInterfaceFiles(QString folder, TDateTime fecInic, TDateTime fecFina, int threadId);
    ~TInterfaceFiles(); // discards what was not committed

    // Adds one line. Raises Exception when the disk refuses it.
    void AddLine(const TFileKind& kind, const TInterfaceLine& line);
    int Lines(const TFileKind& kind) const;
    // Makes the files that got lines durable under their names; returns
    // their names.
    QStringList Commit();
    void Discard();

private:
    struct TOpenFile {
        QString FinalName;
        std::unique_ptr<TSpoolFileWriter> Writer;
        int Lines = 0;
    };

    QString FFolder;
    TDateTime FFecInic, FFecFina;
    int FThreadId;
    std::array<TOpenFile, 3> FFiles;
    TCodePageEncoder FEncoder;
};

} // namespace zentar::appserver
