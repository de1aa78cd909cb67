// Tables (text and picture cells) and the pictures they show.
#include "ui/system.h"
#include "ui/toolkit.h"
#include "ui/toolkit_internal.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <map>

namespace {

// Item data roles of our own.
constexpr int BITMAP_ROLE = Qt::UserRole + 1;         // bitmap handle of a picture cell
constexpr int WRITTEN_BYTES_ROLE = Qt::UserRole + 2;  // the bytes the program wrote into a text cell

struct Bitmap {
    QPixmap pixmap;
    QString name;  // the file's base name, read out by a screen reader
};

std::map<int, Bitmap>& Bitmaps()
{
    static auto* bitmaps = new std::map<int, Bitmap>;
    return *bitmaps;
}
int nextBitmap = 1;

// Draws a picture cell's bitmap centred in the cell at its own size, over the
// cell's background.
class PictureDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant decoration = index.data(Qt::DecorationRole);
        if (decoration.typeId() != QMetaType::QPixmap) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        cell.features &= ~QStyleOptionViewItem::HasDecoration;
        cell.icon = QIcon();
        cell.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        const QPixmap pixmap = decoration.value<QPixmap>();
        const QSize size = (QSizeF(pixmap.size()) / pixmap.devicePixelRatio()).toSize();
        painter->drawPixmap(QStyle::alignedRect(option.direction, Qt::AlignCenter, size, option.rect), pixmap);
    }
};

// Runs `body` on the table control, or returns why there is none.
template <typename Body>
int WithTable(int panel, int control, Body body)
{
    return toolkit::WithControl<QTableWidget>(panel, control, body);
}

// `pictureColumns` lists 1-based columns, e.g. "4,5,7".
bool IsPictureColumn(const QTableWidget* table, int column)
{
    const QStringList columns = table->property("pictureColumns").toString().split(QLatin1Char(','));
    for (const QString& entry : columns) {
        bool ok = false;
        if (entry.trimmed().toInt(&ok) == column && ok)
            return true;
    }
    return false;
}

QTableWidgetItem* NewCell(const QTableWidget* table, int column)
{
    auto* item = new QTableWidgetItem;
    if (IsPictureColumn(table, column))
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

bool ValidCell(const QTableWidget* table, Point cell)
{
    return cell.x >= 1 && cell.x <= table->columnCount() && cell.y >= 1 && cell.y <= table->rowCount();
}

// The item of a valid cell; created when the form left the cell empty.
QTableWidgetItem* Cell(QTableWidget* table, Point cell)
{
    QTableWidgetItem* item = table->item(cell.y - 1, cell.x - 1);
    if (!item) {
        const QSignalBlocker blocker(table);
        item = NewCell(table, cell.x);
        table->setItem(cell.y - 1, cell.x - 1, item);
    }
    return item;
}

}  // namespace

namespace toolkit {

void PrepareTable(QTableWidget* table)
{
    // Rows keep the height the program gives them instead of following
    // their contents.
    QHeaderView* rows = table->verticalHeader();
    rows->setMinimumSectionSize(1);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    table->setItemDelegate(new PictureDelegate(table));
}

const QPixmap* BitmapPixmap(int bitmap)
{
    auto it = Bitmaps().find(bitmap);
    return it == Bitmaps().end() ? nullptr : &it->second.pixmap;
}

QString BitmapName(int bitmap)
{
    auto it = Bitmaps().find(bitmap);
    return it == Bitmaps().end() ? QString() : it->second.name;
}

}  // namespace toolkit

// ---- rows -----------------------------------------------------------------------------

int InsertTableRows(int panel, int control, int index, int count, int cellType)
{
    return WithTable(panel, control, [&](QTableWidget* table) -> int {
        if (cellType != VAL_USE_MASTER_CELL_TYPE || count < 0)
            return UIE_BAD_ATTRIBUTE;
        const int rowCount = table->rowCount();
        if (index != VAL_APPEND && (index < 1 || index > rowCount + 1))
            return UIE_BAD_CELL;
        const int first = index == VAL_APPEND ? rowCount : index - 1;
        const QSignalBlocker blocker(table);
        for (int i = 0; i < count; ++i) {
            table->insertRow(first + i);
            for (int column = 1; column <= table->columnCount(); ++column)
                table->setItem(first + i, column - 1, NewCell(table, column));
        }
        return UIE_NO_ERROR;
    });
}

int DeleteTableRows(int panel, int control, int firstRow, int count)
{
    return WithTable(panel, control, [&](QTableWidget* table) -> int {
        const int rowCount = table->rowCount();
        if (count == VAL_TO_END) {
            if (rowCount == 0 && firstRow == 1)
                return UIE_NO_ERROR;  // emptying an empty table
            count = rowCount - firstRow + 1;
        }
        if (firstRow < 1 || count < 0 || firstRow - 1 + count > rowCount)
            return UIE_BAD_CELL;
        const QSignalBlocker blocker(table);
        table->model()->removeRows(firstRow - 1, count);
        return UIE_NO_ERROR;
    });
}

int GetNumTableRows(int panel, int control, int* count)
{
    return WithTable(panel, control, [&](QTableWidget* table) -> int {
        if (!count)
            return UIE_BAD_ATTRIBUTE;
        *count = table->rowCount();
        return UIE_NO_ERROR;
    });
}

int SetTableRowAttribute(int panel, int control, int row, UiAttribute attribute, int value)
{
    return WithTable(panel, control, [&](QTableWidget* table) -> int {
        if (row < 1 || row > table->rowCount())
            return UIE_BAD_CELL;
        if (attribute != ATTR_ROW_HEIGHT || value < 1)
            return UIE_BAD_ATTRIBUTE;
        table->verticalHeader()->resizeSection(row - 1, value);
        return UIE_NO_ERROR;
    });
}

int GetTableRowAttribute(int panel, int control, int row, UiAttribute attribute, int* value)
{
    return WithTable(panel, control, [&](QTableWidget* table) -> int {
        if (row < 1 || row > table->rowCount())
            return UIE_BAD_CELL;
        if (attribute != ATTR_ROW_HEIGHT || !value)
            return UIE_BAD_ATTRIBUTE;
        *value = table->verticalHeader()->sectionSize(row - 1);
        return UIE_NO_ERROR;
    });
}

// ---- cells ------------------------------------------------------------------------------

int SetTableCellAttribute(int panel, int control, Point cell, UiAttribute attribute, int value)
{
    return WithTable(panel, control, [&](QTableWidget* table) -> int {
        if (!ValidCell(table, cell))
            return UIE_BAD_CELL;
        const bool picture = IsPictureColumn(table, cell.x);
        switch (attribute) {
        case ATTR_CTRL_VAL: {
            if (!picture)
                return UIE_BAD_ATTRIBUTE;
            const QPixmap* pixmap = toolkit::BitmapPixmap(value);
            if (value != 0 && !pixmap)
                return UIE_BAD_BITMAP;
            QTableWidgetItem* item = Cell(table, cell);
            item->setData(Qt::DecorationRole, pixmap ? QVariant(*pixmap) : QVariant());
            item->setData(Qt::AccessibleTextRole, toolkit::BitmapName(value));
            item->setData(BITMAP_ROLE, value);
            return UIE_NO_ERROR;
        }
        case ATTR_TEXT_BGCOLOR:
            Cell(table, cell)->setBackground(toolkit::ColorOf(value));
            return UIE_NO_ERROR;
        case ATTR_CELL_MODE: {
            if (value != VAL_HOT && value != VAL_INDICATOR)
                return UIE_BAD_ATTRIBUTE;
            QTableWidgetItem* item = Cell(table, cell);
            Qt::ItemFlags flags = item->flags();
            flags.setFlag(Qt::ItemIsEditable, value == VAL_HOT && !picture);
            item->setFlags(flags);
            return UIE_NO_ERROR;
        }
        default:
            return UIE_BAD_ATTRIBUTE;
        }
    });
}

int SetTableCellAttribute(int panel, int control, Point cell, UiAttribute attribute, const char* text)
{
    if (attribute != ATTR_CTRL_VAL)
        return WithTable(panel, control, [](QTableWidget*) -> int { return UIE_BAD_ATTRIBUTE; });
    return SetTableCellVal(panel, control, cell, text);
}

int GetTableCellAttribute(int panel, int control, Point cell, UiAttribute attribute, int* value)
{
    return WithTable(panel, control, [&](QTableWidget* table) -> int {
        if (!ValidCell(table, cell))
            return UIE_BAD_CELL;
        if (!value)
            return UIE_BAD_ATTRIBUTE;
        const QTableWidgetItem* item = table->item(cell.y - 1, cell.x - 1);
        switch (attribute) {
        case ATTR_CTRL_VAL:
            if (!IsPictureColumn(table, cell.x))
                return UIE_BAD_ATTRIBUTE;
            *value = item ? item->data(BITMAP_ROLE).toInt() : 0;
            return UIE_NO_ERROR;
        case ATTR_TEXT_BGCOLOR: {
            const QBrush brush = item ? item->background() : QBrush();
            *value = toolkit::RgbOf(brush.style() == Qt::NoBrush ? table->palette().color(QPalette::Base) : brush.color());
            return UIE_NO_ERROR;
        }
        case ATTR_CELL_MODE:
            *value = item && !(item->flags() & Qt::ItemIsEditable) ? VAL_INDICATOR : VAL_HOT;
            if (!item && IsPictureColumn(table, cell.x))
                *value = VAL_INDICATOR;
            return UIE_NO_ERROR;
        default:
            return UIE_BAD_ATTRIBUTE;
        }
    });
}

int SetTableCellVal(int panel, int control, Point cell, const char* text)
{
    return WithTable(panel, control, [&](QTableWidget* table) -> int {
        if (!ValidCell(table, cell))
            return UIE_BAD_CELL;
        if (IsPictureColumn(table, cell.x))
            return UIE_BAD_ATTRIBUTE;
        const QSignalBlocker blocker(table);
        QTableWidgetItem* item = Cell(table, cell);
        item->setText(toolkit::FromProgram(text));
        item->setData(WRITTEN_BYTES_ROLE, QByteArray(text ? text : ""));
        return UIE_NO_ERROR;
    });
}

int GetTableCellVal(int panel, int control, Point cell, char* buffer, std::size_t size)
{
    return WithTable(panel, control, [&](QTableWidget* table) -> int {
        if (!ValidCell(table, cell))
            return UIE_BAD_CELL;
        if (!buffer || IsPictureColumn(table, cell.x))
            return UIE_BAD_ATTRIBUTE;
        const QTableWidgetItem* item = table->item(cell.y - 1, cell.x - 1);
        if (item)
            toolkit::CopyText(toolkit::WrittenOrShown(item->data(WRITTEN_BYTES_ROLE).toByteArray(), item->text()),
                              buffer, size);
        else
            toolkit::CopyText(QByteArray(), buffer, size);
        return UIE_NO_ERROR;
    });
}

// ---- columns ------------------------------------------------------------------------------

int SetTableColumnAttribute(int panel, int control, int column, UiAttribute attribute, const char* text)
{
    return WithTable(panel, control, [&](QTableWidget* table) -> int {
        if (column < 1 || column > table->columnCount())
            return UIE_BAD_CELL;
        if (attribute != ATTR_LABEL_TEXT)
            return UIE_BAD_ATTRIBUTE;
        QTableWidgetItem* header = table->horizontalHeaderItem(column - 1);
        if (!header) {
            header = new QTableWidgetItem;
            table->setHorizontalHeaderItem(column - 1, header);
        }
        header->setText(toolkit::FromProgram(text));
        return UIE_NO_ERROR;
    });
}

int GetTableColumnAttribute(int panel, int control, int column, UiAttribute attribute, char* buffer,
                            std::size_t size)
{
    return WithTable(panel, control, [&](QTableWidget* table) -> int {
        if (column < 1 || column > table->columnCount())
            return UIE_BAD_CELL;
        if (attribute != ATTR_LABEL_TEXT || !buffer)
            return UIE_BAD_ATTRIBUTE;
        const QTableWidgetItem* header = table->horizontalHeaderItem(column - 1);
        toolkit::CopyText(header ? header->text() : QString(), buffer, size);
        return UIE_NO_ERROR;
    });
}

// ---- active cell ----------------------------------------------------------------------------

int GetActiveTableCell(int panel, int control, Point* cell)
{
    return WithTable(panel, control, [&](QTableWidget* table) -> int {
        if (!cell)
            return UIE_BAD_ATTRIBUTE;
        const QModelIndex current = table->currentIndex();
        *cell = current.isValid() ? MakePoint(current.column() + 1, current.row() + 1) : MakePoint(0, 0);
        return UIE_NO_ERROR;
    });
}

int SetActiveTableCell(int panel, int control, Point cell)
{
    return WithTable(panel, control, [&](QTableWidget* table) -> int {
        if (!ValidCell(table, cell))
            return UIE_BAD_CELL;
        const QSignalBlocker blocker(table);
        table->setCurrentCell(cell.y - 1, cell.x - 1);
        return UIE_NO_ERROR;
    });
}

// ---- pictures ----------------------------------------------------------------------------------

int GetBitmapFromFile(const char* path, int* bitmap)
{
    if (!bitmap || !path)
        return UIE_BAD_ATTRIBUTE;
    if (!toolkit::Ready())
        return UIE_NOT_INITIALIZED;
    char resolved[4096];
    if (!ResolveDataPath(path, resolved, sizeof resolved))
        return UIE_FILE_NOT_FOUND;
    const QString file = QString::fromUtf8(resolved);
    if (!QFileInfo(file).isFile())
        return UIE_FILE_NOT_FOUND;
    QPixmap pixmap;
    if (!pixmap.load(file))
        return UIE_BAD_BITMAP;
    const int handle = nextBitmap++;
    Bitmaps().emplace(handle, Bitmap{pixmap, QFileInfo(file).completeBaseName()});
    *bitmap = handle;
    return UIE_NO_ERROR;
}
