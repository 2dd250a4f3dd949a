// Filter expressions of data sets: comparisons "field op literal" with
// = <> != < > <= >=, IS [NOT] NULL, joined by AND / OR / NOT and parentheses.
#pragma once

#include "platform/Variants.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TFilterExpr {
public:
    struct Node;
    // Raises Exception with the reason when the text is not an expression.
    static std::shared_ptr<TFilterExpr> Parse(const QString& text);
    ~TFilterExpr();

    // Resolves the field names to positions; lookup raises for unknown names
    // and returns the position and a sample value kind (a Variant of the
    // field's type, used to convert literals once).
    using FieldLookup = std::function<int(const QString& name, Variant& typeSample)>;
    void Bind(const FieldLookup& lookup);

    using FieldValue = std::function<Variant(int field)>;
    bool Evaluate(const FieldValue& value, bool caseInsensitive, bool partialCompare) const;

private:
    TFilterExpr() = default;
    std::unique_ptr<Node> FRoot;
};
