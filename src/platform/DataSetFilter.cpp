/*
 * Turns filter text into a tree and tests records against it. Parse cuts the text into tokens, and
 * a recursive descent parser builds nodes from them, raising Exception at the first thing it
 * cannot read. Bind then walks the tree, resolves field names to positions and converts text
 * literals to the type of the field they are compared with. Evaluate walks the same tree for one
 * record, fetching field values through a callback. Bind has to come before Evaluate, because
 * field operands hold position -1 until then.
 */
#include "platform/DataSetFilter.h"

#include "platform/SysUtils.h"

namespace {

enum class TokKind { End, Ident, Number, String, Null, Op, LParen, RParen, And, Or, Not, Is };

// Pos is the zero-based offset of the token's first character; error messages add 1 to it. For a
// string, Text holds the content without its quotes.
struct Token {
    TokKind Kind = TokKind::End;
    QString Text;
    int Pos = 0;
};

// The two-argument arg fills both places in one pass, so a "%2" inside the filter text stays as
// typed. Chained calls would replace it.
Exception FilterError(const QString& text, const QString& why)
{
    return Exception(QStringLiteral("Filtro inválido \"%1\": %2").arg(text, why));
}

std::vector<Token> Tokenize(const QString& s)
{
    std::vector<Token> out;
    int i = 0;
    const int n = int(s.size());
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        Token t;
        t.Pos = i;
        if (c == '(' || c == ')') {
            t.Kind = c == '(' ? TokKind::LParen : TokKind::RParen;
            ++i;
        } else if (c == '\'') {
            QString v;
            ++i;
            for (;;) {
                if (i >= n)
                    throw FilterError(s, QStringLiteral("falta cerrar una comilla"));
                if (s[i] == '\'') {
                    // A doubled quote inside a string stands for one quote: 'O''Hara' gives the
                    // text O'Hara. A single quote ends the string.
                    if (i + 1 < n && s[i + 1] == '\'') {
                        v += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                v += s[i++];
            }
            t.Kind = TokKind::String;
            t.Text = v;
        } else if (c == '=' || c == '<' || c == '>' || c == '!') {
            QString op(c);
            ++i;
            if (i < n && (s[i] == '=' || (c == '<' && s[i] == '>'))) {
                op += s[i];
                ++i;
            }
            if (op == "!")
                throw FilterError(s, QStringLiteral("operador desconocido \"!\""));
            t.Kind = TokKind::Op;
            // A sign or a point starts a number just when a digit or a point follows, so a lone
            // "-" ends up as an unexpected character.
            t.Text = op;
        } else if (c.isDigit() || ((c == '-' || c == '+' || c == '.') && i + 1 < n && (s[i + 1].isDigit() || s[i + 1] == '.'))) {
            // The run is collected loosely and judged later: "1.2.3" becomes one Number token
            // here, and ParseOperand rejects it. A sign is taken only right after an e, as in
            // "1e-5".
            int j = i + 1;
            while (j < n && (s[j].isDigit() || s[j] == '.' || s[j] == 'e' || s[j] == 'E'
                             || ((s[j] == '-' || s[j] == '+') && (s[j - 1] == 'e' || s[j - 1] == 'E'))))
                ++j;
            t.Kind = TokKind::Number;
            t.Text = s.mid(i, j - i);
            i = j;
        } else if (c.isLetter() || c == '_' || c == '[') {
            int j = i;
            // Brackets allow names with spaces, and keep keywords usable as names: [and] is an
            // Ident, while a bare and is the operator.
            if (c == '[') {
                j = int(s.indexOf(']', i));
                if (j < 0)
                    throw FilterError(s, QStringLiteral("falta cerrar un corchete"));
                t.Text = s.mid(i + 1, j - i - 1);
                ++j;
                t.Kind = TokKind::Ident;
            } else {
                while (j < n && (s[j].isLetterOrNumber() || s[j] == '_' || s[j] == '.'))
                    ++j;
                t.Text = s.mid(i, j - i);
                // Keywords match in any case, but Text keeps the spelling typed, so field names
                // reach the lookup unchanged.
                const QString up = t.Text.toUpper();
                t.Kind = up == "AND"    ? TokKind::And
                         : up == "OR"   ? TokKind::Or
                         : up == "NOT"  ? TokKind::Not
                         : up == "IS"   ? TokKind::Is
                         : up == "NULL" ? TokKind::Null
                                        : TokKind::Ident;
            }
            i = j;
        } else {
            throw FilterError(s, QStringLiteral("carácter inesperado \"%1\"").arg(c));
        }
        out.push_back(t);
    }
    // The End token is what lets the parser look ahead without testing bounds. Its position is the
    // text's length.
    out.push_back(Token{TokKind::End, QString(), n});
    return out;
}

} // namespace

// And and Or use L and R, Not uses L alone. Compare uses A, Op and B; IsNull uses A and Negated,
// which marks IS NOT NULL.
struct TFilterExpr::Node {
    enum Kind { And, Or, Not, Compare, IsNull } K = Compare;
    std::unique_ptr<Node> L, R;
    // Compare / IsNull operands: a field (Field ≥ 0, named FieldName) or a literal.
    struct Operand {
        QString FieldName;
        int Field = -1;
        bool IsField = false;
        Variant Literal;
        bool Wildcard = false; // string literal ending in '*'
    } A, B;
    QString Op;
    bool Negated = false;
};

namespace {

// One method per precedence level, loosest first: ParseOr calls ParseAnd, which calls ParseNot,
// which calls ParsePrimary. So "a=1 OR b=2 AND c=3" groups as a=1 OR (b=2 AND c=3). Wherever the
// End token is taken, the method raises, so FPos does not run past the list.
class Parser {
public:
    Parser(const QString& text, std::vector<Token> toks) : FText(text), FToks(std::move(toks)) {}

    std::unique_ptr<TFilterExpr::Node> ParseAll()
    {
        auto n = ParseOr();
        // ParseOr stops at the first token it cannot use. For "a=1 b=2" that is b at offset 4,
        // reported as position 5; without this test the rest would be dropped silently.
        if (Peek().Kind != TokKind::End)
            throw FilterError(FText, QStringLiteral("texto inesperado en la posición %1").arg(Peek().Pos + 1));
        return n;
    }

private:
    using Node = TFilterExpr::Node;
    const Token& Peek() const { return FToks[FPos]; }
    Token Take() { return FToks[FPos++]; }

    std::unique_ptr<Node> Binary(Node::Kind k, std::unique_ptr<Node> l, std::unique_ptr<Node> r)
    {
        auto n = std::make_unique<Node>();
        n->K = k;
        n->L = std::move(l);
        n->R = std::move(r);
        return n;
    }
    std::unique_ptr<Node> ParseOr()
    {
        auto l = ParseAnd();
        // Looping instead of recursing makes chains group to the left: "x OR y OR z" becomes (x OR
        // y) OR z.
        while (Peek().Kind == TokKind::Or) {
            Take();
            l = Binary(Node::Or, std::move(l), ParseAnd());
        }
        return l;
    }
    std::unique_ptr<Node> ParseAnd()
    {
        auto l = ParseNot();
        while (Peek().Kind == TokKind::And) {
            Take();
            l = Binary(Node::And, std::move(l), ParseNot());
        }
        return l;
    }
    std::unique_ptr<Node> ParseNot()
    {
        if (Peek().Kind == TokKind::Not) {
            Take();
            // The recursion accepts NOT NOT. As the operand is a whole comparison, "NOT a=1 AND
            // b=2" means (NOT a=1) AND b=2.
            return Binary(Node::Not, ParseNot(), nullptr);
        }
        return ParsePrimary();
    }
    Node::Operand ParseOperand()
    {
        const Token t = Take();
        Node::Operand o;
        switch (t.Kind) {
        case TokKind::Ident:
            o.IsField = true;
            o.FieldName = t.Text;
            break;
        case TokKind::Number: {
            bool ok = false;
            // Integers are tried first so that large ones keep every digit. "10" gives an int64,
            // while "10.5", or a whole number too big for 64 bits, falls through to double.
            const qlonglong i = t.Text.toLongLong(&ok);
            if (ok) {
                o.Literal = Variant(int64_t(i));
            } else {
                const double d = t.Text.toDouble(&ok); // always "." in expressions
                if (!ok)
                    throw FilterError(FText, QStringLiteral("número inválido \"%1\"").arg(t.Text));
                o.Literal = Variant(d);
            }
            break;
        }
        case TokKind::String:
            o.Wildcard = t.Text.endsWith('*');
            o.Literal = Variant(t.Text);
            break;
        case TokKind::Null:
            o.Literal = Null();
            break;
        default:
            throw FilterError(FText, t.Kind == TokKind::End
                                         ? QStringLiteral("la expresión está incompleta")
                                         : QStringLiteral("se esperaba un campo o un valor en la posición %1").arg(t.Pos + 1));
        }
        return o;
    }
    std::unique_ptr<Node> ParsePrimary()
    {
        if (Peek().Kind == TokKind::LParen) {
            Take();
            // Parentheses start again at the loosest level, so a full expression can stand inside
            // them.
            auto n = ParseOr();
            if (Take().Kind != TokKind::RParen)
                throw FilterError(FText, QStringLiteral("falta cerrar un paréntesis"));
            return n;
        }
        auto n = std::make_unique<Node>();
        n->A = ParseOperand();
        if (Peek().Kind == TokKind::Is) {
            Take();
            n->K = Node::IsNull;
            if (Peek().Kind == TokKind::Not) {
                Take();
                n->Negated = true;
            }
            if (Take().Kind != TokKind::Null)
                throw FilterError(FText, QStringLiteral("se esperaba NULL después de IS"));
            return n;
        }
        if (Peek().Kind != TokKind::Op)
            throw FilterError(FText, QStringLiteral("se esperaba un operador de comparación en la posición %1").arg(Peek().Pos + 1));
        n->Op = Take().Text;
        // Both spellings of "not equal" become "<>", the one Compare knows.
        if (n->Op == "!=")
            n->Op = "<>";
        n->B = ParseOperand();
        // Two fields may be compared with each other, but two literals are refused, as their
        // result would be the same for every record.
        if (!n->A.IsField && !n->B.IsField)
            throw FilterError(FText, QStringLiteral("una comparación necesita al menos un campo"));
        return n;
    }

    QString FText;
    std::vector<Token> FToks;
    size_t FPos = 0;
};

// Children are bound first. And, Or and Not nodes have no field operands of their own, so lookup
// is not called for them.
void BindNode(TFilterExpr::Node* n, const TFilterExpr::FieldLookup& lookup)
{
    if (!n)
        return;
    BindNode(n->L.get(), lookup);
    BindNode(n->R.get(), lookup);
    Variant sampleA, sampleB;
    if (n->A.IsField)
        n->A.Field = lookup(n->A.FieldName, sampleA);
    if (n->B.IsField)
        n->B.Field = lookup(n->B.FieldName, sampleB);
    // A text literal compared with a date or number field is read once as
    // that field's kind, so the comparison does not depend on text order.
    auto convert = [](TFilterExpr::Node::Operand& lit, const Variant& sample) {
        // Literals compared with a text field stay text and keep their wildcard. Against a number
        // field, '10' is replaced by the number 10 in the tree itself, so a later Bind starts from
        // the converted value.
        if (lit.IsField || !lit.Literal.IsString() || sample.IsEmpty() || sample.IsString())
            return;
        lit.Literal = VarAsType(lit.Literal, VarType(sample));
        // A converted value has no trailing asterisk left to honour.
        lit.Wildcard = false;
    };
    convert(n->B, sampleA);
    convert(n->A, sampleB);
}

// A null or empty side makes the result false for every operator, "<>" included. So a record with
// a null a fails both "a = 5" and "a <> 5", yet passes "NOT a = 5", since Eval inverts the false.
bool Compare(const Variant& a, const Variant& b, const QString& op, bool wildcard, bool ci, bool partial)
{
    if (a.IsNull() || b.IsNull() || a.IsEmpty() || b.IsEmpty())
        return false;
    int c;
    if (a.IsString() && b.IsString()) {
        const QString& sa = a.RawString();
        QString sb = b.RawString();
        const Qt::CaseSensitivity cs = ci ? Qt::CaseInsensitive : Qt::CaseSensitive;
        // With partial comparison on, "AB*" is cut to "AB" and "=" accepts ABC. For the ordering
        // operators, or with partial off, the asterisk is compared as an ordinary character.
        if (wildcard && partial && (op == "=" || op == "<>")) {
            sb.chop(1);
            const bool m = sa.startsWith(sb, cs);
            return op == "=" ? m : !m;
        }
        c = sa.compare(sb, cs);
    } else {
        try {
            c = VarCompareValue(a, b);
        } catch (const Exception&) {
            // Values that cannot be compared count as no match, whatever the operator, instead of
            // stopping the filtering.
            return false;
        }
    }
    if (op == "=") return c == 0;
    if (op == "<>") return c != 0;
    if (op == "<") return c < 0;
    if (op == ">") return c > 0;
    if (op == "<=") return c <= 0;
    return c >= 0; // ">="
}

Variant OperandValue(const TFilterExpr::Node::Operand& o, const TFilterExpr::FieldValue& value)
{
    return o.IsField ? value(o.Field) : o.Literal;
}

// And and Or short-circuit, so the value callback is not called for a right side that cannot
// change the result.
bool Eval(const TFilterExpr::Node* n, const TFilterExpr::FieldValue& value, bool ci, bool partial)
{
    using Node = TFilterExpr::Node;
    switch (n->K) {
    case Node::And:
        return Eval(n->L.get(), value, ci, partial) && Eval(n->R.get(), value, ci, partial);
    case Node::Or:
        return Eval(n->L.get(), value, ci, partial) || Eval(n->R.get(), value, ci, partial);
    case Node::Not:
        return !Eval(n->L.get(), value, ci, partial);
    case Node::IsNull: {
        const Variant v = OperandValue(n->A, value);
        const bool isNull = v.IsNull() || v.IsEmpty();
        return n->Negated ? !isNull : isNull;
    }
    case Node::Compare:
        return Compare(OperandValue(n->A, value), OperandValue(n->B, value), n->Op,
                       n->B.Wildcard, ci, partial);
    }
    return false;
}

} // namespace

// Defined here because Node is incomplete in the header, and unique_ptr needs the full type to
// delete it.
TFilterExpr::~TFilterExpr() = default;

std::shared_ptr<TFilterExpr> TFilterExpr::Parse(const QString& text)
{
    Parser p(text, Tokenize(text));
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<TFilterExpr> e(new TFilterExpr);
    e->FRoot = p.ParseAll();
    return e;
}

void TFilterExpr::Bind(const FieldLookup& lookup) { BindNode(FRoot.get(), lookup); }

bool TFilterExpr::Evaluate(const FieldValue& value, bool caseInsensitive, bool partialCompare) const
{
    return Eval(FRoot.get(), value, caseInsensitive, partialCompare);
}
