/*
 * Builds the server's settings from an optional INI file and a map of environment variables, and
 * derives from them the gRPC settings, a one-line description and the help text. LoadSettings
 * picks the file, joins it with the environment in a TSources and reads one TKey after another
 * through it, while the parse helpers turn text into checked values or raise Exception. Order
 * matters where settings depend on each other: the database driver is read before the spool kind
 * and the demo data default, which both look at it. No state is kept between calls.
 */
#include "Settings.h"

#include "platform/SysUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QSettings>

#include <memory>

namespace zentar::appserver {

namespace {

// An empty HOME counts as unset, since value() gives an empty text for both; Qt's own idea of the
// home folder then takes over.
QString HomeDir(const TEnvironment& env)
{
    const QString home = env.value(QStringLiteral("HOME"));
    return home.isEmpty() ? QDir::homePath() : home;
}

// The spool folder and the SQLite file both default to places below this folder, so changing it
// makes an installation that relies on the defaults look for its data elsewhere.
QString DataDir(const TEnvironment& env)
{
    return XdgDir(env, QStringLiteral("XDG_DATA_HOME"), QStringLiteral(".local/share"))
        + QStringLiteral("/Orvento/Zentar");
}

// Case and surrounding spaces do not matter, so " Yes " is true. An empty text is in neither list
// and raises instead of meaning false; name serves only the message.
bool ParseBool(const QString& name, const QString& value)
{
    const QString v = value.trimmed().toLower();
    if (v == "1" || v == "true" || v == "yes" || v == "on" || v == "s" || v == "si")
        return true;
    if (v == "0" || v == "false" || v == "no" || v == "off" || v == "n")
        return false;
    throw Exception(QStringLiteral("Valor no válido para %1: %2").arg(name, value));
}

// An empty text, letters or a number too big for int leave ok false and raise like a port out of
// range. Port 0 is refused as well.
int ParsePort(const QString& name, const QString& value)
{
    bool ok = false;
    const int port = value.trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        throw Exception(QStringLiteral("Puerto no válido para %1: %2").arg(name, value));
    return port;
}

// A whole number within [low, high], for counts.
int ParseCount(const QString& name, const QString& value, int low, int high)
{
    // Both limits are inclusive. Callers that convert the result to milliseconds count on high to
    // keep their product within its type, so raising a limit means checking the multiplication
    // too.
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    if (!ok || n < low || n > high)
        throw Exception(QStringLiteral("Valor no válido para %1: %2 (de %3 a %4)").arg(name, value).arg(low).arg(high));
    return n;
}

// Bytes, or with a suffix K, M or G (powers of 1024); at least 1 KiB.
int64_t ParseBytes(const QString& name, const QString& value)
{
    // Upper case first, so that "16m" and "16M" meet the same suffix tests.
    QString v = value.trimmed().toUpper();
    int shift = 0;
    // The B goes only when no digit stands before it: "16MB" becomes "16M", while "16B" keeps its
    // B and fails as a number below. The size test comes first because a lone "B" has no character
    // before it to look at.
    if (v.endsWith(QLatin1Char('B')) && v.size() > 1 && !v.at(v.size() - 2).isDigit())
        v.chop(1); // "16MB" as "16M"
    if (v.endsWith(QLatin1Char('K')))
        shift = 10;
    else if (v.endsWith(QLatin1Char('M')))
        shift = 20;
    else if (v.endsWith(QLatin1Char('G')))
        shift = 30;
    // The suffix letter must go before the number is read; the trim below then also accepts a
    // space before it, as in "16 M".
    if (shift)
        v.chop(1);
    bool ok = false;
    const qint64 n = v.trimmed().toLongLong(&ok);
    // The upper limit is tested before the shift, so the shift cannot overflow: with G, n may be
    // at most 2^20, which makes 2^50 bytes. "1K" gives 1 << 10 = 1024 and just passes, "1023" does
    // not, and "16M" gives 16 << 20 = 16777216.
    if (!ok || n < 0 || n > (int64_t(1) << (50 - shift)) || (n << shift) < 1024)
        throw Exception(QStringLiteral("Tamaño no válido para %1: %2 (bytes, o con K, M o G; al menos 1K)")
                            .arg(name, value));
    return n << shift;
}

// Takes the short names as well as Qt's driver names, in any case. An empty text raises: the
// SQLITE default of the caller applies only when the setting is absent, not when it is given
// empty.
TDbDriver ParseDriver(const QString& value)
{
    const QString v = value.trimmed().toUpper();
    if (v == "SQLITE" || v == "QSQLITE")
        return TDbDriver::Sqlite;
    if (v == "PG" || v == "QPSQL" || v == "POSTGRES" || v == "POSTGRESQL")
        return TDbDriver::Postgres;
    throw Exception(QStringLiteral("Controlador de base de datos no válido: %1 (SQLITE o PG)").arg(value));
}

// Setting keys as they appear in the file ([section] key) and in the environment.
struct TKey {
    // QSettings addresses a key inside an INI section as section/key, so "server/listen" is the
    // key listen under [server].
    const char* File;
    const char* Env;
};
// SettingsHelpText spells these names out again by hand, so a key added or renamed here needs the
// same change there.
constexpr TKey kListen{"server/listen", "ZENTAR_APPSERVER_LISTEN"};
constexpr TKey kCert{"server/tls_cert", "ZENTAR_APPSERVER_TLS_CERT"};
constexpr TKey kKey{"server/tls_key", "ZENTAR_APPSERVER_TLS_KEY"};
constexpr TKey kSpool{"server/spool_dir", "ZENTAR_SPOOL_DIR"};
constexpr TKey kSpoolRetention{"server/spool_retention_hours", "ZENTAR_SPOOL_RETENTION_HOURS"};
constexpr TKey kSessionIdle{"server/session_idle_minutes", "ZENTAR_SESSION_IDLE_MINUTES"};
constexpr TKey kSpoolKind{"server/spool", "ZENTAR_SPOOL"};
constexpr TKey kDrain{"server/drain_seconds", "ZENTAR_DRAIN_SECONDS"};
constexpr TKey kDriver{"database/driver", "ZENTAR_DB_DRIVER"};
constexpr TKey kPath{"database/path", "ZENTAR_DB_PATH"};
constexpr TKey kHost{"database/host", "ZENTAR_DB_HOST"};
constexpr TKey kPort{"database/port", "ZENTAR_DB_PORT"};
constexpr TKey kName{"database/name", "ZENTAR_DB_NAME"};
constexpr TKey kUser{"database/user", "ZENTAR_DB_USER"};
constexpr TKey kPassword{"database/password", "ZENTAR_DB_PASSWORD"};
constexpr TKey kPoolSize{"database/pool_size", "ZENTAR_DB_POOL_SIZE"};
constexpr TKey kTempSpace{"statements/temp_space", "ZENTAR_STATEMENT_TEMP_SPACE"};
constexpr TKey kValueSize{"statements/value_size", "ZENTAR_STATEMENT_VALUE_SIZE"};
constexpr TKey kResultSize{"statements/result_size", "ZENTAR_STATEMENT_RESULT_SIZE"};
constexpr TKey kAtOnce{"statements/at_once", "ZENTAR_STATEMENTS_AT_ONCE"};
constexpr TKey kPerSession{"statements/per_session", "ZENTAR_STATEMENTS_PER_SESSION"};
constexpr TKey kDemo{"demo/data", "ZENTAR_DEMO_DATA"};
constexpr TKey kDemoPassword{"demo/password", "ZENTAR_DEMO_PASSWORD"};

// Owns neither source: the file object and the environment map must both outlive it.
class TSources {
public:
    TSources(QSettings* file, const TEnvironment& env) : FFile(file), FEnv(env) {}

    // The environment wins over the file; absent in both gives an empty text.
    bool Has(const TKey& k) const
    {
        // Tests presence, not content: a variable set to an empty text counts as given.
        // LoadSettings asks this before parsing a number, so that an absent setting keeps the
        // default TSettings already holds instead of failing as an empty text.
        return FEnv.contains(QLatin1String(k.Env)) || (FFile && FFile->contains(QLatin1String(k.File)));
    }
    QString Get(const TKey& k, const QString& def = QString()) const
    {
        // A variable that is set but empty still hides both the file's value and def: an empty
        // ZENTAR_DB_HOST gives an empty host, not 127.0.0.1.
        if (FEnv.contains(QLatin1String(k.Env)))
            return FEnv.value(QLatin1String(k.Env));
        if (FFile && FFile->contains(QLatin1String(k.File)))
            return FFile->value(QLatin1String(k.File)).toString();
        return def;
    }

private:
    // Null when no configuration file is in use; the environment and the defaults then decide
    // alone.
    QSettings* FFile;
    const TEnvironment& FEnv;
};

} // namespace

// An empty variable counts as unset. The fallback is relative to the home folder: with
// HOME=/home/a and ".config" the result is /home/a/.config. A value that is set is returned as it
// stands.
QString XdgDir(const TEnvironment& env, const QString& var, const QString& fallback)
{
    const QString v = env.value(var);
    return v.isEmpty() ? HomeDir(env) + QLatin1Char('/') + fallback : v;
}

// The result is a copy, so variables changed later in the process do not show in it. Callers of
// LoadSettings can equally pass a map of their own.
TEnvironment ProcessEnvironment()
{
    TEnvironment env;
    const QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    for (const QString& k : pe.keys())
        env.insert(k, pe.value(k));
    return env;
}

// Only composes the path; whether a file is there is for the caller to check, as LoadSettings
// does.
QString DefaultConfigFile(const TEnvironment& env)
{
    return XdgDir(env, QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral(".config"))
        + QStringLiteral("/zentar/appserver.ini");
}

// An empty configFile means the default place. Raises Exception at the first setting that is not
// valid, so a caller gets either complete settings or none.
TSettings LoadSettings(const QString& configFile, const TEnvironment& env)
{
    TSettings s;
    std::unique_ptr<QSettings> file;
    if (!configFile.isEmpty()) {
        // A file asked for by name must be readable, whereas a missing default file is no error
        // and leaves ConfigFile empty.
        if (!QFileInfo(configFile).isReadable())
            throw Exception(QStringLiteral("No se puede leer el archivo de configuración %1").arg(configFile));
        s.ConfigFile = configFile;
    } else if (QFileInfo(DefaultConfigFile(env)).isReadable()) {
        s.ConfigFile = DefaultConfigFile(env);
    }
    if (!s.ConfigFile.isEmpty()) {
        // QSettings does not throw on a malformed file but only records it in status(); without
        // the test below, its settings could silently fall back to defaults.
        file = std::make_unique<QSettings>(s.ConfigFile, QSettings::IniFormat);
        if (file->status() != QSettings::NoError)
            throw Exception(QStringLiteral("Archivo de configuración con formato no válido: %1").arg(s.ConfigFile));
    }
    // Keeps the bare pointer, which is null without a file; file stays alive until the function
    // returns.
    const TSources src(file.get(), env);

    // The default passed in is the one TSettings starts with, so it is defined in one place only.
    s.Listen = src.Get(kListen, s.Listen).trimmed();
    s.TlsCert = src.Get(kCert);
    s.TlsKey = src.Get(kKey);
    // True when exactly one of the two is empty. Both empty is accepted and leaves the gRPC
    // settings without certificate and key.
    if (s.TlsCert.isEmpty() != s.TlsKey.isEmpty())
        throw Exception(QStringLiteral("El certificado TLS y su clave deben darse juntos"));
    s.SpoolDir = src.Get(kSpool, DataDir(env) + QStringLiteral("/spool"));
    // Hours to milliseconds: 24 gives 86,400,000. The cast comes before the multiplication because
    // the upper limit of 8760 hours makes 31,536,000,000, more than a 32-bit int holds.
    if (src.Has(kSpoolRetention))
        s.SpoolRetentionMs = int64_t(ParseCount(QLatin1String(kSpoolRetention.Env), src.Get(kSpoolRetention), 0, 8760))
            * 60 * 60 * 1000;
    // Multiplied as int, which the limit allows: 10080 minutes make 604,800,000 ms, below the
    // 2,147,483,647 of a 32-bit int.
    if (src.Has(kSessionIdle))
        s.SessionIdleTimeoutMs = ParseCount(QLatin1String(kSessionIdle.Env), src.Get(kSessionIdle), 1, 10080) * 60 * 1000;
    // Zero is accepted here, unlike for the idle minutes, and the value stays in seconds.
    if (src.Has(kDrain))
        s.DrainSeconds = ParseCount(QLatin1String(kDrain.Env), src.Get(kDrain), 0, 86400);

    // A reference, so what follows writes straight into s.
    TDatabaseConfig& db = s.Database;
    db.Driver = ParseDriver(src.Get(kDriver, QStringLiteral("SQLITE")));
    // The fields of both drivers are filled whichever one was chosen, so a port that is not valid
    // raises even with SQLite.
    db.Path = src.Get(kPath, DataDir(env) + QStringLiteral("/appserver.db"));
    db.Host = src.Get(kHost, QStringLiteral("127.0.0.1"));
    if (src.Has(kPort))
        db.Port = ParsePort(QLatin1String(kPort.Env), src.Get(kPort));
    db.Name = src.Get(kName, QStringLiteral("zentar"));
    db.User = src.Get(kUser, QStringLiteral("zentar"));
    db.Password = src.Get(kPassword);

    if (src.Has(kPoolSize))
        db.PoolSize = ParseCount(QLatin1String(kPoolSize.Env), src.Get(kPoolSize), 1, 1000);
    if (src.Has(kTempSpace))
        s.StatementTempBytes = ParseBytes(QLatin1String(kTempSpace.Env), src.Get(kTempSpace));
    if (src.Has(kValueSize))
        s.StatementValueBytes = ParseBytes(QLatin1String(kValueSize.Env), src.Get(kValueSize));
    if (src.Has(kResultSize))
        s.StatementResultBytes = ParseBytes(QLatin1String(kResultSize.Env), src.Get(kResultSize));
    // Compares the values in effect, defaults included, so it has to follow both reads: setting
    // only the value size above the default result size raises too. Equal sizes pass.
    if (s.StatementValueBytes > s.StatementResultBytes)
        throw Exception(QStringLiteral("%1 no puede superar %2").arg(QLatin1String(kValueSize.Env),
                                                                     QLatin1String(kResultSize.Env)));
    if (src.Has(kAtOnce))
        s.StatementsAtOnce = ParseCount(QLatin1String(kAtOnce.Env), src.Get(kAtOnce), 1, 1000);
    if (src.Has(kPerSession))
        s.StatementsPerSession = ParseCount(QLatin1String(kPerSession.Env), src.Get(kPerSession), 1, 1000);

    // The comparison uses the trimmed, lower-case text, while the message below quotes the setting
    // as it was given.
    const QString spool = src.Get(kSpoolKind, QStringLiteral("folder")).trimmed().toLower();
    if (spool != QLatin1String("folder") && spool != QLatin1String("database"))
        throw Exception(QStringLiteral("Valor no válido para %1: %2 (folder o database)")
                            .arg(QLatin1String(kSpoolKind.Env), src.Get(kSpoolKind)));
    s.SpoolInDatabase = spool == QLatin1String("database");
    // Needs the driver parsed above. Since SQLite is the default driver, asking for the database
    // spool also means setting the driver to PG.
    if (s.SpoolInDatabase && db.Driver != TDbDriver::Postgres)
        throw Exception(QStringLiteral("spool = database requiere PostgreSQL"));

    // Demo data by default only on the embedded-style SQLite database.
    s.DemoData = src.Has(kDemo) ? ParseBool(QLatin1String(kDemo.Env), src.Get(kDemo))
                                : db.Driver == TDbDriver::Sqlite;
    // Here an empty text counts as not given, so an empty variable yields the default password and
    // never an empty one.
    const bool unset = !src.Has(kDemoPassword) || src.Get(kDemoPassword).isEmpty();
    s.DemoPassword = unset ? QString::fromLatin1(DefaultDemoPassword) : src.Get(kDemoPassword);
    // Given explicitly it is still the password everybody can read about.
    s.DemoPasswordIsDefault = s.DemoPassword == QLatin1String(DefaultDemoPassword);
    return s;
}

// Copies only the certificate, the key and the idle time; other fields keep the defaults of
// TServerSettings. The listen address is not among those copied, so it has to reach the server
// another way.
TServerSettings GrpcServerSettings(const TSettings& s)
{
    TServerSettings grpc;
    grpc.CertFile = s.TlsCert;
    grpc.KeyFile = s.TlsKey;
    grpc.IdleSessionTimeoutMs = s.SessionIdleTimeoutMs;
    return grpc;
}

// Only addresses, and "localhost": a host name could resolve anywhere.
bool IsLoopbackListen(const QString& listen)
{
    // The last colon separates the port, so the colons inside a bracketed IPv6 address survive:
    // "[::1]:47021" gives "[::1]" and, without brackets, "::1". A text without a colon is taken as
    // the host alone.
    const int colon = listen.lastIndexOf(QLatin1Char(':'));
    QString host = colon < 0 ? listen : listen.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Fails for a host name and for an empty host, so ":47021" counts as not local.
    QHostAddress address;
    if (!address.setAddress(host))
        return false;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped); // also an IPv4 address mapped into IPv6
    return mapped ? QHostAddress(v4).isLoopback() : address.isLoopback();
}

// Names the database user but leaves the password out, which must stay so for a text meant to be
// shown. Optional parts are empty when they do not apply, and %5 stands right after the folder
// although its argument comes last. Passing the texts to one arg() call replaces them in a single
// pass, so a "%1" inside a path is not taken for a marker.
QString DescribeSettings(const TSettings& s)
{
    const TDatabaseConfig& db = s.Database;
    const QString dbText = db.Driver == TDbDriver::Sqlite
        ? QStringLiteral("SQLite %1").arg(db.Path)
        : QStringLiteral("PostgreSQL %1@%2:%3/%4").arg(db.User, db.Host).arg(db.Port).arg(db.Name);
    // The address goes into the log once the server listens on it.
    return QStringLiteral("base de datos %1; carpeta de archivos %2%5; datos de demostración %3%4")
        .arg(dbText, s.SpoolDir, s.DemoData ? QStringLiteral("sí") : QStringLiteral("no"),
             s.ConfigFile.isEmpty() ? QString() : QStringLiteral("; configuración %1").arg(s.ConfigFile),
             s.SpoolInDatabase ? QStringLiteral(" (archivos producidos en la base de datos)") : QString());
}

// The defaults and ranges below are written by hand, not taken from the code, so a limit or
// default changed in LoadSettings must be changed here as well.
QString SettingsHelpText()
{
    return QStringLiteral(
        "Uso: zentar-appserver [--config ARCHIVO] [--listen DIRECCIÓN:PUERTO] [--verbose]\n"
        "     zentar-appserver --ping DIRECCIÓN:PUERTO [--user USUARIO] [--company N] [--verbose]\n"
        "     zentar-appserver --version | --help\n"
        "\n"
        "Servidor de aplicaciones de referencia \"ZNmIcCrv.ZNmIcCrvDmr\".\n"
        "\n"
        "Opciones:\n"
        "  --config ARCHIVO           archivo INI (por omisión $XDG_CONFIG_HOME/zentar/appserver.ini)\n"
        "  --listen DIRECCIÓN:PUERTO  dirección de escucha (anula ZENTAR_APPSERVER_LISTEN)\n"
        "  --ping DIRECCIÓN:PUERTO    modo cliente: inicia sesión en esa dirección y pide \"&Ping\";\n"
        "                             también una lista DIRECCIÓN:PUERTO,DIRECCIÓN:PUERTO,… (la\n"
        "                             sesión va al primero que atiende); informa además el estado\n"
        "                             del servicio de salud (grpc.health.v1) de cada servidor;\n"
        "                             espera hasta 10 s a un servidor que está arrancando; la\n"
        "                             contraseña se lee de ZENTAR_PASSWORD, de la entrada estándar\n"
        "                             o de la terminal; TLS como zentar-host: ZENTAR_TLS_CA,\n"
        "                             ZENTAR_TLS_CERT, ZENTAR_TLS_KEY o una dirección grpcs://\n"
        "  --user USUARIO             usuario del modo cliente (por omisión DEMO)\n"
        "  --company N                empresa del modo cliente (por omisión 1)\n"
        "  --verbose                  el registro propio de gRPC (conexiones, TLS) en el registro\n"
        "                             del programa\n"
        "  --version                  la versión y el commit del programa\n"
        "  --help                     esta ayuda\n"
        "\n"
        "Variables de entorno (anulan el archivo; entre corchetes la clave del archivo):\n"
        "  ZENTAR_APPSERVER_LISTEN   [server] listen      por omisión 127.0.0.1:47021\n"
        "  ZENTAR_APPSERVER_TLS_CERT [server] tls_cert    certificado PEM (TLS con la clave)\n"
        "  ZENTAR_APPSERVER_TLS_KEY  [server] tls_key     clave privada PEM\n"
        "  ZENTAR_SPOOL_DIR          [server] spool_dir   por omisión $XDG_DATA_HOME/Orvento/Zentar/spool\n"
        "  ZENTAR_SPOOL_RETENTION_HOURS [server] spool_retention_hours\n"
        "                                                 horas que se guardan los archivos de una sesión\n"
        "                                                 terminada (por omisión 24; 0 a 8760)\n"
        "  ZENTAR_SESSION_IDLE_MINUTES  [server] session_idle_minutes\n"
        "                                                 minutos sin llamadas tras los que se cierra una\n"
        "                                                 sesión iniciada (por omisión 30; 1 a 10080)\n"
        "  ZENTAR_DRAIN_SECONDS      [server] drain_seconds\n"
        "                                                 SIGTERM: segundos que se espera a los hilos en\n"
        "                                                 curso (por omisión 300; 0 a 86400)\n"
        "  ZENTAR_SPOOL              [server] spool       folder (por omisión) o database: los archivos\n"
        "                                                 producidos en PostgreSQL, entregados por cualquier servidor\n"
        "  ZENTAR_DB_DRIVER          [database] driver    SQLITE (por omisión) o PG\n"
        "  ZENTAR_DB_PATH            [database] path      por omisión $XDG_DATA_HOME/Orvento/Zentar/appserver.db\n"
        "  ZENTAR_DB_HOST            [database] host      PG, por omisión 127.0.0.1\n"
        "  ZENTAR_DB_PORT            [database] port      PG, por omisión 5432\n"
        "  ZENTAR_DB_NAME            [database] name      PG, por omisión zentar\n"
        "  ZENTAR_DB_USER            [database] user      PG, por omisión zentar\n"
        "  ZENTAR_DB_PASSWORD        [database] password  PG\n"
        "  ZENTAR_DB_POOL_SIZE       [database] pool_size PG, conexiones como máximo (por omisión 16)\n"
        "  ZENTAR_STATEMENT_TEMP_SPACE  [statements] temp_space   espacio temporal de una consulta de\n"
        "                                                 \"DtsPTemporal\" (por omisión 256M; admite K, M, G)\n"
        "  ZENTAR_STATEMENT_VALUE_SIZE  [statements] value_size   tamaño de un valor (por omisión 16M)\n"
        "  ZENTAR_STATEMENT_RESULT_SIZE [statements] result_size  tamaño del resultado (por omisión 64M)\n"
        "  ZENTAR_STATEMENTS_AT_ONCE    [statements] at_once      consultas a la vez en el servidor (por omisión 8)\n"
        "  ZENTAR_STATEMENTS_PER_SESSION [statements] per_session consultas a la vez por sesión (por omisión 1)\n"
        "  ZENTAR_DEMO_DATA          [demo] data          1 = crear datos de demostración (por omisión 1 con SQLite)\n"
        "  ZENTAR_DEMO_PASSWORD      [demo] password      contraseña del usuario DEMO (por omisión \"zentar\",\n"
        "                                                 aceptada solo con una dirección de escucha local)\n"
        "\n"
        "Estado de salida: 0 servidor detenido con SIGINT o SIGTERM, --ping respondido, --help o --version;\n"
        "1 --ping sin respuesta (servidor inalcanzable, TLS, inicio de sesión rechazado);\n"
        "2 no pudo iniciar (opción desconocida, configuración no válida, contraseña de demostración\n"
        "documentada con una dirección que no es local, dirección de escucha no válida, --ping sin\n"
        "contraseña).\n");
}

} // namespace zentar::appserver
