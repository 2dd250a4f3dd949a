// A text sink that keeps what it is given, and how: the whole text, the
// number of pieces and the length announced beforehand.
#pragma once

#include "platform/TextPieces.h"

class TCollectedText : public ITextSink {
public:
    void Expect(int64_t units) override { Expected = units; }
    void Append(QStringView piece) override
    {
        Text += piece;
        ++Pieces;
    }
    QString Text;
    int Pieces = 0;
    int64_t Expected = -1;
};
