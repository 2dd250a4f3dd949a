// Currency layouts as the platform numbers them (CurrencyFormat and
// NegCurrFormat); "$" stands for the currency text and "1" for the amount.
#pragma once

inline constexpr const char16_t* PositiveCurrencyLayouts[4] = {u"$1", u"1$", u"$ 1", u"1 $"};

inline constexpr const char16_t* NegativeCurrencyLayouts[16] = {
    u"($1)", u"-$1", u"$-1", u"$1-", u"(1$)", u"-1$", u"1-$", u"1$-",
    u"-1 $", u"-$ 1", u"1 $-", u"$ 1-", u"$ -1", u"1- $", u"($ 1)", u"(1 $)",
};
