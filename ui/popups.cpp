// Modal message and prompt boxes, and the responder that tests put in their place.
#include "ui/toolkit.h"
#include "ui/toolkit_internal.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Caps what a caller of PromptPopup may ask for; with the terminator, an answer takes at most 33
// bytes.
constexpr int MAX_PROMPT_LENGTH = 32;

std::function<PopupAnswer(const PopupRequest&)>& Responder()
{
    // Created on first use and never deleted, so neither the order of static initialisation nor
    // that of destruction at exit can leave a popup with a dead function object.
    static auto* responder = new std::function<PopupAnswer(const PopupRequest&)>;
    return *responder;
}

// The entered text, at most maxLength characters, into maxLength + 1 bytes.
void StoreAnswer(const QString& text, char* buffer, int maxLength)
{
    // Without a buffer the answer is dropped, yet PromptPopup still reports VAL_PROMPT_OK.
    if (!buffer)
        return;
    toolkit::CopyText(text.left(maxLength), buffer, static_cast<std::size_t>(maxLength) + 1);
}

// A popup waits for the operator, so it shows the normal arrow even while
// long work has put up the wait cursor; the wait cursor returns afterwards.
class ArrowCursor {
public:
    ArrowCursor()
    {
        // Qt stacks override cursors: the arrow covers the current one, and popping it uncovers
        // that again. With no override set, nothing is pushed and widgets keep their own cursors.
        if (toolkit::Ready() && QApplication::overrideCursor() != nullptr) {
            QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
            pushed_ = true;
        }
    }
    ~ArrowCursor()
    {
        if (pushed_)
            QApplication::restoreOverrideCursor();
    }
    ArrowCursor(const ArrowCursor&) = delete;
    ArrowCursor& operator=(const ArrowCursor&) = delete;

private:
    // Keeps pushes and pops paired; a pop without a push could remove a cursor that other code had
    // set.
    bool pushed_ = false;
};

}  // namespace

// An empty function brings the real boxes back, since both popups test the responder before
// calling it.
void SetPopupResponder(std::function<PopupAnswer(const PopupRequest&)> responder)
{
    Responder() = std::move(responder);
}

int MessagePopup(const char* title, const char* message)
{
    // Comes before the responder check, so a test takes this step just as a real box does before
    // exec() starts its nested event loop.
    toolkit::NestedLoopRuns();
    const ArrowCursor arrow;
    // Asked before Ready(), so a responder also works where no real box could be shown. Its answer
    // is ignored, as a message has only one outcome.
    if (Responder()) {
        PopupRequest request;
        request.title = title ? title : "";
        request.message = message ? message : "";
        Responder()(request);
        return UIE_NO_ERROR;
    }
    if (!toolkit::Ready())
        return UIE_NOT_INITIALIZED;
    QMessageBox box(QMessageBox::NoIcon, toolkit::FromProgram(title), toolkit::FromProgram(message),
                    QMessageBox::Ok);
    // By default Qt would guess the format and render a message that looks like HTML as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return UIE_NO_ERROR;
}

int PromptPopup(const char* title, const char* message, char* buffer, int maxLength)
{
    // A request for 64 becomes 32 and one for -5 becomes 0, which keeps the size computed in
    // StoreAnswer at 1 or more.
    maxLength = std::clamp(maxLength, 0, MAX_PROMPT_LENGTH);
    // Emptied before any exit, so a cancelled prompt leaves an empty string. The buffer needs this
    // one byte even when maxLength is 0.
    if (buffer)
        buffer[0] = '\0';
    toolkit::NestedLoopRuns();
    const ArrowCursor arrow;
    if (Responder()) {
        PopupRequest request;
        request.isPrompt = true;
        request.title = title ? title : "";
        request.message = message ? message : "";
        request.maxLength = maxLength;
        const PopupAnswer answer = Responder()(request);
        if (!answer.accepted)
            return VAL_PROMPT_CANCELLED;
        // No entry field has limited this text, so the cut in StoreAnswer is what holds it to
        // maxLength.
        StoreAnswer(QString::fromStdString(answer.text), buffer, maxLength);
        return VAL_PROMPT_OK;
    }
    // Callers cannot tell this from the operator pressing Cancel.
    if (!toolkit::Ready())
        return VAL_PROMPT_CANCELLED;

    // Lives on the stack and owns the widgets below, so the entry must be read before returning.
    QDialog dialog;
    dialog.setWindowTitle(toolkit::FromProgram(title));
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(toolkit::FromProgram(message), &dialog);
    label->setTextFormat(Qt::PlainText);
    auto* entry = new QLineEdit(&dialog);
    entry->setEchoMode(QLineEdit::Password);
    entry->setMaxLength(maxLength);
    entry->setAccessibleName(label->text());
    label->setBuddy(entry);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(entry);
    layout->addWidget(buttons);
    entry->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return VAL_PROMPT_CANCELLED;
    StoreAnswer(entry->text(), buffer, maxLength);
    return VAL_PROMPT_OK;
}
