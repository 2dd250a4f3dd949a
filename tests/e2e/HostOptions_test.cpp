// zentar-host's settings: the file, then the environment, then the command
// line; the password never among them.
#include "HeadlessRun.h"
#include "HostOptions.h"

#include "support/FixedFormatSettings.h"
#include "support/RaisedText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace zentar::host;

// Each setting in the ini file shows a different winner. Company is 4 in the file, 5 in the
// environment and 6 on the command line, and comes out as 6. User is ARCHIVO in the file and
// ENTORNO in the environment, and comes out as ENTORNO. Server and folder stand only in the file
// and come through unchanged.
TEST(HostOptions, TheFileThenTheEnvironmentThenTheCommandLine)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("config/zentar/host.ini");
    QDir().mkpath(dir.filePath("config/zentar"));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[session]\nserver=10.0.0.5:47021\nuser=ARCHIVO\ncompany=4\nprotocol=GRPC\n[run]\nfolder=/srv/salida\n");
    // Closing flushes the text to disk, so the parser, which opens the file by its path, reads it
    // whole.
    f.close();

    // The environment is handed over as a map, so the variables of the machine running the test
    // have no part in the expected values.
    const TEnvironment env{{"XDG_CONFIG_HOME", dir.filePath("config")}, {"ZENTAR_HOST_USER", "ENTORNO"},
                           {"ZENTAR_HOST_COMPANY", "5"}};
    const THostOptions o = ParseHostOptions({"zentar-host", "--company", "6", "--headless"}, env);
    EXPECT_EQ(o.ConfigFile, ini);
    EXPECT_EQ(o.Server, "10.0.0.5:47021");
    EXPECT_EQ(o.User, "ENTORNO");
    EXPECT_EQ(o.Company, "6");
    EXPECT_EQ(o.Folder, "/srv/salida");
    EXPECT_TRUE(o.Headless);
    // The protocol GRPC in the file becomes the scheme in front of the address.
    EXPECT_EQ(ServerParameter(o), "grpc://10.0.0.5:47021");

    // The folder "nada" is never created, so there is no settings file, and with no other variable
    // or argument only the defaults remain.
    const THostOptions d = ParseHostOptions({"zentar-host"}, {{"XDG_CONFIG_HOME", dir.filePath("nada")}});
    EXPECT_EQ(d.Server, "");
    EXPECT_EQ(d.User, "DEMO");
    EXPECT_EQ(d.Company, "1");
    EXPECT_EQ(d.Protocol, "DCOM");
    EXPECT_EQ(ServerParameter(d), "") << "the embedded default";
}

TEST(HostOptions, WhatIsRefusedAndWhy)
{
    // A settings folder that does not exist keeps a host.ini of the machine out of these cases, so
    // each refusal comes from the arguments alone.
    const TEnvironment env{{"XDG_CONFIG_HOME", "/no/existe"}};
    const struct {
        QStringList Args;
        const char* Texto;
    } casos[] = {
        {{"--password", "secreto"}, "La contraseña no se acepta en la línea de órdenes"},
        {{"--password=secreto"}, "La contraseña no se acepta en la línea de órdenes"},
        {{"--bogus"}, "Opción desconocida: --bogus (vea --help)"},
        {{"--server"}, "Falta el valor de --server"},
        {{"--company", "uno"}, "Empresa no válida: uno"},
        {{"--company", "40000"}, "Empresa no válida: 40000"},
        {{"--config", "/no/existe.ini"}, "No se puede leer el archivo de configuración /no/existe.ini"},
        {{"--report", "errores.docx"}, "Formato de informe no soportado: errores.docx (use .pdf, .xlsx o .rtf)"},
        {{"--report", "errores"}, "Formato de informe no soportado: errores (use .pdf, .xlsx o .rtf)"},
        {{"--sign", "--no-encrypt"}, "--sign no se puede usar con --no-encrypt"},
    };
    // The expected text is compared as a prefix, so a message may go on after it. Both spellings
    // of the password option, with a separate value and with "=", must be refused.
    for (const auto& c : casos) {
        const QString texto = RaisedText([&] { ParseHostOptions(QStringList{"zentar-host"} + c.Args, env); });
        EXPECT_TRUE(texto.startsWith(c.Texto)) << texto.toStdString();
        EXPECT_FALSE(texto.contains("secreto")) << "the password is not repeated";
    }
}

class HostDates : public FixedFormatSettings {};

TEST_F(HostDates, AsTheUserTypesThemOrInIsoForm)
{
    // An ISO date is turned round to day/month/year, and one already in that form comes back as it
    // was. 2024 is a leap year, so 29 February is accepted in both forms.
    EXPECT_EQ(FechaParaPantalla("2024-02-29"), "29/02/2024");
    EXPECT_EQ(FechaParaPantalla("29/02/2024"), "29/02/2024");
    // 2023 has no 29 February, 31/31/2024 has no such month, and an empty string is refused like a
    // word. The input is streamed on failure to tell which one got through.
    for (const char* mala : {"2023-02-29", "31/31/2024", "ayer", ""})
        EXPECT_TRUE(RaisedText([&] { FechaParaPantalla(mala); }).startsWith("Fecha no válida")) << mala;
}

} // namespace
