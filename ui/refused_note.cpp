/*
 * Joins a translated heading and the given lines into one label and puts it first in the dialog's
 * layout. That layout must be set before the call. The dialog owns the label, so the returned
 * pointer must not outlive it.
 */
#include "ui/refused_note.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QStringList>

#include "base/text.h"

namespace {

const LocalText heading{{"Abgelehnte Werte der Einstellungsdatei:", "Refused values of the settings file:",
                         "Valeurs refusées du fichier de réglages :"}};

}  // namespace

QLabel* ShowRefusedSettings(QDialog& dialog, const std::vector<std::string>& lines, int lang)
{
    auto* layout = qobject_cast<QBoxLayout*>(dialog.layout());
    // The cast also gives nullptr for a layout of another kind, such as a grid.
    if (lines.empty() || layout == nullptr) return nullptr;
    QStringList shown;
    for (const std::string& line : lines) shown << QString::fromStdString(line);
    const QString title = QString::fromUtf8(heading.Or(lang));
    auto* note = new QLabel(title + QLatin1Char('\n') + shown.join(QLatin1Char('\n')), &dialog);
    note->setObjectName(QStringLiteral("REFUSED_SETTINGS"));
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    // Reachable with Tab and read by a screen reader like any field.
    note->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    note->setFocusPolicy(Qt::StrongFocus);  // after the flags, which set their own
    // The name holds the heading alone and the description the lines, so a screen reader can tell
    // them apart.
    note->setAccessibleName(title);
    note->setAccessibleDescription(shown.join(QLatin1Char('\n')));
    layout->insertWidget(0, note);
    return note;
}
