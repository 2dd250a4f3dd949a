// A downloaded file written as its text comes in pieces: the same bytes as
// the whole text gives, wherever the pieces are cut, and no file at all
// when the writing fails or the download does not end.
#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "screen/ArchivoDescargado.h"
#include "screen/UNmIcCrv.h"
#include "support/RaisedText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray Leer(const QString& ruta)
{
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no existe>");
}

QStringList EnCarpeta(const QString& carpeta)
{
    return QDir(carpeta).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

TEST(ArchivoDescargado, AnyCutOfThePiecesWritesWhatTheWholeTextDoes)
{
    const QString textos[] = {
        "",
        "a",
        "uno\r\ndos\r\n",
        "uno\ndos",
        "a\r\rb\r",
        "\r\n\r\n\n\r",
        "tres\rcuatro\r\n\r\ncinco\r\n",
        QStringLiteral("ñandú\n€uro\r\nañadido\rfin"),
    };
    QTemporaryDir dir;
    for (const QString& texto : textos)
        for (const qsizetype trozo : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7), texto.size() + 1}) {
            SCOPED_TRACE(testing::Message() << texto.toStdString() << " / " << trozo);
            const QString ruta = dir.filePath("A.TXT");
            TArchivoDescargado archivo(ruta, "A.TXT");
            for (qsizetype i = 0; i < texto.size(); i += trozo)
                archivo.Append(QStringView(texto).mid(i, trozo));
            archivo.Terminar();
            EXPECT_EQ(Leer(ruta), ToCodePage(LineasConCrLf(texto)));
            EXPECT_EQ(EnCarpeta(dir.path()), QStringList{"A.TXT"});
        }
}

TEST(ArchivoDescargado, AFailedWriteOrAnUnfinishedDownloadLeavesTheEarlierFile)
{
    QTemporaryDir dir;
    const QString ruta = dir.filePath("B.TXT");
    WriteOutputFile(ruta, "anterior\r\n");
    {
        // A character the code page lacks, in the middle of a piece: raised
        // at the end, not to the transport that is reading.
        TArchivoDescargado archivo(ruta, "B.TXT");
        archivo.Append(u"bien\r\n");
        EXPECT_NO_THROW(archivo.Append(u"omega \u03A9\r\nmás\r\n"));
        archivo.Append(u"resto\r\n");
        EXPECT_EQ(RaisedText([&] { archivo.Terminar(); }),
                  QStringLiteral("El archivo B.TXT tiene caracteres que el código de página %1 no representa")
                      .arg(CodePage()));
    }
    {
        TArchivoDescargado archivo(ruta, "B.TXT");
        archivo.Append(u"a medias\r\n");
        // The download broke off: never finished.
    }
    EXPECT_EQ(Leer(ruta), "anterior\r\n");
    EXPECT_EQ(EnCarpeta(dir.path()), QStringList{"B.TXT"}) << "no temporary file left";

    // A folder that cannot be written: the system's reason, at the end.
    TArchivoDescargado archivo(dir.filePath("no-existe/C.TXT"), "C.TXT");
    archivo.Append(u"x\r\n");
    EXPECT_TRUE(RaisedText([&] { archivo.Terminar(); }).startsWith("No se pudo escribir el archivo "));
}

} // namespace
