// Query button: a click raises OnSetupParametros (where the screen fills
// the data set's parameters) and then opens the data set afresh.
#pragma once

#include "platform/DB.h"

#include <QPointer>
#include <QPushButton>

#include <functional>

class TZSDBQbe : public QPushButton {
    Q_OBJECT
public:
    explicit TZSDBQbe(QWidget* AOwner = nullptr);

    // Not owned.
    TDataSet* Dataset() const { return FDataset.data(); }
    TZSDBQbe* SetDataset(TDataSet* ds);

    // What a click does; errors of the handler or of the open reach the
    // caller (the click reports them in the platform's error box).
    void Ejecutar();

    std::function<void(QObject* Sender)> OnSetupParametros;

private:
    QPointer<TDataSet> FDataset;
};
