/*
 * Screens the text of one query and returns it trimmed, or raises through Refuse with the reason.
 * CheckReadOnlyStatement works in stages that build on each other: trailing separators come off, a
 * quote-aware scan rejects what may not appear outside quotes, and regular expressions then test
 * the first word and look for refused names. Those last searches run over the whole text, string
 * literals included.
 */
#include "ReadOnlyStatement.h"

#include "platform/SysUtils.h"

#include <QRegularExpression>
#include <QStringList>

namespace zentar::appserver {

namespace {

[[noreturn]] void Refuse(const QString& why)
{
    throw Exception(QStringLiteral("Consulta no permitida: %1").arg(why));
}

// Tables holding credentials and sessions are never readable this way.
const QStringList kPrivateTables = {QStringLiteral("GN_USUAR"), QStringLiteral("GN_SESIO")};

} // namespace

QString CheckReadOnlyStatement(const QString& sql)
{
    QString text = sql.trimmed();
    // "SELECT 1 ; ;" becomes "SELECT 1"; input of only semicolons ends up empty and is refused
    // below.
    while (text.endsWith(QLatin1Char(';')))
        text = text.left(text.size() - 1).trimmed();
    if (text.isEmpty())
        Refuse(QStringLiteral("la consulta está vacía"));

    // Outside quotes: no statement separator and no comment (which could
    // hide one from the start-of-statement check).
    QChar quote;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            // A doubled quote needs no case of its own: in 'a'';b' the second quote closes and the
            // third reopens, so the semicolon still counts as quoted.
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
            quote = c;
        else if (c == QLatin1Char(';'))
            Refuse(QStringLiteral("solo se admite una sentencia"));
        else if ((c == QLatin1Char('-') && text.mid(i, 2) == QLatin1String("--"))
                 || (c == QLatin1Char('/') && text.mid(i, 2) == QLatin1String("/*")))
            Refuse(QStringLiteral("no se admiten comentarios"));
        else if (c.unicode() == 0)
            Refuse(QStringLiteral("carácter no válido"));
    }
    if (!quote.isNull())
        Refuse(QStringLiteral("comillas sin cerrar"));

    static const QRegularExpression start(QStringLiteral("^\\(*\\s*(SELECT|WITH)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    if (!start.match(text).hasMatch())
        Refuse(QStringLiteral("debe comenzar con SELECT o WITH"));
    // Escaped identifiers could spell a private table's name in pieces.
    static const QRegularExpression escaped(QStringLiteral("\\bU&"), QRegularExpression::CaseInsensitiveOption);
    if (escaped.match(text).hasMatch())
        Refuse(QStringLiteral("no se admiten identificadores con escapes"));
    for (const QString& table : kPrivateTables) {
        // The name must stand alone: public.GN_USUAR and "gn_usuar" match, GN_USUARIO does not,
        // because a letter follows.
        const QRegularExpression word(QStringLiteral("(^|[^A-Za-z0-9_$])%1($|[^A-Za-z0-9_$])").arg(table),
                                      QRegularExpression::CaseInsensitiveOption);
        if (word.match(text).hasMatch())
            Refuse(QStringLiteral("la tabla %1 es privada del servidor").arg(table));
    }
    return text;
}

} // namespace zentar::appserver
