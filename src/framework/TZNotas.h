// Notes of a user about a form: a small editor whose text is kept per user
// and form in the user's data folder ("Orvento/Zentar/Notas/").
#pragma once

#include <QObject>
#include <QString>

class QDialog;
class QPlainTextEdit;
class QWidget;

class TZNotas : public QObject {
    Q_OBJECT
public:
    explicit TZNotas(QObject* AOwner = nullptr);

    QString TituloForma() const { return FTituloForma; }
    TZNotas* SetTituloForma(const QString& v);
    QString NombreForma() const { return FNombreForma; }
    TZNotas* SetNombreForma(const QString& v);
    QString CodigoUsuario() const { return FCodigoUsuario; }
    TZNotas* SetCodigoUsuario(const QString& v);

    // The notes file of this user and form; the names are reduced to safe
    // file-name characters so neither can reach another folder.
    QString ArchivoNotas() const;
    // The stored text, empty when there is none.
    QString Texto() const;
    // Writes the text (UTF-8, through a temporary file renamed into place);
    // raises Exception when the file cannot be written.
    void GuardarTexto(const QString& pTexto);

    // Opens the editor (modal); "Guardar" stores the text. The dialog is
    // reachable while open, for tests.
    void Mostrar(QWidget* pParent = nullptr);
    QDialog* Editor() const { return FEditor; }

private:
    QString FTituloForma, FNombreForma, FCodigoUsuario;
    QDialog* FEditor = nullptr;
};
