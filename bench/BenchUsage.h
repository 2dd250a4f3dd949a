// --help of a benchmark with a command line of its own: the usage on
// standard output and nothing measured. (Google Benchmark's own programs
// answer --help through benchmark::Initialize.)
#pragma once

#include <cstdio>
#include <cstring>

inline bool AnswerBenchHelp(int argc, char** argv, const char* usage)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return true;
        }
    return false;
}
