// Message boxes, input boxes and pickers through one injectable service: Qt
// dialogs in the GUI, scripted answers in tests, the terminal in headless mode.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

class QWidget;
class QPagedPaintDevice;

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
// Buttons and results, as the platform numbers the results.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4,
                          mrIgnore = 5, mrYes = 6, mrNo = 7 };
enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16,
                             mbRetry = 32, mbIgnore = 64 };
using TMsgDlgButtons = unsigned;

// A file format a report preview offers beside printing: the caption of its
// tool-bar button, the file filter of the save dialog, and the writer of the
// chosen file (its Exception reaches the user).
struct TPreviewExport {
    QString Caption;
    QString Filter;
    std::function<void(const QString& fileName)> Write;
};

class IDialogService {
public:
    virtual ~IDialogService() = default;
    virtual int MessageDlg(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons) = 0;
    // The application's message box with a caption of its own; services
    // without captions ask MessageDlg.
    virtual int MessageBox(const QString& msg, const QString& caption, TMsgDlgType type, TMsgDlgButtons buttons)
    {
        (void)caption;
        return MessageDlg(msg, type, buttons);
    }
    virtual void ShowMessage(const QString& msg) = 0;
    // The platform's error box for an exception that ended an event handler.
    virtual void ShowException(const QString& msg) = 0;
    // False when the user cancels.
    virtual bool InputQuery(const QString& caption, const QString& prompt, QString& value, bool password) = 0;
    virtual bool SelectDirectory(const QString& caption, QString& directory) = 0;
    // The same with the text of the accept button; services without one ignore it.
    virtual bool SelectDirectoryAccept(const QString& caption, const QString& acceptText, QString& directory)
    {
        return SelectDirectory(caption, directory);
    }
    virtual bool OpenFile(const QString& caption, const QString& filter, QString& fileName) = 0;
    virtual bool SaveFile(const QString& caption, const QString& filter, QString& fileName) = 0;
    // Shows a rendered document (report preview); the GUI offers print and export.
    virtual void PreviewDocument(const QString& title, const std::function<void(QPagedPaintDevice&)>& render) = 0;
    // The same with exports; services without a tool bar just preview.
    virtual void PreviewDocumentWithExports(const QString& title, const std::function<void(QPagedPaintDevice&)>& render,
                                            const QList<TPreviewExport>& exports)
    {
        PreviewDocument(title, render);
    }
};

IDialogService& Dialogs();
void SetDialogs(std::shared_ptr<IDialogService> service);
std::shared_ptr<IDialogService> CreateQtDialogs(QWidget* parent = nullptr);

// Answers from a script and records every question; for tests.
class TScriptedDialogs : public IDialogService {
public:
    // Type: the message type, or 1 for an input box that hides what is typed.
    struct Shown { QString Kind; QString Text; int Type = 0; unsigned Buttons = 0; };

    int MessageDlg(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons) override;
    void ShowMessage(const QString& msg) override;
    void ShowException(const QString& msg) override;
    bool InputQuery(const QString& caption, const QString& prompt, QString& value, bool password) override;
    bool SelectDirectory(const QString& caption, QString& directory) override;
    bool OpenFile(const QString& caption, const QString& filter, QString& fileName) override;
    bool SaveFile(const QString& caption, const QString& filter, QString& fileName) override;
    void PreviewDocument(const QString& title, const std::function<void(QPagedPaintDevice&)>& render) override;

    // Queued answers, consumed in order; when a queue is empty MessageDlg
    // answers mrOk/mrYes and the pickers cancel.
    std::deque<int> MessageAnswers;
    std::deque<QString> InputAnswers;     // a null QString means "cancel"
    std::deque<QString> DirectoryAnswers;
    std::deque<QString> FileAnswers;
    QList<Shown> History;
    QStringList FileFilters; // the filter of each file picker, in order
    QStringList PreviewTitles;
};
