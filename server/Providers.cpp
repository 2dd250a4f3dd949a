/*
 * Answers a client's request for the records of a named provider. GetProviderRecords finds the
 * function in a table, parses the parameters and passes both on in a TRequest; the function runs
 * its query and returns a packet, mostly as XML text. The movement providers and DtsPTemporal take
 * the company from the caller's session, while the progress and log providers compare the company
 * and session they are given with it.
 */
#include "Providers.h"

#include "MovementsQuery.h"
#include "Packet.h"
#include "TemporalQuery.h"
#include "framework/SqlValues.h"
#include "VariantArrays.h"
#include "platform/SysUtils.h"

#include <QHash>
#include <QSqlQuery>

#include <algorithm>
#include <optional>
#include <vector>

namespace zentar::appserver {

namespace {

// Accepts two layouts: a list of pairs such as [["COD_EMPR", 1], ["COD_TERC", 5]], or the flat
// list ["COD_EMPR", 1, "COD_TERC", 5]. Names are trimmed and put in upper case when stored.
class TProviderParams {
public:
    explicit TProviderParams(const Variant& v)
    {
        // Having no parameters is valid and leaves the set empty; a provider that needs one raises
        // when it asks for it.
        if (VarIsEmpty(v) || VarIsNull(v))
            return;
        if (!VarIsArray(v))
            Malformed();
        const QVector<Variant> items = Elements(v);
        // The first item decides the layout for the whole list, because a flat list starts with a
        // name. An empty array takes the other branch and adds nothing.
        if (!items.isEmpty() && VarIsArray(items[0])) {
            for (const Variant& pair : items) {
                const QVector<Variant> p = Elements(pair);
                if (p.size() != 2 || !p[0].IsString())
                    Malformed();
                Add(p[0].RawString(), p[1]);
            }
        } else {
            // An odd count means that a name has no value, as in ["A", 1, "B"].
            if (items.size() % 2 != 0)
                Malformed();
            for (int i = 0; i < items.size(); i += 2) {
                // An array is refused as a value here but not in the layout of pairs, which is why
                // RequiredInt tests for one itself.
                if (!items[i].IsString() || VarIsArray(items[i + 1]))
                    Malformed();
                Add(items[i].RawString(), items[i + 1]);
            }
        }
    }

    // Absent, unassigned and null all read as no value.
    std::optional<Variant> Get(const QString& name) const
    {
        // Put in upper case as Add does, so the case of a name does not matter on either side.
        const auto found = FValues.constFind(UpperCase(name));
        if (found == FValues.constEnd() || VarIsEmpty(*found) || VarIsNull(*found))
            return std::nullopt;
        return *found;
    }
    Variant Required(const QString& name) const
    {
        const auto v = Get(name);
        if (!v)
            throw Exception(QStringLiteral("Falta el parámetro %1").arg(name));
        return *v;
    }
    int32_t RequiredInt(const QString& name) const
    {
        const Variant v = Required(name);
        int32_t out = 0;
        // Converted by way of its text, so the number 12 and the string "12" give the same result.
        // The array test comes first so that an array is not turned into text.
        if (VarIsArray(v) || !TryStrToInt(VarToStr(v), out))
            throw Exception(QStringLiteral("El parámetro %1 debe ser un número entero").arg(name));
        return out;
    }
    TDateTime RequiredDate(const QString& name) const
    {
        const Variant v = Required(name);
        // Replaces the conversion's own message with one that names the parameter.
        try {
            return v.ToDateTime();
        } catch (const Exception&) {
            throw Exception(QStringLiteral("El parámetro %1 debe ser una fecha").arg(name));
        }
    }

private:
    [[noreturn]] static void Malformed()
    {
        throw Exception(QStringLiteral("Parámetros del proveedor inválidos: se espera un arreglo de pares [nombre, valor]"));
    }
    // Inserting replaces, so when a name is repeated, even in another case, its last value counts.
    void Add(const QString& name, const Variant& value) { FValues.insert(UpperCase(Trim(name)), value); }

    QHash<QString, Variant> FValues;
};

// Holds references only, so it is good for the length of one provider call, while the objects of
// GetProviderRecords exist.
struct TRequest {
    const TCaller& Caller;
    const TProviderParams& Params;
    const QString& CommandText;
};

void CheckOwnSession(const TRequest& r, int32_t company, int32_t session)
{
    // Both must match: the right session number with another company is refused as well.
    if (company != r.Caller.Session.Company || session != r.Caller.Session.Id)
        throw Exception(QStringLiteral("Solo puede consultar los registros de su propia sesión y empresa"));
}

Variant DtsPNmIcCrv(const TRequest& r)
{
    // The dates come from the client but the company from the session. A missing or unreadable
    // date raises before any query runs.
    const TMovementRange range{r.Params.RequiredDate(QStringLiteral("P_FEC_INIC")),
                               r.Params.RequiredDate(QStringLiteral("P_FEC_FINA")), r.Caller.Session.Company};
    TPacketBuilder packet({{"TIP_CONT", ftFixedChar, 1}, {"FEC_PROC", ftDateTime, 0}, {"CCO_RELA", ftFixedChar, 30},
                           {"OBS_ERVA", ftFixedChar, 250}, {"COD_CUEN", ftFixedChar, 30}, {"COD_CLAV", ftFixedChar, 15},
                           {"COD_TERC", ftFloat, 0}, {"VAL_TRAN", ftFloat, 0}, {"TIP_CUEN", ftFixedChar, 20}});
    TSqlCursor rows(r.Caller.Ctx.Db.Connection(), MovementsStatement(), MovementBinds(range));
    // Large: to a client that takes it so, the text goes as the rows are
    // read; to any other, it is made from the rows as it is sent.
    if (ITextSink* text = CallTextSink()) {
        // The rows have gone to the sink by the time this returns, so the result is a marker in
        // place of the text.
        packet.WriteRows(rows, *text);
        return TextSentVariant();
    }
    packet.AddRows(rows);
    return TextSourceVariant(packet.Text());
}

Variant DtsPAgrupado(const TRequest& r)
{
    const TMovementRange range{r.Params.RequiredDate(QStringLiteral("P_FEC_INIC")),
                               r.Params.RequiredDate(QStringLiteral("P_FEC_FINA")), r.Caller.Session.Company};
    // Sums per movement key over the listed movements, with the counterparty.
    const QString sql = QStringLiteral(
        "SELECT M.TIP_CONT, M.CCO_RELA, M.COD_CUEN, M.COD_CLAV, M.COD_TERC, M.TIP_CUEN, SUM(M.VAL_TRAN) AS VAL_TRAN, "
        "T.NOM_TERC, T.APE_TERC, T.DIG_VERI, T.TIP_TERC FROM (%1) M LEFT JOIN GN_TERCE T ON T.COD_TERC = M.COD_TERC "
        "GROUP BY M.TIP_CONT, M.CCO_RELA, M.COD_CUEN, M.COD_CLAV, M.COD_TERC, M.TIP_CUEN, T.NOM_TERC, T.APE_TERC, "
        "T.DIG_VERI, T.TIP_TERC ORDER BY M.TIP_CONT, M.COD_CUEN, M.COD_CLAV, M.COD_TERC, M.CCO_RELA, M.TIP_CUEN");
    QString inner = MovementsStatement();
    // Cuts off the final ORDER BY, as the order inside the subquery is of no use to the grouping.
    // The search depends on the exact text, line break included; if it is not found, left(-1)
    // returns the statement whole.
    inner = inner.left(inner.lastIndexOf(QStringLiteral("\nORDER BY")));
    // The inner statement is inserted once and the outer one has no placeholders of its own, so
    // the same binds serve as for the plain listing.
    TSqlCursor rows(r.Caller.Ctx.Db.Connection(), sql.arg(inner), MovementBinds(range));
    TPacketBuilder packet({{"TIP_CONT", ftFixedChar, 1}, {"CCO_RELA", ftFixedChar, 30}, {"COD_CUEN", ftFixedChar, 30},
                           {"COD_CLAV", ftFixedChar, 15}, {"COD_TERC", ftFloat, 0}, {"TIP_CUEN", ftFixedChar, 20},
                           {"VAL_TRAN", ftFloat, 0}, {"NOM_TERC", ftString, 60}, {"APE_TERC", ftString, 60},
                           {"DIG_VERI", ftSmallint, 0}, {"TIP_TERC", ftString, 2}});
    packet.AddRows(rows);
    return packet.Xml();
}

Variant DtsPGnTerce(const TRequest& r)
{
    const auto codTerc = r.Params.Get(QStringLiteral("COD_TERC"));
    QString sql = QStringLiteral("SELECT COD_TERC, NOM_TERC, APE_TERC, DIG_VERI, TIP_TERC FROM GN_TERCE");
    QVariantList values;
    // Without the parameter the statement has no WHERE and lists every counterparty.
    if (codTerc) {
        sql += QStringLiteral(" WHERE COD_TERC = ?");
        // Bound as a double, in line with the float type the packet declares for this column.
        values << VariantToSql(*codTerc, ftUnknown, QStringLiteral("COD_TERC")).toDouble();
    }
    QSqlQuery q = r.Caller.Ctx.Db.Exec(sql + QStringLiteral(" ORDER BY COD_TERC"), values);
    TPacketBuilder packet({{"COD_TERC", ftFloat, 0}, {"NOM_TERC", ftString, 60}, {"APE_TERC", ftString, 60},
                           {"DIG_VERI", ftSmallint, 0}, {"TIP_TERC", ftString, 2}});
    packet.AddQueryRows(q);
    return packet.Xml();
}

Variant DtsPGnEmpre(const TRequest& r)
{
    // Required, so the query reads one company and not the whole table.
    const int32_t company = r.Params.RequiredInt(QStringLiteral("COD_EMPR"));
    QSqlQuery q = r.Caller.Ctx.Db.Exec(
        QStringLiteral("SELECT cod_empr, nom_empr, emp_defa, dir_empr, tel_empr, nit_empr, nom_base, ini_empr, bmp_repo, "
                       "act_usua, act_hora, act_esta, rif_empr, num_segu, num_ince, pai_empr, TIP_ENTI, COD_MONE, "
                       "IND_ESTA, GRU_EMPR, MAN_VIST, COD_EMSE, CHK_CODI, COD_DIFL FROM GN_EMPRE WHERE cod_empr = ?"),
        {company});
    TPacketBuilder packet({{"cod_empr", ftSmallint, 0}, {"nom_empr", ftFixedChar, 80}, {"emp_defa", ftFixedChar, 1},
                           {"dir_empr", ftFixedChar, 60}, {"tel_empr", ftFixedChar, 30}, {"nit_empr", ftFloat, 0},
                           {"nom_base", ftFixedChar, 8}, {"ini_empr", ftFixedChar, 10}, {"bmp_repo", ftGraphic, 0},
                           {"act_usua", ftFixedChar, 8}, {"act_hora", ftDateTime, 0}, {"act_esta", ftFixedChar, 1},
                           {"rif_empr", ftFixedChar, 20}, {"num_segu", ftFixedChar, 20}, {"num_ince", ftFixedChar, 13},
                           {"pai_empr", ftSmallint, 0}, {"TIP_ENTI", ftFixedChar, 1}, {"COD_MONE", ftSmallint, 0},
                           {"IND_ESTA", ftFixedChar, 1}, {"GRU_EMPR", ftFixedChar, 1}, {"MAN_VIST", ftFixedChar, 1},
                           {"COD_EMSE", ftSmallint, 0}, {"CHK_CODI", ftFixedChar, 1}, {"COD_DIFL", ftSmallint, 0}});
    packet.AddQueryRows(q);
    return packet.Xml();
}

// One row for the whole session: every share keeps a row of its own, so the
// records done add up and the latest share's employee is shown. A share
// running in this process is read from memory (its row lags behind by up to
// the board's interval); the others from their rows.
Variant DtsPGnRgpro(const TRequest& r)
{
    const int32_t company = r.Params.RequiredInt(QStringLiteral("PSM_COD_EMPR"));
    const int32_t session = r.Params.RequiredInt(QStringLiteral("PIN_RMT_IPRO"));
    // Comes before any reading, from memory or from the database.
    CheckOwnSession(r, company, session);
    const auto prog = r.Params.Get(QStringLiteral("PST_COD_PROG"));
    const auto user = r.Params.Get(QStringLiteral("PST_COD_USUA"));
    // The columns are read by position below, from 0 for COD_EMPL to 8 for COD_PROG, so a new one
    // belongs at the end.
    QString sql = QStringLiteral("SELECT COD_EMPL, NOM_EMPL, NUM_RGPR, DES_RGPR, NRO_REGI, ACT_HORA, RMT_THRD, "
                                 "COD_USUA, COD_PROG FROM GN_RGPRO WHERE COD_EMPR = ? AND RMT_IPRO = ?");
    QVariantList values{company, session};
    if (prog) {
        // Both filters are optional and ignore case. Each adds its value together with its
        // placeholder, which keeps the two in the same order.
        sql += QStringLiteral(" AND UPPER(COD_PROG) = UPPER(?)");
        values << VarToStr(*prog);
    }
    if (user) {
        sql += QStringLiteral(" AND UPPER(COD_USUA) = UPPER(?)");
        values << VarToStr(*user);
    }
    // Memory first: a share that ends before its row is read is then shown
    // as it was a moment ago, never without its row.
    const QVector<TProgressBoard::TRow> running = r.Caller.Ctx.Progress.Running(company, session);
    struct TRow {
        TDateTime ActHora;
        int32_t Thread;
        QVariant CodEmpl, NomEmpl, DesRgpr;
        qlonglong Total, Done;
    };
    std::vector<TRow> rows;
    {
        QSqlQuery q = r.Caller.Ctx.Db.Exec(sql + QStringLiteral(" ORDER BY ACT_HORA, RMT_THRD"), values);
        while (q.next()) {
            TRow row{QtToDateTime(q.value(5)), q.value(6).toInt(), q.value(0), q.value(1), q.value(3),
                     q.value(2).toLongLong(), q.value(4).toLongLong()};
            const QString rowUser = q.value(7).toString();
            const QString rowProg = q.value(8).toString();
            for (const TProgressBoard::TRow& live : running) {
                // Running has already matched company and session, so the rest of the key is
                // compared here. Memory only replaces rows the query returned, so the program and
                // user filters hold for live shares too.
                if (live.Key.Thread == row.Thread && live.Key.User == rowUser && live.Key.Program == rowProg) {
                    const TProgressValues& v = live.Values;
                    row = {v.ActHora, row.Thread, v.CodEmpl, v.NomEmpl, v.Description, v.Total, v.Done};
                }
            }
            rows.push_back(row);
        }
    }
    // Live times can differ from the stored ones the query sorted by, so the rows are sorted again
    // by the same keys, time and then thread.
    if (!running.isEmpty())
        std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
            return a.ActHora != b.ActHora ? a.ActHora < b.ActHora : a.Thread < b.Thread;
        });
    QVariant codEmpl = 0.0, nomEmpl = QString(), desRgpr = QString();
    qlonglong total = 0, done = 0;
    for (const TRow& row : rows) {
        // The rows run from oldest to latest, so the last one with an employee wins. A fresh row
        // has code 0 and is passed over, which keeps a share that has just started from blanking
        // the name shown.
        if (!row.CodEmpl.isNull() && row.CodEmpl.toDouble() != 0) {
            codEmpl = row.CodEmpl;
            nomEmpl = row.NomEmpl;
            desRgpr = row.DesRgpr;
        }
        // The total is the largest and not the sum: two shares with total 100 that have done 30
        // and 25 show 55 of 100.
        total = std::max(total, row.Total);
        done += row.Done;
    }
    TPacketBuilder packet({{"COD_EMPL", ftFloat, 0}, {"NOM_EMPL", ftString, 121}, {"NUM_RGPR", ftInteger, 0},
                           {"DES_RGPR", ftString, 250}, {"NRO_REGI", ftInteger, 0}});
    // A row is added even when the query found none; it then holds zeros and empty texts.
    packet.AddRow({codEmpl, nomEmpl, total, desRgpr, done});
    return packet.Xml();
}

Variant DtsPGnDloge(const TRequest& r)
{
    const int32_t company = r.Params.RequiredInt(QStringLiteral("PSM_COD_EMPR"));
    const int32_t session = r.Params.RequiredInt(QStringLiteral("PIN_RMT_LOGP"));
    CheckOwnSession(r, company, session);
    QString sql = QStringLiteral("SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, TXT_ERRO "
                                 "FROM GN_DLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ?");
    QVariantList values{company, session};
    if (const auto prog = r.Params.Get(QStringLiteral("PST_COD_PROG"))) {
        // RTRIM on both sides makes a code padded with blanks equal to the same code without them.
        sql += QStringLiteral(" AND UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(?))");
        values << VarToStr(*prog);
    }
    // Grouped by thread and then by error number; the thread only orders the rows and is not in
    // the packet.
    QSqlQuery q = r.Caller.Ctx.Db.Exec(sql + QStringLiteral(" ORDER BY RMT_THRD, RMT_ERRO"), values);
    TPacketBuilder packet({{"COD_EMPR", ftSmallint, 0}, {"RMT_LOGP", ftInteger, 0}, {"COD_USUA", ftFixedChar, 8},
                           {"COD_PROG", ftFixedChar, 8}, {"FEC_PROC", ftDateTime, 0}, {"RMT_ERRO", ftInteger, 0},
                           {"TXT_ERRO", ftMemo, 0}});
    packet.AddQueryRows(q);
    return packet.Xml();
}

Variant DtsPTemporal(const TRequest& r)
{
    // The one provider that runs the client's command text; it does not look at the parameters.
    // Company and session come from the caller, and the limits from the server's settings.
    TTemporalScope scope;
    scope.Company = r.Caller.Session.Company;
    scope.Session = r.Caller.Session.Id;
    // A plain pointer without ownership; the caller's object keeps the flag alive during the call.
    scope.ClientGone = r.Caller.Ended.get();
    const TSettings& settings = r.Caller.Ctx.Settings;
    scope.TimeLimitMs = settings.ClientStatementTimeLimitMs;
    scope.TempBytes = settings.StatementTempBytes;
    scope.ValueBytes = settings.StatementValueBytes;
    scope.ResultBytes = settings.StatementResultBytes;
    // Kept in a named variable so that the pass lasts until TemporalPacket has returned; a
    // temporary would be gone before the statement ran.
    const TStatementGate::TPass pass =
        r.Caller.Ctx.Statements.Enter(scope.Session, settings.StatementsAtOnce, settings.StatementsPerSession);
    return TemporalPacket(r.Caller.Ctx.Db, scope, r.CommandText);
}

using TProvider = Variant (*)(const TRequest&);

const QHash<QString, TProvider>& Providers()
{
    // The keys are in upper case to match the name as GetProviderRecords looks it up. Built on
    // first use and not changed afterwards.
    static const QHash<QString, TProvider> map = {
        {QStringLiteral("DTSPNMICCRV"), &DtsPNmIcCrv}, {QStringLiteral("DTSPAGRUPADO"), &DtsPAgrupado},
        {QStringLiteral("DTSPGNTERCE"), &DtsPGnTerce}, {QStringLiteral("DTSPGNEMPRE"), &DtsPGnEmpre},
        {QStringLiteral("DTSPGNRGPRO"), &DtsPGnRgpro}, {QStringLiteral("DTSPGNDLOGE"), &DtsPGnDloge},
        {QStringLiteral("DTSPTEMPORAL"), &DtsPTemporal},
    };
    return map;
}

} // namespace

Variant GetProviderRecords(const TCaller& caller, const QString& provider, const Variant& params,
                           const QString& commandText)
{
    // Blanks around the name and its case are ignored; an unknown name gives the null default.
    const TProvider found = Providers().value(UpperCase(Trim(provider)), nullptr);
    // Tested before the parameters are parsed, so an unknown provider is reported even when they
    // are malformed too. The name is cut to 100 characters to bound the message.
    if (!found)
        throw Exception(QStringLiteral("Proveedor desconocido: %1").arg(provider.left(100)));
    // A named local because the request passed below keeps a reference to it.
    const TProviderParams parsed(params);
    return found({caller, parsed, commandText});
}

} // namespace zentar::appserver
