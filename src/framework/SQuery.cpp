/*
 * Runs an SQL text with :name parameters on an SDatabase, reads the whole result into memory and
 * can insert the rows appended since. SyncParams parses the text when it has changed; Prepared and
 * BindParams then turn it into a Qt query for OpenCursor or ExecSQL. OpenCursor picks each
 * column's type, fills a TRecordStore and hands it to TDataSet. FFetched, the number of rows read,
 * marks where appended rows begin: ApplyUpdates inserts from there on, and CommitUpdates or
 * CancelUpdates then drops those rows from the data set.
 */
#include "framework/SQuery.h"

#include "framework/SqlValues.h"
#include "platform/SysUtils.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>

#include <sqlite3.h>

#include <memory>
#include <optional>

namespace {

bool IsNameStart(QChar c) { return c.isLetter() || c == u'_'; }
bool IsNameChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// PostgreSQL type numbers of the columns the system reads.
TFieldType PostgresType(int oid, TFieldType fallback)
{
    // Numbers not listed keep the type Qt gave the column.
    switch (oid) {
    case 16: return ftBoolean;
    case 17: return ftBlob;
    case 20: return ftLargeint;
    case 21: return ftSmallint;
    case 23: return ftInteger;
    case 25: return ftMemo;
    case 700:
    case 701:
    case 1700: return ftFloat;
    case 1042: return ftFixedChar;
    case 1043: return ftString;
    case 1082: return ftDate;
    case 1083: return ftTime;
    case 1114:
    case 1184: return ftDateTime;
    default: return fallback;
    }
}

// SQLite keeps the declared type of a table column; expressions have none.
TFieldType SqliteDeclaredType(const QString& declared, int& size, TFieldType fallback)
{
    const QString d = declared.toUpper();
    if (d.isEmpty())
        return fallback;
    // The first number in brackets: VARCHAR(30) gives 30, NUMERIC(12,2) gives 12. OpenCursor
    // clears it again for types that are not strings.
    static const QRegularExpression sizeRe(QStringLiteral("\\((\\d+)"));
    const auto m = sizeRe.match(d);
    if (m.hasMatch())
        size = m.captured(1).toInt();
    // These tests look for parts of words, so their order decides: SMALLINT and BIGINT contain
    // INT, DATETIME contains both DATE and TIME, and TIMESTAMP contains TIME. CHAR(5) is taken as
    // fixed by its start before VARCHAR(5) is matched by its middle.
    if (d.contains(QLatin1String("SMALLINT")))
        return ftSmallint;
    if (d.contains(QLatin1String("BIGINT")))
        return ftLargeint;
    if (d.contains(QLatin1String("INT")))
        return ftInteger;
    if (d.startsWith(QLatin1String("CHAR")) || d.startsWith(QLatin1String("NCHAR")))
        return ftFixedChar;
    if (d.contains(QLatin1String("CHAR")))
        return ftString;
    if (d.contains(QLatin1String("TEXT")) || d.contains(QLatin1String("CLOB")))
        return ftMemo;
    if (d.contains(QLatin1String("TIMESTAMP")) || d.contains(QLatin1String("DATETIME")))
        return ftDateTime;
    if (d.contains(QLatin1String("DATE")))
        return ftDate;
    if (d.contains(QLatin1String("TIME")))
        return ftTime;
    if (d.contains(QLatin1String("BOOL")))
        return ftBoolean;
    if (d.contains(QLatin1String("BLOB")) || d.contains(QLatin1String("BYTEA")))
        return ftBlob;
    if (d.contains(QLatin1String("REAL")) || d.contains(QLatin1String("DOUB")) || d.contains(QLatin1String("FLOA"))
        || d.contains(QLatin1String("NUMERIC")) || d.contains(QLatin1String("DECIMAL")))
        return ftFloat;
    return fallback;
}

TFieldType QtType(const QMetaType& t)
{
    switch (t.id()) {
    case QMetaType::Bool: return ftBoolean;
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt: return ftInteger;
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong: return ftLargeint;
    case QMetaType::Float:
    case QMetaType::Double: return ftFloat;
    case QMetaType::QDate: return ftDate;
    case QMetaType::QTime: return ftTime;
    case QMetaType::QDateTime: return ftDateTime;
    case QMetaType::QByteArray: return ftBlob;
    default: return ftString;
    }
}

// Relies on the cell arriving null: the flag is cleared only at the end, so an SQL null or a date
// that QtToDateTime cannot convert stays null.
void StoreCell(TRecordStore& store, TCell& cell, TFieldType type, const QVariant& v)
{
    if (v.isNull())
        return;
    switch (StorageKindOf(type)) {
    case TStorageKind::Text: {
        const QByteArray u = v.toString().toUtf8();
        store.SetBytes(cell, u.constData(), size_t(u.size()));
        break;
    }
    case TStorageKind::Bytes: {
        const QByteArray b = v.toByteArray();
        store.SetBytes(cell, b.constData(), size_t(b.size()));
        break;
    }
    case TStorageKind::Int: cell.I = v.toLongLong(); break;
    case TStorageKind::Bool: cell.I = v.toBool() ? 1 : 0; break;
    case TStorageKind::Float:
        // Dates and times share the floating storage, as a TDateTime in D.
        if (type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp) {
            bool ok = false;
            const TDateTime d = QtToDateTime(v, ok);
            if (!ok)
                return;
            cell.D = d;
        } else {
            cell.D = v.toDouble();
        }
        break;
    case TStorageKind::None: return;
    }
    cell.Null = false;
}

} // namespace

// Column names go into the INSERT of ApplyUpdates without quotes, hence ASCII letters, digits and
// underscores: Precio_1 passes, 1Precio and Año do not.
bool IsPlainIdentifier(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

SQuery::SQuery(QObject* AOwner) : TDataSet(AOwner) {}

// Finds the type by the start of the name, in either case: pin_id gives ftInteger. The prefix
// alone, such as PIN, gives ftUnknown, because something must follow it.
TFieldType SQuery::PrefixType(const QString& name)
{
    const QString n = name.toUpper();
    static const struct { const char* Prefix; TFieldType Type; } prefixes[] = {
        {"PSM", ftSmallint}, {"PIN", ftInteger}, {"PST", ftString}, {"PDT", ftDateTime}};
    for (const auto& p : prefixes) {
        const QLatin1String prefix(p.Prefix);
        if (n.startsWith(prefix) && n.size() > prefix.size())
            return p.Type;
    }
    return ftUnknown;
}

// Copies the text with ? in place of each :name and notes the names in order of appearance. "A =
// :PIN1 OR B = :PIN1" becomes "A = ? OR B = ?" with PIN1 listed twice, one entry per mark, because
// BindParams binds by position. Colons inside literals, quoted names and comments are left alone.
SQuery::TParsedStatement SQuery::ParseStatement(const QString& sql)
{
    TParsedStatement out;
    out.Text.reserve(sql.size());
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"') {
            // Literals and quoted names pass unchanged; a doubled quote stays inside.
            qsizetype j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Without a closing quote j reaches n; mid then stops at the end of the text and the
            // loop ends.
            out.Text += sql.mid(i, j - i + 1);
            i = j;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            const qsizetype end = sql.indexOf(u'\n', i);
            const qsizetype stop = end < 0 ? n : end;
            out.Text += sql.mid(i, stop - i);
            // One before stop, as the loop's own step adds one; the newline is then copied as an
            // ordinary character.
            i = stop - 1;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            out.Text += sql.mid(i, stop - i);
            i = stop - 1;
        } else if (c == u':' && i + 1 < n && sql[i + 1] == u':') {
            out.Text += QLatin1String("::"); // a cast, not a parameter
            ++i;
        } else if (c == u':' && i + 1 < n && IsNameStart(sql[i + 1])) {
            qsizetype j = i + 1;
            while (j < n && IsNameChar(sql[j]))
                ++j;
            out.Names.append(sql.mid(i + 1, j - i - 1));
            out.Text += u'?';
            i = j - 1;
        } else {
            out.Text += c;
        }
    }
    return out;
}

void SQuery::SyncParams()
{
    const QString text = FSQL.Text();
    if (FParsedOnce && text == FParsedText)
        return;
    TParsedStatement parsed = ParseStatement(text);
    // Through the base class, since SQuery::Params calls SyncParams and would recurse without end.
    TParams& current = TDataSet::Params();
    TParams fresh;
    for (const QString& name : parsed.Names) {
        if (fresh.FindParam(name))
            continue;
        TParam* p = fresh.CreateParam(PrefixType(name), name, ptInput);
        // A parameter still named in the new text keeps its value, and its type if that was known;
        // otherwise the prefix type stands. The old list is replaced only after the loop because
        // it is read here.
        if (const TParam* old = current.FindParam(name)) {
            if (old->DataType() != ftUnknown)
                p->SetDataType(old->DataType());
            p->SetValue(old->Value());
        }
    }
    current = fresh;
    FParsed = std::move(parsed);
    FParsedText = text;
    FParsedOnce = true;
}

TParams& SQuery::Params()
{
    SyncParams();
    return TDataSet::Params();
}

TParam* SQuery::ParamByName(const QString& name) { return Params().ParamByName(name); }

QSqlQuery SQuery::Prepared(const QString& sql)
{
    if (!FDatabase)
        throw Exception(QStringLiteral("La consulta %1 no tiene una base de datos asignada").arg(Name()));
    // This is the calling thread's own connection, so the query must be used on this thread.
    // Forward-only has to be set before the statement runs, and suits rows read once from first to
    // last.
    QSqlQuery q(FDatabase->Connection());
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    if (!q.prepare(sql))
        throw Exception(SDatabase::ErrorText(q.lastError()));
    return q;
}

// Needs SyncParams first, so that each name has its parameter. A type given by the name's prefix
// wins over the parameter's own DataType.
void SQuery::BindParams(QSqlQuery& q, const QStringList& names)
{
    const TParams& params = TDataSet::Params();
    for (int i = 0; i < names.size(); ++i) {
        const TParam* p = params.ParamByName(names[i]);
        TFieldType type = PrefixType(p->Name());
        if (type == ftUnknown)
            type = p->DataType();
        q.bindValue(i, VariantToSql(p->Value(), type, p->Name()));
    }
}

void SQuery::OpenCursor()
{
    SyncParams();
    QSqlQuery q = Prepared(FParsed.Text);
    BindParams(q, FParsed.Names);
    if (!q.exec())
        throw Exception(SDatabase::ErrorText(q.lastError()));

    sqlite3_stmt* stmt = nullptr;
    if (FDatabase->IsSQLite()) {
        const QVariant h = q.result()->handle();
        // The variant holds the sqlite3_stmt pointer itself, so data() points to a pointer. The
        // statement belongs to q and is good only while q lives; without it the columns keep Qt's
        // types.
        if (h.isValid())
            stmt = *static_cast<sqlite3_stmt* const*>(h.data());
    }
    const QSqlRecord rec = q.record();
    TFieldDefs& defs = FieldDefs();
    // The old definitions go only once the statement has run, so one that fails leaves them as
    // they were.
    defs.Clear();
    QList<TFieldType> types;
    for (int i = 0; i < rec.count(); ++i) {
        const QSqlField f = rec.field(i);
        // Qt gives a negative length when it does not know it; the size is then 0.
        int size = f.length() > 0 ? f.length() : 0;
        TFieldType type = QtType(f.metaType());
        if (FDatabase->IsPostgres()) {
            type = PostgresType(f.typeID(), type);
        } else if (stmt) {
            // Null for an expression such as COUNT(*), which then keeps Qt's type.
            const char* decl = sqlite3_column_decltype(stmt, i);
            type = SqliteDeclaredType(decl ? QString::fromUtf8(decl) : QString(), size, type);
        }
        if (!IsStringType(type))
            size = 0;
        defs.Add(f.name(), type, size);
        types.append(type);
    }
    auto store = std::make_unique<TRecordStore>(defs.Count());
    while (q.next()) {
        TCell* row = store->AppendRow();
        for (int i = 0; i < types.size(); ++i)
            StoreCell(*store, row[i], types[i], q.value(i));
    }
    // The boundary for pending rows: 0 to FFetched - 1 were read, later ones are appended.
    FFetched = int(store->RowCount());
    FRowsAffected = FFetched;
    // Ownership of the rows passes to the base class before its own OpenCursor runs.
    SetPreparedData(std::move(store));
    TDataSet::OpenCursor();
}

// For statements run for their effect: no rows are loaded. Returns Qt's count, which is -1 when
// the driver cannot tell.
int SQuery::ExecSQL()
{
    SyncParams();
    QSqlQuery q = Prepared(FParsed.Text);
    BindParams(q, FParsed.Names);
    if (!q.exec())
        throw Exception(SDatabase::ErrorText(q.lastError()));
    FRowsAffected = q.numRowsAffected();
    return FRowsAffected;
}

// While this is off ChangeCount is 0, so ApplyUpdates inserts nothing and DropPending drops
// nothing.
void SQuery::SetCachedUpdates(bool b) { FCachedUpdates = b; }

int SQuery::ChangeCount() const
{
    if (!FCachedUpdates || !Active())
        return 0;
    // Only the number of rows is compared: 10 read and 12 now gives 2, while an edit to a row that
    // was read adds nothing.
    return std::max(0, RecordCount() - FFetched);
}

// Takes the name after the first FROM that an identifier follows: "SELECT * FROM Clientes c" gives
// Clientes. ApplyUpdates inserts into this table.
QString SQuery::TableOfStatement() const
{
    static const QRegularExpression re(QStringLiteral("\\bFROM\\s+([A-Za-z_][A-Za-z0-9_]*)\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(FSQL.Text());
    return m.hasMatch() ? m.captured(1) : QString();
}

void SQuery::SetAutoGenerated(const QString& field, bool generated)
{
    const QString n = field.toUpper();
    // Out of both sets first, so a field is never in the two at once and the last call wins.
    FAutoOn.remove(n);
    FAutoOff.remove(n);
    (generated ? FAutoOn : FAutoOff).insert(n);
}

// What SetAutoGenerated said comes first, then an answer found earlier, then the catalogue.
// Without a database or a table name the answer is false.
bool SQuery::AutoGenerated(const QString& field) const
{
    const QString n = field.toUpper();
    if (FAutoOn.contains(n))
        return true;
    if (FAutoOff.contains(n))
        return false;
    const QString table = TableOfStatement();
    if (!FDatabase || table.isEmpty())
        return false;
    // The table is part of the key, as in CLIENTES|ID, so a field of the same name in another
    // table gets its own answer.
    const QString key = table.toUpper() + u'|' + n;
    if (const auto known = FAutoFound.constFind(key); known != FAutoFound.constEnd())
        return *known;
    // A column not found (yet) is asked again next time.
    const std::optional<bool> found = AutoGeneratedInCatalogue(table, field);
    if (found)
        FAutoFound.insert(key, *found);
    return found.value_or(false);
}

std::optional<bool> SQuery::AutoGeneratedInCatalogue(const QString& table, const QString& field) const
{
    if (FDatabase->IsPostgres()) {
        // Serial and identity columns: a sequence default or an identity.
        QSqlQuery q(FDatabase->Connection());
        q.prepare(QStringLiteral("SELECT COALESCE(column_default, ''), is_identity FROM information_schema.columns "
                                 "WHERE table_schema = current_schema() AND table_name = ? AND column_name = ?"));
        // ApplyUpdates writes names without quotes, and PostgreSQL folds such names to lower case,
        // so the catalogue is searched that way.
        q.addBindValue(table.toLower());
        q.addBindValue(field.toLower());
        if (!q.exec())
            throw Exception(SDatabase::ErrorText(q.lastError()));
        if (!q.next())
            return std::nullopt;
        return q.value(0).toString().startsWith(QLatin1String("nextval(")) || q.value(1).toString() == QLatin1String("YES");
    }
    const QSqlRecord rec = FDatabase->Connection().record(table);
    for (int i = 0; i < rec.count(); ++i)
        if (rec.field(i).name().compare(field, Qt::CaseInsensitive) == 0)
            return rec.field(i).isAutoValue();
    return std::nullopt;
}

// Inserts the appended rows and returns 0, or returns 1 with the error text in FLastApplyError
// when an insert fails. A missing table name, a bad column name or a failed catalogue query raises
// instead, before any row is sent. The rows stay pending after success, so CommitUpdates must
// follow: a second call would insert them again.
int SQuery::ApplyUpdates(int /*maxErrors*/)
{
    FLastApplyError.clear();
    if (!Active())
        return 0;
    CheckBrowseMode();
    const int pending = ChangeCount();
    if (pending == 0)
        return 0;
    const QString table = TableOfStatement();
    if (table.isEmpty())
        throw Exception(QStringLiteral("La consulta %1 no indica la tabla de sus registros").arg(Name()));

    QList<TField*> fields;
    QStringList columns;
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = Fields()[i];
        // The database fills these columns itself. They are skipped ahead of the name check, since
        // they do not reach the statement.
        if (AutoGenerated(f->FieldName()))
            continue;
        if (!IsPlainIdentifier(f->FieldName()))
            throw Exception(QStringLiteral("Nombre de columna no válido: %1").arg(f->FieldName()));
        fields.append(f);
        columns.append(f->FieldName());
    }
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks.append(QStringLiteral("?"));
    // For the columns Nombre and Ciudad of Clientes: INSERT INTO Clientes (Nombre, Ciudad) VALUES
    // (?, ?).
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));

    // A transaction the caller already has open is left for the caller to commit or roll back,
    // also after a failed insert; only one begun here is ended here.
    const bool ownTransaction = !FDatabase->InTransaction();
    // Outlives the rollback: PostgreSQL frees a statement only outside an
    // aborted transaction.
    std::optional<QSqlQuery> q;
    try {
        if (ownTransaction)
            FDatabase->StartTransaction();
        q.emplace(Prepared(sql));
        // Rows count from 0: with 3 read and 5 present, rows 3 and 4 are inserted. The statement
        // is prepared once and bound anew for each row.
        for (int r = FFetched; r < RecordCount(); ++r) {
            for (int j = 0; j < fields.size(); ++j)
                q->bindValue(j, VariantToSql(fields[j]->ValueAt(r), fields[j]->DataType(), fields[j]->FieldName()));
            if (!q->exec())
                throw Exception(SDatabase::ErrorText(q->lastError()));
        }
        if (ownTransaction)
            FDatabase->Commit();
    } catch (const Exception& e) {
        if (ownTransaction) {
            // An error from the rollback is swallowed so that FLastApplyError keeps the first
            // cause. If the transaction never started, Rollback returns without running anything.
            try {
                FDatabase->Rollback();
            } catch (const Exception&) {
            }
        }
        FLastApplyError = e.Message();
        return 1;
    }
    return 0;
}

// Takes the appended rows out of the data set and leaves those that were read. Cancel comes first,
// so no edit is in progress when rows are removed.
void SQuery::DropPending()
{
    if (!Active() || ChangeCount() == 0)
        return;
    Cancel();
    if (FFetched == 0) {
        ClearRecords();
        return;
    }
    while (RecordCount() > FFetched) {
        // Works back from the last row, so the rows that were read, which come first, are not
        // touched.
        SetRecNo(RecordCount());
        Delete();
    }
}

// Inserts nothing itself: call it after ApplyUpdates has returned 0, or the appended rows are
// lost.
void SQuery::CommitUpdates() { DropPending(); }

// Gives up the appended rows; nothing is undone in the database if ApplyUpdates has already
// committed them.
void SQuery::CancelUpdates() { DropPending(); }
