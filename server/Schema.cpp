/*
 * Brings a database up to the table layout the server expects, in one transaction, on PostgreSQL
 * or SQLite. Statements gives the ordered list of CREATE statements with placeholders;
 * CreateSchema fills these in for the engine at hand, runs the list and then adds the one column
 * that older databases lack. It can run at every start, since what is already there is skipped. On
 * PostgreSQL an advisory lock makes servers that start together take turns.
 */
#include "Schema.h"

#include <QSqlRecord>
#include <QStringList>

namespace zentar::appserver {

namespace {

// Column types are written once with placeholders for what the engines spell
// differently.
QStringList Statements()
{
    // Holds no comma at either end, so each statement that uses it supplies its own: GN_TERCE puts
    // ", " before it, GN_DLOGF after it. Order in the list matters, because an index must follow
    // the table it is built on. IF NOT EXISTS leaves an existing table as it is, so a column added
    // to a statement here reaches new databases only; older ones need an ALTER TABLE as well, as
    // RMT_INST has in CreateSchema.
    const QString audit = QStringLiteral("ACT_USUA VARCHAR(8), ACT_HORA TIMESTAMP, ACT_ESTA VARCHAR(1)");
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS GN_EMPRE (cod_empr SMALLINT NOT NULL PRIMARY KEY, "
                       "nom_empr VARCHAR(80), emp_defa VARCHAR(1), dir_empr VARCHAR(60), tel_empr VARCHAR(30), "
                       "nit_empr DOUBLE PRECISION, nom_base VARCHAR(8), ini_empr VARCHAR(10), bmp_repo %BLOB%, "
                       "act_usua VARCHAR(8), act_hora TIMESTAMP, act_esta VARCHAR(1), rif_empr VARCHAR(20), "
                       "num_segu VARCHAR(20), num_ince VARCHAR(13), pai_empr SMALLINT, TIP_ENTI VARCHAR(1), "
                       "COD_MONE SMALLINT, IND_ESTA VARCHAR(1), GRU_EMPR VARCHAR(1), MAN_VIST VARCHAR(1), "
                       "COD_EMSE SMALLINT, CHK_CODI VARCHAR(1), COD_DIFL SMALLINT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS GN_TERCE (COD_TERC DOUBLE PRECISION NOT NULL PRIMARY KEY, "
                       "NOM_TERC VARCHAR(60), APE_TERC VARCHAR(60), DIG_VERI SMALLINT, TIP_TERC VARCHAR(2), ") + audit + ")",
        QStringLiteral("CREATE TABLE IF NOT EXISTS NM_NCMOV (RMT_MOVI INTEGER NOT NULL PRIMARY KEY, "
                       "COD_EMPR SMALLINT NOT NULL, TIP_CONT VARCHAR(1) NOT NULL, FEC_PROC TIMESTAMP NOT NULL, "
                       "CCO_RELA VARCHAR(30), OBS_ERVA VARCHAR(250), COD_CUEN VARCHAR(30), COD_CLAV VARCHAR(15), "
                       "COD_TERC DOUBLE PRECISION, VAL_TRAN DOUBLE PRECISION, SUB_CUE1 VARCHAR(20) NOT NULL DEFAULT '.', "
                       "SUB_CUE2 VARCHAR(20) NOT NULL DEFAULT '.', ") + audit + ")",
        QStringLiteral("CREATE INDEX IF NOT EXISTS NM_NCMOV_FECHA ON NM_NCMOV (COD_EMPR, FEC_PROC, COD_TERC, RMT_MOVI)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS GN_PROGR (COD_PROG VARCHAR(8) NOT NULL PRIMARY KEY, "
                       "NOM_PROG VARCHAR(80), ") + audit + ")",
        QStringLiteral("CREATE TABLE IF NOT EXISTS GN_DLOGE (RMT_ERRO %AUTOINC%, ") + audit
            + QStringLiteral(", COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA VARCHAR(8) NOT NULL, "
                             "COD_PROG VARCHAR(8) NOT NULL, FEC_PROC TIMESTAMP, RMT_THRD INTEGER NOT NULL, TXT_ERRO TEXT)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS GN_DLOGE_SESION ON GN_DLOGE (COD_EMPR, RMT_LOGP)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS GN_LOGPR (COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, "
                       "COD_USUA VARCHAR(8) NOT NULL, COD_PROG VARCHAR(8) NOT NULL, RMT_THRD INTEGER NOT NULL, "
                       "FEC_INIC TIMESTAMP, FEC_FINA TIMESTAMP, NRO_REGI INTEGER, NRO_ERRO INTEGER, IND_CANC VARCHAR(1), ")
            + audit + QStringLiteral(", PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS GN_RGPRO (COD_EMPR SMALLINT NOT NULL, RMT_IPRO INTEGER NOT NULL, "
                       "COD_USUA VARCHAR(8) NOT NULL, COD_PROG VARCHAR(8) NOT NULL, RMT_THRD INTEGER NOT NULL, "
                       "COD_EMPL DOUBLE PRECISION, NOM_EMPL VARCHAR(121), NUM_RGPR INTEGER, DES_RGPR VARCHAR(250), "
                       "NRO_REGI INTEGER, ") + audit
            + QStringLiteral(", PRIMARY KEY (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, RMT_THRD))"),
        // Produced files with [server] spool = database: each in parts, in order.
        QStringLiteral("CREATE TABLE IF NOT EXISTS GN_SPOOL (RMT_SESI INTEGER NOT NULL, NOM_ARCH VARCHAR(255) NOT NULL, "
                       "NUM_PART INTEGER NOT NULL, DAT_PART %BLOB% NOT NULL, PRIMARY KEY (RMT_SESI, NOM_ARCH, NUM_PART))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS GN_CORMT (COD_EMPR SMALLINT NOT NULL, NOM_TABL VARCHAR(30) NOT NULL, "
                       "RMT_MAXI INTEGER, PRIMARY KEY (COD_EMPR, NOM_TABL))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS GN_DLOGF (") + audit
            + QStringLiteral(", COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER, COD_USUA VARCHAR(8), COD_PROG VARCHAR(8), "
                             "FEC_PROC TIMESTAMP, RMT_FLAG INTEGER NOT NULL, TXT_FLAG VARCHAR(1000), "
                             "PRIMARY KEY (COD_EMPR, RMT_FLAG))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS GN_PAISE (cod_pais SMALLINT NOT NULL PRIMARY KEY, nom_pais VARCHAR(40), "
                       "abr_pais VARCHAR(8), ind_pais INTEGER, cod_mone SMALLINT, act_usua VARCHAR(8), "
                       "act_hora TIMESTAMP, act_esta VARCHAR(1))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS GN_DIVIP (cod_pais SMALLINT NOT NULL, cod_dpto SMALLINT NOT NULL, "
                       "cod_mpio SMALLINT NOT NULL, cod_loca SMALLINT NOT NULL, nom_mpio VARCHAR(30), act_usua VARCHAR(8), "
                       "act_hora TIMESTAMP, act_esta VARCHAR(1), PRIMARY KEY (cod_pais, cod_dpto, cod_mpio, cod_loca))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS GN_USUAR (COD_USUA VARCHAR(8) NOT NULL PRIMARY KEY, "
                       "NOM_USUA VARCHAR(60), TIP_USUA VARCHAR(1), CLA_HASH VARCHAR(200) NOT NULL, "
                       "IND_ACTI VARCHAR(1) NOT NULL DEFAULT 'S', ") + audit + ")",
        QStringLiteral("CREATE TABLE IF NOT EXISTS GN_SESIO (RMT_SESI INTEGER NOT NULL PRIMARY KEY, "
                       "COD_USUA VARCHAR(8) NOT NULL, COD_EMPR SMALLINT NOT NULL, COD_PROG VARCHAR(8), "
                       "DIR_CLIE VARCHAR(60), PRO_TOCO VARCHAR(20), FEC_INIC TIMESTAMP, "
                       "IND_CANC VARCHAR(1) NOT NULL DEFAULT 'N', RMT_INST INTEGER)"),
    };
}

} // namespace

void CreateSchema(TDatabase& db)
{
    QSqlDatabase connection = db.Connection();
    // Must be open before the next steps: SET LOCAL and the xact advisory lock both last until
    // this transaction ends. Both engines also take CREATE and ALTER TABLE inside a transaction,
    // so other connections see no half-built schema.
    TTransaction trx(connection);
    // Several servers may share one PostgreSQL database and start together.
    if (db.IsPostgres()) {
        // Bounded: a server whose lock never comes stops with the reason.
        ExecOn(connection, QStringLiteral("SET LOCAL lock_timeout = '60s'"));
        // Each server must ask for this same number, or they would not exclude each other. The
        // second one waits here, then finds the tables made and its CREATE statements do nothing.
        // The timeout is set first so that it covers this wait, and it holds for the later
        // statements too.
        ExecOn(connection, QStringLiteral("SELECT pg_advisory_xact_lock(470210001)"));
    }
    // Taken by value, because the placeholders are replaced in place.
    for (QString sql : Statements()) {
        // bmp_repo in GN_EMPRE and DAT_PART in GN_SPOOL use this one; in the other statements the
        // replace finds nothing.
        sql.replace(QLatin1String("%BLOB%"), db.IsPostgres() ? QLatin1String("BYTEA") : QLatin1String("BLOB"));
        // The placeholder carries PRIMARY KEY itself, since SQLite accepts AUTOINCREMENT only
        // straight after INTEGER PRIMARY KEY. So RMT_ERRO %AUTOINC% becomes RMT_ERRO SERIAL
        // PRIMARY KEY on PostgreSQL, and a table that uses it must not declare a second primary
        // key.
        sql.replace(QLatin1String("%AUTOINC%"), db.IsPostgres() ? QLatin1String("SERIAL PRIMARY KEY")
                                                                : QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT"));
        ExecOn(connection, sql);
    }
    // Databases made before sessions recorded their server.
    if (db.IsPostgres())
        ExecOn(connection, QStringLiteral("ALTER TABLE GN_SESIO ADD COLUMN IF NOT EXISTS RMT_INST INTEGER"));
    else if (!connection.record(QStringLiteral("GN_SESIO")).contains(QStringLiteral("RMT_INST")))
        ExecOn(connection, QStringLiteral("ALTER TABLE GN_SESIO ADD COLUMN RMT_INST INTEGER"));
    // Publishes the tables and the added column together and, on PostgreSQL, releases the advisory
    // lock for the next server waiting.
    trx.Commit();
}

} // namespace zentar::appserver
