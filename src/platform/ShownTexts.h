// Texts a screen shows while it works, announced as they change, so that
// whoever follows the screen from outside (the headless host) sees every
// change once, as it happens, instead of sampling the labels.
#pragma once

#include <QObject>
#include <QString>

class QLabel;

class TShownTexts : public QObject {
    Q_OBJECT
public:
    static TShownTexts& Instance();

signals:
    void Changed(QLabel* pLabel, const QString& pText);
};

// Sets the label's text; when it changed, announces it.
void ShowText(QLabel* pLabel, const QString& pText);
