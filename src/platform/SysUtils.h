// Run-time basics: exceptions, date-time values, format settings, number and
// date formatting and parsing, text helpers.
#pragma once

#include "platform/Variants.h"

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <exception>

// ---------------------------------------------------------------- exceptions

// Base of every error the system raises across a layer; carries the exact
// user-facing message.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    ~Exception() override = default;
    const QString& Message() const noexcept { return FMessage; }
    void SetMessage(const QString& m);
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};
class EVariantTypeCastError : public EConvertError {
public:
    using EConvertError::EConvertError;
};
class EVariantError : public Exception {
public:
    using Exception::Exception;
};
class EInOutError : public Exception {
public:
    using Exception::Exception;
};
class EAbort : public Exception {
public:
    using Exception::Exception;
};
class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};
class ERangeError : public Exception {
public:
    using Exception::Exception;
};

// ---------------------------------------------------------------- date-time

// Days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;

bool IsLeapYear(int year); // Gregorian
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);          // EConvertError when impossible
TDateTime EncodeTime(int hour, int min, int sec, int msec);  // EConvertError when impossible
void DecodeDate(TDateTime dt, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime dt, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
int DayOfWeek(TDateTime dt); // 1 = Sunday … 7 = Saturday
TDateTime Now();
TDateTime Date();
TDateTime Time();
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);

// ---------------------------------------------------------------- format settings

struct TFormatSettings {
    QChar DateSeparator = '/';
    QChar TimeSeparator = ':';
    QString ShortDateFormat = "dd/mm/yyyy";
    QString LongDateFormat = "dddd, d' de 'mmmm' de 'yyyy";
    QString ShortTimeFormat = "hh:nn";
    QString LongTimeFormat = "hh:nn:ss";
    QString TimeAMString = "a.m.";
    QString TimePMString = "p.m.";
    QChar DecimalSeparator = '.';
    QChar ThousandSeparator = ',';
    QString CurrencyString = "$";
    int CurrencyFormat = 0;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    int NegCurrFormat = 1;   // 1 "-$1"
    int CurrencyDecimals = 2;
    QString ShortMonthNames[12];
    QString LongMonthNames[12];
    QString ShortDayNames[7];
    QString LongDayNames[7];

    // Settings of the user's locale (Qt's system locale).
    static TFormatSettings FromSystemLocale();
    // Fixed, locale-independent settings: dd/mm/yyyy, "." decimals, "," thousands.
    static TFormatSettings Invariant();
};

// The process-wide settings, filled from the user's locale at start-up and
// assignable (tests fix them).
extern TFormatSettings FormatSettings;

// ---------------------------------------------------------------- formatting

// Format specifiers: d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn
// s ss z zzz t tt c am/pm a/p ampm / : 'literal' "literal".
QString FormatDateTime(const QString& format, TDateTime dt, const TFormatSettings& fs = FormatSettings);
QString DateToStr(TDateTime dt, const TFormatSettings& fs = FormatSettings);
QString TimeToStr(TDateTime dt, const TFormatSettings& fs = FormatSettings);
QString DateTimeToStr(TDateTime dt, const TFormatSettings& fs = FormatSettings);

// Parsing by the short date format's order of day, month and year.
bool TryStrToDate(const QString& s, TDateTime& result, const TFormatSettings& fs = FormatSettings);
TDateTime StrToDate(const QString& s, const TFormatSettings& fs = FormatSettings);
bool TryStrToTime(const QString& s, TDateTime& result, const TFormatSettings& fs = FormatSettings);
bool TryStrToDateTime(const QString& s, TDateTime& result, const TFormatSettings& fs = FormatSettings);
TDateTime StrToDateTime(const QString& s, const TFormatSettings& fs = FormatSettings);

// Number patterns: 0 # . , E+ E- 'literal' and ";" sections (positive;negative;zero).
QString FormatFloat(const QString& format, long double value, const TFormatSettings& fs = FormatSettings);
// General form: up to 15 significant digits, locale decimal separator.
QString FloatToStr(long double value, const TFormatSettings& fs = FormatSettings);
QString CurrToStr(double value, const TFormatSettings& fs = FormatSettings); // up to 4 decimals
// The locale's currency text ("$1,234.50").
QString CurrToStrF(double value, const TFormatSettings& fs = FormatSettings);

// printf-like forms used by the system: %s %d %.Nd %x %f %.Nf %g %%.
QString Format(const QString& format, std::initializer_list<Variant> args);

// ---------------------------------------------------------------- conversions

QString IntToStr(int64_t v);
// Strict: optional sign, decimal digits or "$"/"0x" hexadecimal, surrounding
// blanks allowed; anything else raises EConvertError.
int32_t StrToInt(const QString& s);
int64_t StrToInt64(const QString& s);
bool TryStrToInt(const QString& s, int32_t& v);
bool TryStrToInt64(const QString& s, int64_t& v);
int32_t StrToIntDef(const QString& s, int32_t def);
// Floats with the locale's decimal separator (thousands separators refused).
long double StrToFloat(const QString& s, const TFormatSettings& fs = FormatSettings);
bool TryStrToFloat(const QString& s, long double& v, const TFormatSettings& fs = FormatSettings);
bool TryStrToFloat(const QString& s, double& v, const TFormatSettings& fs = FormatSettings);
long double StrToFloatDef(const QString& s, long double def, const TFormatSettings& fs = FormatSettings);
bool StrToBool(const QString& s); // "True"/"False" (any case) or a number
bool TryStrToBool(const QString& s, bool& v);
QString BoolToStr(bool b, bool useBoolStrs = true); // "True"/"False" or "-1"/"0"

// Banker's rounding, as the platform's Round.
int64_t Round(long double v);
int64_t Trunc(long double v);
long double Frac(long double v);
long double Int(long double v);

// ---------------------------------------------------------------- text

QString Trim(const QString& s);      // removes characters ≤ 32 at both ends
QString TrimLeft(const QString& s);
QString TrimRight(const QString& s);
QString UpperCase(const QString& s); // ASCII letters only
QString LowerCase(const QString& s); // ASCII letters only
bool SameText(const QString& a, const QString& b); // ASCII case-insensitive
QString StringOfChar(QChar c, int count);
QString QuotedStr(const QString& s);

// ---------------------------------------------------------------- files

QString ExtractFilePath(const QString& path);  // with the trailing separator
QString ExtractFileDir(const QString& path);   // without it
QString ExtractFileName(const QString& path);
QString ExtractFileExt(const QString& path);   // with the dot
QString ChangeFileExt(const QString& path, const QString& ext);
QString IncludeTrailingPathDelimiter(const QString& path);
bool FileExists(const QString& path);
bool DirectoryExists(const QString& path);
bool ForceDirectories(const QString& path);
bool DeleteFile(const QString& path);

constexpr QChar PathDelim = '/';
