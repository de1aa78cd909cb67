// A file chooser that leaves the program's loop running: window-modal on
// `parent`, without a loop of its own, so the poll step, the history and the
// alarms go on while the operator picks a file. `chosen` runs with the path
// once one is accepted; nothing runs on Cancel.
#pragma once

#include <QFileDialog>
#include <QString>

#include <utility>

namespace quorel::history {

template <typename Chosen>
void ChooseFileToSave(QWidget* parent, const QString& title, const QString& suggested, const QString& filter,
                      Chosen chosen)
{
    auto* dialog = new QFileDialog(parent, title, suggested, filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, parent,
                     [chosen = std::move(chosen)](const QString& path) mutable {
                         if (!path.isEmpty()) chosen(path);
                     });
    dialog->open();
}

}  // namespace quorel::history
