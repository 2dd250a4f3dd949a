/*
 * Sets a label's text and emits the change through one shared announcer, skipping null labels and
 * unchanged texts.
 */
#include "platform/ShownTexts.h"

#include <QLabel>

TShownTexts& TShownTexts::Instance()
{
    static TShownTexts* instance = new TShownTexts;
    return *instance;
}

void ShowText(QLabel* pLabel, const QString& pText)
{
    if (!pLabel || pLabel->text() == pText)
        return;
    pLabel->setText(pText);
    emit TShownTexts::Instance().Changed(pLabel, pText);
}
