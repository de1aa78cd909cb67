#include "ui/list_box.h"

#include <QKeyEvent>

QuorelListBox::QuorelListBox(QWidget* parent) : QListWidget(parent)
{
    // Not itemActivated: that one also follows a single click in some styles.
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit chosen();
    });
}

void QuorelListBox::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QListWidget::keyPressEvent(event);
    if (enter && currentItem() != nullptr)
        emit chosen();
}
