// Long texts handed over piece by piece, so that neither the end that makes
// one nor the end that reads it holds it whole.
#pragma once

#include "platform/Variants.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>

// A text made as it is read. A variant carries it as an object reference
// (TextSourceVariant); the wire sends it as a string.
class ITextSource : public IVariantObject {
public:
    // UTF-16 code units in all, known before the first piece.
    virtual int64_t Length() const = 0;
    // Writes up to max code units of the text that follows into to and
    // returns how many (0 only at the end). Raises Exception when the text
    // cannot be made.
    virtual qsizetype Read(char16_t* to, qsizetype max) = 0;
};
using TextSourcePtr = std::shared_ptr<ITextSource>;

// Takes a text piece by piece, in order.
class ITextSink {
public:
    virtual ~ITextSink() = default;
    // How many code units the whole text has, when known before its pieces.
    virtual void Expect(int64_t units) { (void)units; }
    virtual void Append(QStringView piece) = 0;
};

Variant TextSourceVariant(TextSourcePtr source);
// The source a variant carries; null for any other variant.
TextSourcePtr TextSourceOf(const Variant& v);
// Reads the source to its end. Raises Exception when it gives another
// length than it announced.
QString ReadWholeText(ITextSource& source);
void PumpText(ITextSource& source, ITextSink& sink);
// A call's result to the sink: a string's text, or a source's; false,
// sending nothing, for any other result.
bool SendResultText(const Variant& result, ITextSink& sink);

// Which string of a call's reply a caller takes as it comes: the result, or
// element Element (from the array's low bound) of the array argument Arg.
struct TTextPlace {
    int Arg = -1; // -1: the result
    int Element = 0;
    bool IsResult() const { return Arg < 0; }
};
// The string at place to the sink once the call is over, as SendResultText;
// an argument's element then reads as unassigned.
bool SendPlacedText(const Variant& result, QVector<Variant>& args, TTextPlace place, ITextSink& sink);

// While a server method runs for a client that takes its string result's
// text as it is made (and the transport can carry it so): where that text
// goes, piece by piece. Null otherwise.
ITextSink* CallTextSink();
class TCallTextSinkScope {
public:
    explicit TCallTextSinkScope(ITextSink* sink);
    ~TCallTextSinkScope();
    TCallTextSinkScope(const TCallTextSinkScope&) = delete;
    TCallTextSinkScope& operator=(const TCallTextSinkScope&) = delete;

private:
    ITextSink* FPrevious;
};
// What a method returns once it has written its string result to
// CallTextSink(); the wire says so instead of carrying the text.
Variant TextSentVariant();
bool IsTextSent(const Variant& v);
