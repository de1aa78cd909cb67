// The list box. The loader creates it for the widget class QListWidget in
// the forms.
//
// The operator chooses an item with a double click or with Enter; a single
// click only makes an item the current one, also where the desktop style
// activates items on a single click.
#pragma once

#include <QListWidget>

class QuorelListBox : public QListWidget {
    Q_OBJECT

public:
    explicit QuorelListBox(QWidget* parent = nullptr);

signals:
    // The operator chose the current item.
    void chosen();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
