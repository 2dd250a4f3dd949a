/*
 * Builds one THostOptions from the argument list, the environment and an INI file, guided by two
 * tables that pair an option name with a pointer to the member it sets. ParseHostOptions scans the
 * arguments first, then opens the settings file they name or the default one, fills the keys the
 * command line left alone, and checks the merged result last, so a bad value is refused whichever
 * source it came from. ServerParameter works on the finished options and leaves them unchanged.
 * Bad input leaves as an Exception with a text for the user, and nothing is kept between calls.
 */
#include "HostOptions.h"

#include "platform/SysUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace zentar::host {

namespace {

// A setting as it appears in the file ([section] key), the environment and
// the command line.
struct TKey {
    // Null marks an option that exists only on the command line; the merge skips such a row before
    // it would use Env, which is null there too.
    const char* File;
    const char* Env;
    const char* Option;
    // A pointer to member, so the same row can read the defaults and write either the command
    // line's options or the merged ones.
    QString THostOptions::*Field;
};

// A new row is enough for a text setting to be parsed and merged. ParseHostOptions remembers rows
// by their address, so lookups must return pointers into this array and not copies.
const TKey Keys[] = {
    {"session/server", "ZENTAR_HOST_SERVER", "--server", &THostOptions::Server},
    {"session/user", "ZENTAR_HOST_USER", "--user", &THostOptions::User},
    {"session/company", "ZENTAR_HOST_COMPANY", "--company", &THostOptions::Company},
    {"session/protocol", "ZENTAR_HOST_PROTOCOL", "--protocol", &THostOptions::Protocol},
    {"session/alias", "ZENTAR_HOST_ALIAS", "--alias", &THostOptions::Alias},
    {"session/params", "ZENTAR_HOST_PARAMS", "--params", &THostOptions::Params},
    {"host/module", "ZENTAR_HOST_MODULE", "--module", &THostOptions::Module},
    {"run/folder", "ZENTAR_HOST_FOLDER", "--folder", &THostOptions::Folder},
    {"run/public_keyring", "ZENTAR_HOST_PUBLIC_KEYRING", "--public-keyring", &THostOptions::PublicKeyring},
    {"run/secret_keyring", "ZENTAR_HOST_SECRET_KEYRING", "--secret-keyring", &THostOptions::SecretKeyring},
    {nullptr, nullptr, "--config", &THostOptions::ConfigFile},
    {nullptr, nullptr, "--from", &THostOptions::From},
    {nullptr, nullptr, "--to", &THostOptions::To},
    {nullptr, nullptr, "--report", &THostOptions::Report},
};

// Options that take no value. Their presence sets the member to true; neither the file nor the
// environment is consulted for them, and no switch sets one back to false.
struct TSwitch {
    const char* Option;
    bool THostOptions::*Field;
};

const TSwitch Switches[] = {
    {"--help", &THostOptions::Help},
    {"-h", &THostOptions::Help},
    {"--version", &THostOptions::Version},
    {"--headless", &THostOptions::Headless},
    {"--no-encrypt", &THostOptions::NoEncrypt},
    {"--sign", &THostOptions::Sign},
    {"--debug", &THostOptions::Debug},
    {"--verbose", &THostOptions::Verbose},
};

// The match is exact and case-sensitive, so "--server=x" finds no row and the value must be the
// next argument. Null means no such option.
const TKey* FindKey(const QString& option)
{
    for (const TKey& k : Keys)
        if (option == QLatin1String(k.Option))
            return &k;
    return nullptr;
}

const TSwitch* FindSwitch(const QString& option)
{
    for (const TSwitch& s : Switches)
        if (option == QLatin1String(s.Option))
            return &s;
    return nullptr;
}

} // namespace

// Builds the path only; the caller tests whether a readable file is there.
QString DefaultConfigFile(const TEnvironment& env)
{
    return zentar::appserver::XdgDir(env, QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral(".config"))
        + QStringLiteral("/zentar/host.ini");
}

THostOptions ParseHostOptions(const QStringList& args, const TEnvironment& env)
{
    // The command line first, kept apart, so the settings file it names is
    // read before the values it overrides are applied.
    THostOptions cli;
    // Records which rows the command line set, because comparing with the defaults would not tell:
    // "--user DEMO" equals the default and must still win over another user in the file.
    QHash<const TKey*, bool> given;
    // Starts at 1 because args[0] is the program's name.
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Both spellings are caught before the tables are searched. The unknown-option message
        // further down repeats the argument, and would print the password given in
        // "--password=...".
        if (arg == "--password" || arg.startsWith("--password="))
            throw Exception(QStringLiteral("La contraseña no se acepta en la línea de órdenes: use ZENTAR_PASSWORD, "
                                           "la entrada estándar o la pregunta de la terminal"));
        if (const TSwitch* s = FindSwitch(arg)) {
            cli.*(s->Field) = true;
        } else if (const TKey* k = FindKey(arg)) {
            if (i + 1 >= args.size())
                throw Exception(QStringLiteral("Falta el valor de %1").arg(arg));
            // The next argument is taken as it stands, even if it begins with dashes, and the
            // increment keeps it from being read as an option itself. When an option is repeated,
            // the last value stays.
            cli.*(k->Field) = args[++i];
            given.insert(k, true);
        } else {
            throw Exception(QStringLiteral("Opción desconocida: %1 (vea --help)").arg(arg));
        }
    }

    // Starting from the command line's copy keeps the switches and the command-line-only values;
    // the loop below writes just the rows that were not given.
    THostOptions o = cli;
    const QString explicitFile = cli.ConfigFile;
    // From here the member holds the file that is really read, not the one asked for. An empty
    // "--config" value therefore counts as none and falls back to the default file.
    o.ConfigFile.clear();
    if (!explicitFile.isEmpty()) {
        // A file the user named must be readable, whereas an unreadable or absent default file is
        // passed over in silence.
        if (!QFileInfo(explicitFile).isReadable())
            throw Exception(QStringLiteral("No se puede leer el archivo de configuración %1").arg(explicitFile));
        o.ConfigFile = explicitFile;
    } else if (QFileInfo(DefaultConfigFile(env)).isReadable()) {
        o.ConfigFile = DefaultConfigFile(env);
    }
    std::unique_ptr<QSettings> file;
    if (!o.ConfigFile.isEmpty()) {
        file = std::make_unique<QSettings>(o.ConfigFile, QSettings::IniFormat);
        // QSettings reports a malformed file through its status and does not throw, so it is
        // tested before a value is taken from it.
        if (file->status() != QSettings::NoError)
            throw Exception(QStringLiteral("Archivo de configuración con formato no válido: %1").arg(o.ConfigFile));
    }
    const THostOptions defaults;
    // Each layer replaces the one before. With user=A in the file and ZENTAR_HOST_USER=B, value
    // goes from DEMO to A to B; with "--user C" the row is skipped and C stays.
    for (const TKey& k : Keys) {
        if (!k.File || given.contains(&k))
            continue;
        QString value = defaults.*(k.Field);
        if (file && file->contains(QLatin1String(k.File)))
            value = file->value(QLatin1String(k.File)).toString();
        // Presence decides, not content: a variable set to an empty text still overrides the file
        // and the default.
        if (env.contains(QLatin1String(k.Env)))
            value = env.value(QLatin1String(k.Env));
        o.*(k.Field) = value;
    }

    // The number is parsed only to check it; the options keep the text. 0 and 32767 pass, while
    // -1, 32768 and an empty text are refused.
    int32_t company = 0;
    if (!TryStrToInt(o.Company, company) || company < 0 || company > 32767)
        throw Exception(QStringLiteral("Empresa no válida: %1").arg(o.Company));
    // The suffix is what follows the last dot, in lower case: "errores.PDF" passes as pdf, and a
    // name without a dot has an empty suffix and is refused. Checking here stops a bad format
    // before any run begins.
    if (!o.Report.isEmpty() &&
        !QStringList{QStringLiteral("pdf"), QStringLiteral("xlsx"), QStringLiteral("rtf")}.contains(
            QFileInfo(o.Report).suffix().toLower()))
        throw Exception(QStringLiteral("Formato de informe no soportado: %1 (use .pdf, .xlsx o .rtf)").arg(o.Report));
    if (o.Sign && o.NoEncrypt)
        throw Exception(QStringLiteral("--sign no se puede usar con --no-encrypt: la firma va dentro del mensaje encriptado"));
    // The default is not empty, but an empty value from any of the three sources replaces it, so
    // the test follows the merge.
    if (o.Protocol.trimmed().isEmpty())
        throw Exception(QStringLiteral("El protocolo no puede estar vacío"));
    return o;
}

QString ServerParameter(const THostOptions& o)
{
    const QString server = o.Server.trimmed();
    if (server.isEmpty() || o.Protocol.compare(QLatin1String("DCOM"), Qt::CaseInsensitive) == 0)
        return server;
    return server.contains(QLatin1String("://")) ? server : QStringLiteral("grpc://") + server;
}

// Fixed text, not built from the tables: a change to Keys, Switches, the defaults in THostOptions
// or TExitStatus has to be repeated here by hand.
QString HelpText()
{
    return QStringLiteral(
        "Uso: zentar-host [opciones]\n"
        "\n"
        "Programa anfitrión de la interfaz contable Corvantina: inicia sesión en el servidor de\n"
        "aplicaciones, carga el módulo CNmIcCrv.odkl y muestra su pantalla en una ventana, o la\n"
        "ejecuta desde la terminal con --headless (o cuando no hay pantalla).\n"
        "\n"
        "Sesión:\n"
        "  --server HOST:PUERTO  servidor de aplicaciones (por omisión el servidor incluido, sobre\n"
        "                        la base SQLite de demostración de la carpeta de datos del usuario)\n"
        "                        o una lista HOST:PUERTO,HOST:PUERTO,… de servidores sobre la misma\n"
        "                        base: la sesión va al primero que atiende, los hilos a los siguientes\n"
        "  --user USUARIO        por omisión DEMO\n"
        "  --company N           empresa, por omisión 1\n"
        "  --protocol P          por omisión DCOM (dirección HOST:PUERTO); otro protocolo usa una URL\n"
        "                        (grpc://HOST:PUERTO, grpcs://HOST:PUERTO)\n"
        "  --alias ALIAS         alias de conexión\n"
        "  --params \"TEXTO\"      cadena de parámetros del anfitrión\n"
        "  --module RUTA         el módulo (por omisión CNmIcCrv.odkl junto al programa, o el instalado)\n"
        "  --config ARCHIVO      archivo INI (por omisión $XDG_CONFIG_HOME/zentar/host.ini)\n"
        "  La contraseña se lee de ZENTAR_PASSWORD, de la entrada estándar si no es una terminal,\n"
        "  o se pregunta sin eco; nunca de la línea de órdenes (--password se rechaza).\n"
        "\n"
        "Modo sin ventana (--headless):\n"
        "  --from FECHA --to FECHA   rango (fecha corta del usuario o aaaa-mm-dd; por omisión el mes actual)\n"
        "  --folder CARPETA          carpeta de los archivos\n"
        "  --public-keyring ARCHIVO  llavero público del receptor\n"
        "  --secret-keyring ARCHIVO  llavero privado del emisor\n"
        "  --no-encrypt              sin encriptar\n"
        "  --sign                    firmar con la llave del emisor (además de encriptar); la frase de\n"
        "                            paso de una llave protegida se lee de ZENTAR_KEY_PASSPHRASE, de la\n"
        "                            entrada estándar si no es una terminal (la línea que sigue a la\n"
        "                            contraseña, si esta también se lee de ahí) o se pregunta sin eco\n"
        "  --report ARCHIVO          informe de errores al terminar, en PDF, Excel o RTF (.pdf, .xlsx, .rtf)\n"
        "  --debug                   modo de depuración (Ctrl-C pide la cancelación al servidor;\n"
        "                            el registro propio de gRPC en la salida de errores)\n"
        "  --verbose                 también en la salida de errores el registro del servidor incluido\n"
        "                            (siempre en $XDG_DATA_HOME/Orvento/Zentar/Wrk/zentar-appserver.log)\n"
        "                            y el registro propio de gRPC\n"
        "\n"
        "  --version                 la versión y el commit del programa\n"
        "  --help                    esta ayuda\n"
        "\n"
        "Variables de entorno (anulan el archivo; entre corchetes la clave del archivo):\n"
        "  ZENTAR_HOST_SERVER          [session] server\n"
        "  ZENTAR_HOST_USER            [session] user\n"
        "  ZENTAR_HOST_COMPANY         [session] company\n"
        "  ZENTAR_HOST_PROTOCOL        [session] protocol\n"
        "  ZENTAR_HOST_ALIAS           [session] alias\n"
        "  ZENTAR_HOST_PARAMS          [session] params\n"
        "  ZENTAR_HOST_MODULE          [host] module\n"
        "  ZENTAR_HOST_FOLDER          [run] folder\n"
        "  ZENTAR_HOST_PUBLIC_KEYRING  [run] public_keyring\n"
        "  ZENTAR_HOST_SECRET_KEYRING  [run] secret_keyring\n"
        "  ZENTAR_PASSWORD             la contraseña\n"
        "  ZENTAR_KEY_PASSPHRASE       la frase de paso de la llave del emisor\n"
        "  ZENTAR_TLS_CA               certificado PEM de la autoridad en que se confía (activa TLS)\n"
        "  ZENTAR_TLS_CERT, _KEY       certificado y clave PEM del cliente (TLS mutuo)\n"
        "  ZENTAR_RPC_DEADLINE_MS      límite de tiempo de cada llamada remota (por omisión ninguno)\n"
        "  El servidor incluido lee además las variables de zentar-appserver (ZENTAR_DB_PATH...).\n"
        "\n"
        "Estado de salida (en una ventana, el de la última ejecución; 0 si se cerró sin ejecutar):\n"
        "0 éxito, 1 terminado con errores, 2 cancelado o abandonado (Ctrl-C), 3 no pudo iniciar\n"
        "(opción, --password, archivo de configuración, contraseña no dada, inicio de sesión,\n"
        "servidor, módulo, fecha, llavero, validación de la pantalla o rango sin movimientos).\n");
}

} // namespace zentar::host
