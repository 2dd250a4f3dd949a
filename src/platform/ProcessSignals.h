// Signals a program turns off at start so that a write that cannot happen
// fails with its reason instead of killing the process: SIGPIPE (the other
// end of a pipe or socket is gone) and SIGXFSZ (the file-size limit).
#pragma once

void IgnoreWriteFailureSignals();
