// Conversion between the automation variant and its wire message, and the
// size and shape limits every transport applies.
#pragma once

#include "platform/Variants.h"

#include <QString>
#include <QVector>

#include <cstdint>
#include <string>

namespace google::protobuf {
class MessageLite;
template <typename T> class RepeatedPtrField;
}
namespace zentar::wire {
class Variant;
}

// Nested arrays deeper than this are refused in both directions.
constexpr int VariantWireMaxDepth = 32;
// Largest message either side sends or accepts (interface files are big).
constexpr int WireMaxMessageBytes = 1024 * 1024 * 1024;

// Raise Exception for what cannot travel: object references, unknown kinds,
// arrays nested too deep.
void VariantToWire(const Variant& v, zentar::wire::Variant& out);
void VariantsToWire(const QVector<Variant>& values,
                    google::protobuf::RepeatedPtrField<zentar::wire::Variant>& out);

// Raise Exception for malformed input: unknown type code, a value that does
// not match its type, arrays nested too deep or with impossible bounds.
Variant VariantFromWire(const zentar::wire::Variant& w);
QVector<Variant> VariantsFromWire(const google::protobuf::RepeatedPtrField<zentar::wire::Variant>& in);

// Message bytes, refusing messages over WireMaxMessageBytes.
std::string SerializeWireMessage(const google::protobuf::MessageLite& message);
// Raises Exception when the bytes are not a well-formed message of that kind.
void ParseWireMessage(const std::string& bytes, google::protobuf::MessageLite& message);
// Raises Exception when the message is over WireMaxMessageBytes.
void CheckWireMessageSize(const google::protobuf::MessageLite& message);
