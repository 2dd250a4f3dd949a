/*
 * Walks the JSON of a query plan and raises an Exception at the first thing outside the allowance;
 * returning normally is the only sign of acceptance. CheckPostgresPlan parses the text, then
 * CheckValue and CheckNode call each other down through nested arrays and objects. CheckNode tests
 * what a node scans, while strings that are not plain names go to a TExpressionReader, which looks
 * for function calls and casts in a single pass.
 */
#include "PlanCheck.h"

#include "platform/SysUtils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace zentar::appserver {

namespace {

[[noreturn]] void Refuse(const QString& why)
{
    throw Exception(QStringLiteral("Consulta no permitida: %1").arg(why));
}

// Words of the deparsed SQL that a parenthesis may follow without a call.
const QSet<QString>& Keywords()
{
    // Entries are lower case because ReadIdent lowers unquoted words. "coalesce(" passes on this
    // list, while "count(" has to be among the allowed functions.
    static const QSet<QString> words = {
        "any",  "all",    "array", "row",  "coalesce", "greatest", "least", "nullif", "exists", "not",
        "and",  "or",     "over",  "filter", "where",  "within",   "group", "in",     "values", "when",
        "then", "else",   "case",  "is",   "distinct", "by",       "from",  "as",     "on",     "extract",
    };
    return words;
}

// Casting text to these looks names up in the catalogue.
bool CatalogueType(const QString& type)
{
    // Compared with the last part of a type name, so "pg_catalog.regclass" matches as "regclass"
    // does.
    static const QSet<QString> types = {"regclass",  "regproc",      "regprocedure", "regoper",
                                        "regoperator", "regtype",    "regrole",      "regnamespace",
                                        "regconfig", "regdictionary", "regcollation"};
    return types.contains(type);
}

bool IdentStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool IdentPart(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

// Reads the deparsed expressions of a plan node.
class TExpressionReader {
public:
    TExpressionReader(const QString& text, const TPlanAllowance& allowed) : S(text), Allowed(allowed) {}

    void Check()
    {
        while (I < S.size()) {
            const QChar c = S[I];
            if (c == QLatin1Char('\'')) {
                SkipLiteral();
            } else if (c == QLatin1Char(':') && At(I + 1) == QLatin1Char(':')) {
                I += 2;
                ReadType();
            } else if (c == QLatin1Char('"') || IdentStart(c)) {
                ReadName();
            } else {
                ++I;
            }
        }
    }

private:
    // Past the end this gives a null QChar, which matches none of the characters looked for, so
    // looking ahead needs no length test.
    QChar At(qsizetype i) const { return i < S.size() ? S[i] : QChar(); }

    void SkipLiteral()
    {
        // E'…' keeps backslash escapes.
        const bool escapes = I > 0 && (S[I - 1] == QLatin1Char('E') || S[I - 1] == QLatin1Char('e'))
            && (I < 2 || !IdentPart(S[I - 2]));
        for (++I; I < S.size(); ++I) {
            if (escapes && S[I] == QLatin1Char('\\')) {
                ++I;
            } else if (S[I] == QLatin1Char('\'')) {
                // A doubled quote stands for one quote inside the literal: 'it''s' ends at its
                // last quote, not at the second.
                if (At(I + 1) != QLatin1Char('\''))
                    break;
                ++I;
            }
        }
        ++I;
    }

    // One identifier, quoted or not; quoted ones keep their case.
    QString ReadIdent()
    {
        if (S[I] == QLatin1Char('"')) {
            QString name;
            for (++I; I < S.size(); ++I) {
                if (S[I] == QLatin1Char('"')) {
                    if (At(I + 1) != QLatin1Char('"'))
                        break;
                    ++I;
                }
                name += S[I];
            }
            ++I;
            return name;
        }
        const qsizetype start = I;
        while (I < S.size() && IdentPart(S[I]))
            ++I;
        return S.mid(start, I - start).toLower();
    }

    // schema.name(…) or name(…): a call, unless a keyword.
    void ReadName()
    {
        QStringList parts{ReadIdent()};
        while (At(I) == QLatin1Char('.') && (At(I + 1) == QLatin1Char('"') || IdentStart(At(I + 1)))) {
            ++I;
            parts << ReadIdent();
        }
        qsizetype j = I;
        while (At(j) == QLatin1Char(' '))
            ++j;
        if (At(j) != QLatin1Char('('))
            return;
        const QString name = parts.last();
        // Only an unqualified word can be a keyword; with a schema in front it is treated as a
        // call.
        if (parts.size() == 1 && Keywords().contains(name))
            return;
        // A bare name is looked up as a pg_catalog function. "lower(" and "pg_catalog.lower(" pass
        // when lower is listed, but "public.lower(" is refused even then, as is a name of three
        // parts.
        const bool catalogue = parts.size() == 1 || (parts.size() == 2 && parts[0] == QLatin1String("pg_catalog"));
        if (!catalogue || !Allowed.Functions.contains(name))
            Refuse(QStringLiteral("la función %1 no está permitida").arg(parts.join(QLatin1Char('.'))));
    }

    // The type after "::": words, a type modifier, array brackets.
    void ReadType()
    {
        // Words that may continue a type name, as in "timestamp without time zone" or "character
        // varying(20)". Any other word ends the type.
        static const QSet<QString> more = {"varying", "precision", "without", "with", "time", "zone"};
        bool first = true;
        for (;;) {
            while (At(I) == QLatin1Char(' '))
                ++I;
            if (!(At(I) == QLatin1Char('"') || IdentStart(At(I))))
                return;
            const qsizetype start = I;
            QString word = ReadIdent();
            while (At(I) == QLatin1Char('.') && (At(I + 1) == QLatin1Char('"') || IdentStart(At(I + 1)))) {
                // Each turn overwrites the word, so a qualified type is judged by its last part.
                ++I;
                word = ReadIdent();
            }
            if (!first && !more.contains(word)) {
                // In "a::text AND lower(b)" the word AND has been read already; going back to its
                // start lets Check read it again as part of the expression.
                I = start; // the next word of the expression
                return;
            }
            if (first && CatalogueType(word))
                Refuse(QStringLiteral("no se admite convertir a %1").arg(word));
            first = false;
            if (At(I) == QLatin1Char('(')) {
                qsizetype j = I + 1;
                while (j < S.size() && (S[j].isDigit() || S[j] == QLatin1Char(',') || S[j] == QLatin1Char(' ')))
                    ++j;
                if (At(j) == QLatin1Char(')'))
                    I = j + 1;
            }
            while (At(I) == QLatin1Char('[') && At(I + 1) == QLatin1Char(']'))
                I += 2;
            // A type continues only after a space, so "timestamp(3) without time zone" goes round
            // again while "text)" stops here.
            if (At(I) != QLatin1Char(' '))
                return;
        }
    }

    // Both members are references, so a reader must not outlive its text. CheckValue meets this by
    // building and using it within one statement, which keeps the temporary string alive.
    const QString& S;
    const TPlanAllowance& Allowed;
    qsizetype I = 0;
};

// Keys whose text names something (a node kind, an alias, a subplan) and is
// no expression.
const QSet<QString>& NameKeys()
{
    // Text under a key that is not listed is scanned as an expression. Leaving a key out therefore
    // only adds checks, while adding one removes them for its strings.
    static const QSet<QString> keys = {
        "Node Type",  "Strategy",   "Partial Mode", "Parent Relationship", "Subplan Name", "Relation Name",
        "Schema",     "Alias",      "CTE Name",     "Index Name",          "Join Type",    "Scan Direction",
        "Function Name", "Command", "Operation",    "Sort Method",         "Sort Space Type", "Tuplestore Name",
    };
    return keys;
}

// Declared ahead because CheckValue and CheckNode call each other.
void CheckNode(const QJsonObject& node, const TPlanAllowance& allowed);

void CheckValue(const QString& key, const QJsonValue& value, const TPlanAllowance& allowed)
{
    if (value.isString()) {
        if (!NameKeys().contains(key))
            TExpressionReader(value.toString(), allowed).Check();
    } else if (value.isArray()) {
        // Items inherit the key of their array, so a list of names is skipped and a list of
        // expressions is scanned item by item.
        for (const QJsonValue& item : value.toArray())
            CheckValue(key, item, allowed);
    } else if (value.isObject()) {
        CheckNode(value.toObject(), allowed);
    }
}

void CheckNode(const QJsonObject& node, const TPlanAllowance& allowed)
{
    const QString type = node.value(QLatin1String("Node Type")).toString();
    // These nodes leave the scan to a foreign data wrapper or a custom provider, so they are
    // refused by kind before any list is consulted.
    if (type == QLatin1String("Foreign Scan") || type == QLatin1String("Custom Scan"))
        Refuse(QStringLiteral("no se admite %1").arg(type));
    // Shared by the relation and function tests below. When the key is absent it is empty, so a
    // relation t becomes ".t" and is refused unless listed in that form.
    const QString schema = node.value(QLatin1String("Schema")).toString().toLower();
    if (node.contains(QLatin1String("Relation Name"))) {
        const QString relation = schema + QLatin1Char('.') + node.value(QLatin1String("Relation Name")).toString().toLower();
        if (!allowed.Relations.contains(relation))
            Refuse(QStringLiteral("no se puede leer %1").arg(relation));
    }
    if (node.contains(QLatin1String("Function Name"))) {
        const QString function = node.value(QLatin1String("Function Name")).toString().toLower();
        // The function list holds bare names of pg_catalog, so the schema has to be tested
        // separately.
        if (schema != QLatin1String("pg_catalog") || !allowed.Functions.contains(function))
            Refuse(QStringLiteral("la función %1.%2 no está permitida").arg(schema, function));
    }
    // Goes over every member, which is how child plans and expression strings are reached.
    for (auto it = node.begin(); it != node.end(); ++it)
        CheckValue(it.key(), it.value(), allowed);
}

} // namespace

void CheckPostgresPlan(const QByteArray& explainJson, const TPlanAllowance& allowed)
{
    QJsonParseError error{};
    const QJsonDocument plan = QJsonDocument::fromJson(explainJson, &error);
    // An empty array is refused too, since the loop below would otherwise accept it without having
    // checked anything.
    if (error.error != QJsonParseError::NoError || !plan.isArray() || plan.array().isEmpty())
        Refuse(QStringLiteral("no se pudo leer el plan de la consulta"));
    // The top-level items have no key. An object without a node type or names passes the tests in
    // CheckNode, and its members are then walked like the others.
    for (const QJsonValue& item : plan.array())
        CheckValue(QString(), item, allowed);
}

} // namespace zentar::appserver
