// Date-picker button: opens a calendar below itself; the chosen date is kept
// as text in the platform's short-date form and, when an edit box is
// attached, written into it.
#pragma once

#include "platform/SysUtils.h"

#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include <functional>

class QCalendarWidget;
class QMenu;

class TZsFecha : public QToolButton {
    Q_OBJECT
public:
    explicit TZsFecha(QWidget* AOwner = nullptr);

    // The chosen date as text; empty until one is chosen or set.
    QString Text() const { return FText; }
    // Any text; a valid date in it also moves the calendar there.
    TZsFecha* SetText(const QString& v);
    // 0 when the text is not a date.
    TDateTime Date() const;
    TZsFecha* SetDate(TDateTime d);

    // Not owned; receives the text of each chosen date, and its text is
    // where the calendar opens.
    QLineEdit* Edit() const { return FEdit.data(); }
    TZsFecha* SetEdit(QLineEdit* e);

    QCalendarWidget* Calendario() const { return FCalendario; }
    // Opens the calendar popup (what a click does).
    void Desplegar();

    std::function<void(QObject* Sender)> OnChange;

private:
    void Elegir(const QDate& d);

    QString FText;
    QPointer<QLineEdit> FEdit;
    QMenu* FPopup;
    QCalendarWidget* FCalendario;
};
