// Reading the terminal: one line of standard input, with the prompt on
// standard error and echo off for secrets when the input is a terminal.
#pragma once

#include <QString>

// A null text at the end of input.
QString ReadConsoleLine(const QString& prompt, bool noEcho = false);
bool StdinIsTerminal();
