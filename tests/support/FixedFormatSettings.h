// Fixture base: the tests run under fixed format settings (day/month/year,
// "/" and ":" separators, "." decimals, "," thousands), whatever the
// machine's locale, and the process settings are restored afterwards.
#pragma once

#include "platform/SysUtils.h"

#include <gtest/gtest.h>

class FixedFormatSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        FSaved = FormatSettings;
        FormatSettings = TFormatSettings::Invariant();
    }
    void TearDown() override { FormatSettings = FSaved; }

private:
    TFormatSettings FSaved;
};
