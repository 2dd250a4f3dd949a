/*
 * Supplies the dialogs of the program behind one replaceable service. Dialogs hands out the
 * current service, a Qt one unless SetDialogs has put another in its place. The Qt service opens
 * modal windows and reports a cancel by returning false and leaving the caller's variable alone.
 * The scripted service opens nothing: it records what would have been shown and takes its answers
 * from queues filled beforehand.
 */
#include "platform/Dialogs.h"

#include "platform/SysUtils.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QToolBar>

namespace {

class TQtDialogs : public IDialogService {
public:
    explicit TQtDialogs(QWidget* parent) : FParent(parent) {}

    int MessageDlg(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons) override
    {
        return MessageBox(msg, QApplication::applicationDisplayName(), type, buttons);
    }

    int MessageBox(const QString& msg, const QString& caption, TMsgDlgType type, TMsgDlgButtons buttons) override
    {
        QMessageBox box(Parent());
        box.setText(msg);
        box.setWindowTitle(caption);
        switch (type) {
        case TMsgDlgType::mtWarning: box.setIcon(QMessageBox::Warning); break;
        case TMsgDlgType::mtError: box.setIcon(QMessageBox::Critical); break;
        case TMsgDlgType::mtInformation: box.setIcon(QMessageBox::Information); break;
        case TMsgDlgType::mtConfirmation: box.setIcon(QMessageBox::Question); break;
        case TMsgDlgType::mtCustom: break;
        }
        // One table serves both directions: requested flags to Qt buttons before the box opens,
        // and the clicked button to an mr result afterwards. A new button needs just a row here.
        struct Map { TMsgDlgBtn Button; QMessageBox::StandardButton Qt; int Result; };
        static const Map map[] = {
            {mbYes, QMessageBox::Yes, mrYes},         {mbNo, QMessageBox::No, mrNo},
            {mbOK, QMessageBox::Ok, mrOk},            {mbCancel, QMessageBox::Cancel, mrCancel},
            {mbAbort, QMessageBox::Abort, mrAbort},   {mbRetry, QMessageBox::Retry, mrRetry},
            {mbIgnore, QMessageBox::Ignore, mrIgnore},
        };
        QMessageBox::StandardButtons qtButtons;
        for (const Map& m : map)
            if (buttons & m.Button)
                qtButtons |= m.Qt;
        // A request with no known button still gets OK, so the box can be closed.
        box.setStandardButtons(qtButtons ? qtButtons : QMessageBox::Ok);
        const int clicked = box.exec();
        for (const Map& m : map)
            if (clicked == m.Qt)
                return m.Result;
        // Reached when the result matches no row of the table.
        return mrCancel;
    }

    void ShowMessage(const QString& msg) override
    {
        QMessageBox::information(Parent(), QApplication::applicationDisplayName(), msg);
    }

    void ShowException(const QString& msg) override
    {
        QMessageBox::critical(Parent(), QApplication::applicationDisplayName(), msg);
    }

    bool InputQuery(const QString& caption, const QString& prompt, QString& value, bool password) override
    {
        bool ok = false;
        // The current value is offered as the starting text, and is overwritten only on OK. An
        // empty answer confirmed with OK is therefore stored.
        const QString answer = QInputDialog::getText(Parent(), caption, prompt,
                                                     password ? QLineEdit::Password : QLineEdit::Normal, value, &ok);
        if (ok)
            value = answer;
        return ok;
    }

    bool SelectDirectory(const QString& caption, QString& directory) override
    {
        // The incoming directory is where the dialog opens. An empty result means the user
        // cancelled.
        const QString chosen = QFileDialog::getExistingDirectory(Parent(), caption, directory);
        if (chosen.isEmpty())
            return false;
        directory = chosen;
        return true;
    }

    bool SelectDirectoryAccept(const QString& caption, const QString& acceptText, QString& directory) override
    {
        // A dialog object is built here because the static getExistingDirectory has no way to
        // change the accept button's label.
        QFileDialog dialog(Parent(), caption, directory);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, acceptText);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        directory = dialog.selectedFiles().first();
        return true;
    }

    bool OpenFile(const QString& caption, const QString& filter, QString& fileName) override
    {
        const QString chosen = QFileDialog::getOpenFileName(Parent(), caption, fileName, filter);
        if (chosen.isEmpty())
            return false;
        fileName = chosen;
        return true;
    }

    bool SaveFile(const QString& caption, const QString& filter, QString& fileName) override
    {
        const QString chosen = QFileDialog::getSaveFileName(Parent(), caption, fileName, filter);
        if (chosen.isEmpty())
            return false;
        fileName = chosen;
        return true;
    }

    void PreviewDocument(const QString& title, const std::function<void(QPagedPaintDevice&)>& render) override
    {
        PreviewDocumentWithExports(title, render, {});
    }

    void PreviewDocumentWithExports(const QString& title, const std::function<void(QPagedPaintDevice&)>& render,
                                    const QList<TPreviewExport>& exports) override
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setDocName(title);
        QPrintPreviewDialog dialog(&printer, Parent());
        dialog.setWindowTitle(title);
        // Qt emits paintRequested whenever the preview has to be generated again, for instance
        // after a change of page setup, so render must be able to run more than once. Capturing it
        // by reference works because exec blocks until the dialog closes.
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested,
                         [&render](QPrinter* p) { render(*p); });
        // Reports open at their real size, not fitted to the window.
        if (auto* preview = dialog.findChild<QPrintPreviewWidget*>()) {
            preview->setZoomMode(QPrintPreviewWidget::CustomZoom);
            preview->setZoomFactor(1.0);
        }
        // The export actions go at the end of the first toolbar found inside Qt's own dialog. If
        // none is found, the preview opens without them.
        if (auto* barra = dialog.findChild<QToolBar*>(); barra && !exports.isEmpty()) {
            barra->addSeparator();
            // Each action keeps its own copy of the export. Using the dialog as context ties the
            // connection to its lifetime.
            for (const TPreviewExport& e : exports)
                QObject::connect(barra->addAction(e.Caption), &QAction::triggered, &dialog, [this, e, &dialog] {
                    QString archivo;
                    if (!SaveFile(e.Caption, e.Filter, archivo))
                        return;
                    // Exceptions must not travel through Qt's signal delivery, so a failed export
                    // is reported here and the preview stays open.
                    try {
                        e.Write(archivo);
                    } catch (const Exception& ex) {
                        QMessageBox::critical(&dialog, QApplication::applicationDisplayName(), ex.Message());
                    }
                });
        }
        dialog.exec();
    }

private:
    // QPointer turns null if the parent widget is destroyed; dialogs then attach to whichever
    // window is active.
    QWidget* Parent() const { return FParent ? FParent.data() : QApplication::activeWindow(); }
    QPointer<QWidget> FParent;
};

// Guards the shared pointer returned by Current, so both callers take it before calling. It does
// not cover the dialogs themselves, which run after it is released.
QMutex gDialogsLock;
std::shared_ptr<IDialogService>& Current()
{
    // Created on first use, not at program start, when no QApplication exists yet.
    static std::shared_ptr<IDialogService> service = CreateQtDialogs();
    return service;
}

// Leaves out untouched when the queue is empty.
template <typename T>
bool Take(std::deque<T>& queue, T& out)
{
    if (queue.empty())
        return false;
    out = queue.front();
    queue.pop_front();
    return true;
}

} // namespace

std::shared_ptr<IDialogService> CreateQtDialogs(QWidget* parent) { return std::make_shared<TQtDialogs>(parent); }

// The reference carries no ownership: use it at once and do not keep it, since SetDialogs gives up
// the pointer held here.
IDialogService& Dialogs()
{
    QMutexLocker lock(&gDialogsLock);
    return *Current();
}

void SetDialogs(std::shared_ptr<IDialogService> service)
{
    QMutexLocker lock(&gDialogsLock);
    // A null service restores the Qt dialogs, so Current is not left empty.
    Current() = service ? std::move(service) : CreateQtDialogs();
}

// The call is recorded before the answer is looked up. With no scripted answer it returns mrYes if
// Yes was offered and mrOk otherwise, even when the buttons do not include OK.
int TScriptedDialogs::MessageDlg(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons)
{
    History.append(Shown{QStringLiteral("MessageDlg"), msg, static_cast<int>(type), buttons});
    int answer = 0;
    if (Take(MessageAnswers, answer))
        return answer;
    return (buttons & mbYes) ? mrYes : mrOk;
}

void TScriptedDialogs::ShowMessage(const QString& msg)
{
    History.append(Shown{QStringLiteral("ShowMessage"), msg, 0, 0});
}

void TScriptedDialogs::ShowException(const QString& msg)
{
    History.append(Shown{QStringLiteral("ShowException"), msg, 0, 0});
}

namespace {

// Records the question and takes the next scripted answer; an empty queue or
// a null answer cancels.
bool Answer(QList<TScriptedDialogs::Shown>& history, const QString& kind, const QString& text,
            std::deque<QString>& answers, QString& out)
{
    history.append(TScriptedDialogs::Shown{kind, text, 0, 0});
    QString answer;
    // A null string in the queue is used up and means cancel, which lets a script cancel one
    // question and answer the next. An empty but non-null string counts as a real answer.
    if (!Take(answers, answer) || answer.isNull())
        return false;
    out = answer;
    return true;
}

} // namespace

bool TScriptedDialogs::InputQuery(const QString& caption, const QString& prompt, QString& value, bool password)
{
    const bool ok = Answer(History, QStringLiteral("InputQuery"), caption + QLatin1Char('|') + prompt, InputAnswers, value);
    // Has to follow Answer, which appends the entry changed here. For input queries Type tells
    // whether the text was to be hidden: 1 for a password, 0 otherwise.
    History.last().Type = password ? 1 : 0;
    return ok;
}

bool TScriptedDialogs::SelectDirectory(const QString& caption, QString& directory)
{
    return Answer(History, QStringLiteral("SelectDirectory"), caption, DirectoryAnswers, directory);
}

bool TScriptedDialogs::OpenFile(const QString& caption, const QString& filter, QString& fileName)
{
    // The filter is kept even when the question is cancelled. OpenFile and SaveFile draw on the
    // same FileAnswers queue, so a script must queue names in the order of the calls.
    FileFilters << filter;
    return Answer(History, QStringLiteral("OpenFile"), caption, FileAnswers, fileName);
}

bool TScriptedDialogs::SaveFile(const QString& caption, const QString& filter, QString& fileName)
{
    FileFilters << filter;
    return Answer(History, QStringLiteral("SaveFile"), caption, FileAnswers, fileName);
}

// Only the title is recorded; the render function is not run, so errors in drawing do not show up
// here.
void TScriptedDialogs::PreviewDocument(const QString& title, const std::function<void(QPagedPaintDevice&)>&)
{
    PreviewTitles << title;
}
