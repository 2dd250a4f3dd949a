/*
 * Fills an empty database with invented but repeatable data, and keeps the demo user's password
 * current. FillDemoData does all its work in one transaction: it checks GN_EMPRE, writes the
 * catalogues and companies, then generates employees and their monthly movements through two
 * TBatchInsert objects. A single random generator feeds all the choices, so adding, removing or
 * moving a draw changes all the data generated after it. EnsureDemoUser is independent of that and
 * touches only GN_USUAR.
 */
#include "DemoData.h"

#include "PasswordHash.h"
#include "framework/SqlValues.h"

#include <QDate>
#include <QSqlQuery>
#include <QStringList>

#include <random>

namespace zentar::appserver {

namespace {

// Multi-row inserts: far fewer round trips than one statement per row.
class TBatchInsert {
public:
    TBatchInsert(QSqlDatabase db, QString head, int columns, int rowsPerBatch = 200)
        : FDb(std::move(db)), FHead(std::move(head)), FColumns(columns), FRowsPerBatch(rowsPerBatch)
    {
    }
    // Does not write what is still held: the owner has to call Flush after the last Add, and
    // before the commit.
    ~TBatchInsert() = default;

    // The row must have exactly FColumns values in the order of the head's column list, because
    // values are kept in one flat list and matched to placeholders by position.
    void Add(const QVariantList& row)
    {
        FValues += row;
        if (++FRows == FRowsPerBatch)
            Flush();
    }
    // Two rows of three columns give (?,?,?),(?,?,?) and six values. The batch size limits the
    // placeholders per statement: 200 movements of 15 columns bind 3000. With nothing held it
    // returns, since VALUES without a tuple is not valid SQL.
    void Flush()
    {
        if (FRows == 0)
            return;
        QString tuple = QStringLiteral("(") + QStringList(FColumns, QStringLiteral("?")).join(',') + ')';
        ExecOn(FDb, FHead + QStringLiteral(" VALUES ") + QStringList(FRows, tuple).join(','), FValues);
        FValues.clear();
        FRows = 0;
    }

private:
    QSqlDatabase FDb;
    QString FHead;
    int FColumns;
    int FRowsPerBatch;
    QVariantList FValues;
    int FRows = 0;
};

const QStringList kNames = {"ANDRES", "BEATRIZ", "CARLOS", "DIANA", "EDUARDO", "FERNANDA", "GABRIEL", "HELENA",
                            "IVAN", "JULIANA", "KAREN", "LUIS", "MARIA", "NICOLAS", "OLGA", "PABLO", "RAQUEL",
                            "SANTIAGO", "TERESA", "VALENTINA"};
const QStringList kSurnames = {"ACOSTA", "BERMUDEZ", "CASTRO", "DUARTE", "ESCOBAR", "FUENTES", "GOMEZ", "HERRERA",
                               "IBARRA", "JARAMILLO", "LOPEZ", "MORENO", "NARANJO", "OSORIO", "PARRA", "QUINTERO",
                               "RAMIREZ", "SALAZAR", "TORRES", "VARGAS"};
const QStringList kCostCentres = {"ADM01", "VEN02", "PRO03", "LOG04"};

// TipCont points to the shared constant instead of copying it. Texto holds accents and is read as
// UTF-8, while Cuenta and Clave are plain Latin-1. Base is the amount before the employee and
// month factors; a negative one is a deduction.
struct TConcept {
    const QString* TipCont;
    const char* Cuenta;
    const char* Clave;
    const char* Texto;
    double Base;
};

// Seven movements per employee and month: three of payroll, two of
// provisions, two of parafiscal contributions.
const TConcept kConcepts[MovementsPerEmployeeMonth] = {
    {&TipContNomina, "510506", "SUELDO", "Sueldo básico", 1800000},
    {&TipContNomina, "510527", "AUXTRA", "Auxilio de transporte", 140000},
    {&TipContNomina, "237005", "DEDSAL", "Deducción salud empleado", -72000},
    {&TipContProvisiones, "510530", "CESANT", "Provisión cesantías", 150000},
    {&TipContProvisiones, "510539", "VACACI", "Provisión vacaciones", 75000},
    {&TipContParafiscales, "510569", "APOSAL", "Aporte salud empresa", 153000},
    {&TipContParafiscales, "510570", "APOPEN", "Aporte pensión empresa", 216000},
};

void FillCatalogues(QSqlDatabase& db, const QVariant& now)
{
    const QVariantList paises[] = {{169, "COLOMBIA", "CO", 57, 1}, {218, "ECUADOR", "EC", 593, 2},
                                   {862, "VENEZUELA", "VE", 58, 3}};
    for (const QVariantList& p : paises)
        ExecOn(db, QStringLiteral("INSERT INTO GN_PAISE (cod_pais, nom_pais, abr_pais, ind_pais, cod_mone, act_usua, "
                                  "act_hora, act_esta) VALUES (?, ?, ?, ?, ?, 'DEMO', ?, 'A')"),
               p + QVariantList{now});
    // A zero in a lower code means the row names the level above: 5, 0, 0 is the department, 5, 1,
    // 0 a town in it and 5, 1, 14 a district of that town.
    const QVariantList divip[] = {{169, 11, 0, 0, "BOGOTA D.C."},   {169, 11, 1, 0, "BOGOTA"},
                                  {169, 11, 1, 1, "USAQUEN"},       {169, 11, 1, 2, "CHAPINERO"},
                                  {169, 5, 0, 0, "ANTIOQUIA"},      {169, 5, 1, 0, "MEDELLIN"},
                                  {169, 5, 1, 14, "EL POBLADO"},    {169, 5, 88, 0, "BELLO"},
                                  {218, 17, 0, 0, "PICHINCHA"},     {218, 17, 1, 0, "QUITO"}};
    for (const QVariantList& d : divip)
        ExecOn(db, QStringLiteral("INSERT INTO GN_DIVIP (cod_pais, cod_dpto, cod_mpio, cod_loca, nom_mpio, act_usua, "
                                  "act_hora, act_esta) VALUES (?, ?, ?, ?, ?, 'DEMO', ?, 'A')"),
               d + QVariantList{now});
    ExecOn(db, QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG, ACT_USUA, ACT_HORA, ACT_ESTA) "
                              "VALUES (?, 'Interfaz Contable Corvantina', 'DEMO', ?, 'A')"),
           {DemoProgram, now});
}

// The three names repeat from the fourth company on, while the code, address, telephone and NIT
// follow the number: company 1 gets Calle 71 and 900123451. Only company 1 is marked as the
// default.
void FillCompanies(QSqlDatabase& db, int companies, const QVariant& now)
{
    const char* names[] = {"ORVENTO DEMOSTRACION S.A.", "CORVANTINA SERVICIOS LTDA", "EMPRESA DE PRUEBA TRES"};
    for (int c = 1; c <= companies; ++c)
        ExecOn(db, QStringLiteral("INSERT INTO GN_EMPRE (cod_empr, nom_empr, emp_defa, dir_empr, tel_empr, nit_empr, "
                                  "nom_base, ini_empr, act_usua, act_hora, act_esta, pai_empr, COD_MONE, IND_ESTA) "
                                  "VALUES (?, ?, ?, ?, ?, ?, 'ZENTAR', ?, 'DEMO', ?, 'A', 169, 1, 'A')"),
               {c, QString::fromUtf8(names[(c - 1) % 3]), c == 1 ? "S" : "N",
                QStringLiteral("Calle %1 # 10-20").arg(70 + c), QStringLiteral("601 555 01%1").arg(c, 2, 10, QChar('0')),
                double(900123450 + c), QStringLiteral("EMP%1").arg(c), now});
}

} // namespace

bool FillDemoData(TDatabase& database, const TDemoOptions& o)
{
    QSqlDatabase db = database.Connection();
    TTransaction trx(db);
    // Servers starting together queue here, so the lock must come before the count: the one that
    // waited then finds companies and leaves. Both the timeout and the lock end with the
    // transaction. On SQLite the write lock of TTransaction has the same effect.
    if (database.IsPostgres()) {
        ExecOn(db, QStringLiteral("SET LOCAL lock_timeout = '60s'"));
        ExecOn(db, QStringLiteral("SELECT pg_advisory_xact_lock(470210002)"));
    }
    QSqlQuery count = ExecOn(db, QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE"));
    // Leaving without Commit makes the transaction roll back; nothing has been written yet.
    if (count.next() && count.value(0).toInt() > 0)
        return false;

    // The standard fixes the sequence of mt19937 for a given seed, but not the results of its
    // distributions, so a plain remainder keeps the data the same across standard libraries. The
    // argument of below must be positive; the result runs from 0 to n - 1.
    std::mt19937 random(o.Seed);
    const auto below = [&random](int n) { return int(random() % quint32(n)); };
    const QVariant now = SqlDateTimeText(Now());
    FillCatalogues(db, now);
    FillCompanies(db, o.Companies, now);

    TBatchInsert terceros(db, QStringLiteral("INSERT INTO GN_TERCE (COD_TERC, NOM_TERC, APE_TERC, DIG_VERI, TIP_TERC, "
                                             "ACT_USUA, ACT_HORA, ACT_ESTA)"), 8);
    TBatchInsert movimientos(db, QStringLiteral("INSERT INTO NM_NCMOV (RMT_MOVI, COD_EMPR, TIP_CONT, FEC_PROC, CCO_RELA, "
                                                "OBS_ERVA, COD_CUEN, COD_CLAV, COD_TERC, VAL_TRAN, SUB_CUE1, SUB_CUE2, "
                                                "ACT_USUA, ACT_HORA, ACT_ESTA)"), 15);
    QDate last = QDate::currentDate();
    // Both year and month must be given; with only one of them the current month is used.
    if (o.LastYear > 0 && o.LastMonth > 0)
        last = QDate(o.LastYear, o.LastMonth, 1);
    last = QDate(last.year(), last.month(), 1);

    // Runs on across companies and months, so it serves as a unique RMT_MOVI and also picks the
    // movements with both sub-accounts. The default options give 2 x 300 x 3 x 7 = 12600
    // movements, 31 of them with both.
    int movement = 0;
    for (int c = 1; c <= o.Companies; ++c) {
        for (int e = 1; e <= o.EmployeesPerCompany; ++e) {
            // Company 2, employee 15 becomes 2000015. Numbers stay distinct between companies up
            // to a million employees each.
            const double tercero = c * 1000000.0 + e;
            terceros.Add({tercero, kNames[below(kNames.size())],
                          kSurnames[below(kSurnames.size())] + ' ' + kSurnames[below(kSurnames.size())],
                          below(10), QStringLiteral("CC"), DemoUser, now, QStringLiteral("A")});
            // From 1.00 to 3.99, drawn once per employee, so pay stays at a similar level from
            // month to month.
            const double salaryFactor = 1.0 + below(300) / 100.0;
            const QString cco = kCostCentres[below(kCostCentres.size())];
            // Oldest month first, each dated on its last day: three months ending in March 2024
            // give 2024-01-31, 2024-02-29 and 2024-03-31.
            for (int m = o.Months - 1; m >= 0; --m) {
                const QDate month = last.addMonths(-m);
                const QDate fecha(month.year(), month.month(), month.daysInMonth());
                const TDateTime fecProc = EncodeDate(fecha.year(), fecha.month(), fecha.day());
                for (const TConcept& k : kConcepts) {
                    ++movement;
                    QString sub1 = QStringLiteral(".");
                    QString sub2 = QStringLiteral(".");
                    // Only this branch sets both sub-accounts. Of the other movements about one in
                    // ten gets a single one, "4" or "0", and the rest keep "." in both. Zero in
                    // the option turns the branch off and also avoids a division by zero.
                    if (o.BothSubAccountsEvery > 0 && movement % o.BothSubAccountsEvery == 0) {
                        sub1 = QStringLiteral("4");
                        sub2 = QStringLiteral("7");
                    } else if (below(10) == 0) {
                        (below(2) == 0 ? sub1 : sub2) = below(2) == 0 ? QStringLiteral("4") : QStringLiteral("0");
                    }
                    // The last factor varies each amount from 0.95 to 1.04. A base of 1800000 with
                    // salary factor 1.5 and a draw of 0 gives 2565000.
                    const double valor = std::round(k.Base * salaryFactor * (0.95 + below(10) / 100.0));
                    movimientos.Add({movement, c, *k.TipCont, SqlDateTimeText(fecProc), cco,
                                     QString::fromUtf8(k.Texto) + QStringLiteral(" ") + fecha.toString("yyyy-MM"),
                                     QString::fromLatin1(k.Cuenta), QString::fromLatin1(k.Clave), tercero, valor,
                                     sub1, sub2, DemoUser, now, QStringLiteral("A")});
                }
            }
        }
    }
    // Writes the last, partly filled batches. Movement batches fill sooner (21 rows per employee
    // by default), so movements can reach the database before the GN_TERCE row they name; a
    // foreign key checked at once would reject them.
    terceros.Flush();
    movimientos.Flush();
    trx.Commit();
    return true;
}

// Hashes cannot be compared as text with a password, so the stored one goes through
// VerifyPassword, and a match leaves the row untouched.
void EnsureDemoUser(TDatabase& database, const QString& password)
{
    const auto found = database.FirstRow(QStringLiteral("SELECT CLA_HASH FROM GN_USUAR WHERE COD_USUA = ?"), {DemoUser});
    if (found) {
        if (VerifyPassword(password, (*found)[0].toString()))
            return;
        database.Exec(QStringLiteral("UPDATE GN_USUAR SET CLA_HASH = ?, ACT_HORA = ? WHERE COD_USUA = ?"),
                      {HashPassword(password), SqlDateTimeText(Now()), DemoUser});
        return;
    }
    // If another server inserts the user after the lookup above, its row and password stay and
    // this statement changes nothing.
    database.Exec(QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, TIP_USUA, CLA_HASH, IND_ACTI, ACT_USUA, "
                                 "ACT_HORA, ACT_ESTA) VALUES (?, 'Usuario de demostración', 'U', ?, 'S', ?, ?, 'A') "
                                 "ON CONFLICT (COD_USUA) DO NOTHING"), // another server starting at once
                  {DemoUser, HashPassword(password), DemoUser, SqlDateTimeText(Now())});
}

} // namespace zentar::appserver
