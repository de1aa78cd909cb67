#include "alarms/ui/alarm_dialog.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "alarms/alarm_texts.h"
#include "alarms/ui/qt_text.h"

namespace quorel::alarms {

namespace {

// Where each group sits: two columns.
struct Place {
    int group;  // kind index, -1 for the settings of all alarms
    int row, column;
};
constexpr Place PLACES[] = {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {3, 1, 1}, {4, 2, 0}, {-1, 2, 1}};

int GroupOf(const std::optional<AlarmKind>& kind)
{
    return kind ? KindIndex(*kind) : -1;
}

}  // namespace

AlarmSettingsDialog::AlarmSettingsDialog(const AlarmConfig& config, int lang, QWidget* parent)
    : QDialog(parent), config_(config), language_(lang)
{
    auto* grid = new QGridLayout;
    std::map<int, QGridLayout*> inner;
    for (const Place& place : PLACES) {
        auto* box = new QGroupBox(this);
        auto* layout = new QGridLayout(box);
        layout->setColumnStretch(1, 1);
        groups_[place.group] = box;
        inner[place.group] = layout;
        grid->addWidget(box, place.row, place.column);
    }
    // Creation order is the tab order: switch first, then the values, group by group.
    for (const Place& place : PLACES) {
        QGridLayout* layout = inner[place.group];
        for (const SwitchParam& param : SwitchParams()) {
            if (GroupOf(param.kind) != place.group) continue;
            auto* box = new QCheckBox(groups_[place.group]);
            box->setChecked(*param.ref(config_));
            layout->addWidget(box, layout->rowCount(), 0, 1, 4);
            switches_.push_back({&param, box});
        }
        for (const NumberParam& param : NumberParams()) {
            if (GroupOf(param.kind) != place.group) continue;
            const int row = layout->rowCount();
            auto* label = new QLabel(groups_[place.group]);
            auto* edit = new QLineEdit(groups_[place.group]);
            auto* unit = new QLabel(Q(UnitText(param.unit)), groups_[place.group]);
            auto* marker = new QLabel(groups_[place.group]);
            edit->setMaxLength(static_cast<int>(MAX_VALUE_TEXT));
            edit->setMinimumWidth(80);
            edit->setAlignment(Qt::AlignRight);
            label->setBuddy(edit);
            QFont bold = marker->font();
            bold.setBold(true);
            marker->setFont(bold);
            layout->addWidget(label, row, 0);
            layout->addWidget(edit, row, 1);
            layout->addWidget(unit, row, 2);
            layout->addWidget(marker, row, 3);
            numbers_.push_back({&param, label, edit, unit, marker});
            connect(edit, &QLineEdit::textEdited, this, [this] { recheck(); });
        }
        layout->setRowStretch(layout->rowCount(), 1);
    }

    problems_ = new QLabel(this);
    problems_->setWordWrap(true);
    problems_->setTextFormat(Qt::PlainText);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QDialogButtonBox::Ok);
    cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
    ok_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &AlarmSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AlarmSettingsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(problems_);
    layout->addWidget(buttons);

    for (NumberRow& row : numbers_)
        row.edit->setText(Q(FormatNumber(*row.param->ref(config_), row.param->decimals, language_)));
    retranslate(lang);
}

QString AlarmSettingsDialog::rangeText(const NumberParam& param) const
{
    return Q(Fill(texts::Range.Or(language_), {FormatNumber(param.min, param.decimals, language_),
                                               FormatNumber(param.max, param.decimals, language_)}));
}

void AlarmSettingsDialog::retranslate(int lang)
{
    const int before = language_;
    language_ = lang;
    setWindowTitle(QStringLiteral("Quorel — ") + Q(texts::DialogTitle, lang));
    for (auto& [group, box] : groups_)
        box->setTitle(group < 0 ? Q(texts::GeneralGroup, lang) : Q(KindName(ALL_KINDS[group], lang)));
    for (SwitchRow& row : switches_) {
        row.box->setText(Q(LabelText(row.param->label, lang)));
        row.box->setAccessibleName(Q(FieldName(row.param->key, lang)));
    }
    for (NumberRow& row : numbers_) {
        row.label->setText(Q(LabelText(row.param->label, lang)));
        const std::string unit = UnitText(row.param->unit);
        row.edit->setAccessibleName(Q(FieldName(row.param->key, lang) + (unit.empty() ? "" : " (" + unit + ")")));
        // A valid value is shown again in the new lang's way of writing it.
        const NumberCheck check = CheckNumber(*row.param, row.edit->text().toStdString());
        if (check.value && before != lang)
            row.edit->setText(Q(FormatNumber(*check.value, row.param->decimals, lang)));
    }
    ok_->setText(Q(texts::Ok, lang));
    cancel_->setText(Q(texts::Cancel, lang));
    problems_->setAccessibleName(Q(texts::Problems, lang));
    recheck();
}

std::vector<Issue> AlarmSettingsDialog::issues() const
{
    std::vector<Issue> found;
    AlarmConfig typed = config_;
    for (const NumberRow& row : numbers_) {
        const NumberCheck check = CheckNumber(*row.param, row.edit->text().toStdString());
        if (check.issue) found.push_back(*check.issue);
        else *row.param->ref(typed) = *check.value;
    }
    if (found.empty()) found = CheckConsistency(typed);
    return found;
}

AlarmConfig AlarmSettingsDialog::config() const
{
    AlarmConfig typed = config_;
    for (const SwitchRow& row : switches_) *row.param->ref(typed) = row.box->isChecked();
    for (const NumberRow& row : numbers_) {
        const NumberCheck check = CheckNumber(*row.param, row.edit->text().toStdString());
        if (check.value) *row.param->ref(typed) = *check.value;
    }
    return typed;
}

void AlarmSettingsDialog::recheck()
{
    const std::vector<Issue> found = issues();
    QStringList lines;
    for (NumberRow& row : numbers_) {
        const auto issue = std::find_if(found.begin(), found.end(),
                                        [&](const Issue& i) { return i.key == row.param->key; });
        if (issue == found.end()) {
            row.marker->clear();
            row.edit->setAccessibleDescription(rangeText(*row.param));
        } else {
            const QString text = Q(IssueText(*issue, language_));
            row.marker->setText(QStringLiteral("⚠ ") + Q(texts::Invalid, language_));
            row.edit->setAccessibleDescription(text);
            lines << text;
        }
    }
    const QString shown = lines.isEmpty() ? QString() : Q(texts::Problems, language_) + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
    problems_->setText(shown);
    problems_->setVisible(!shown.isEmpty());
    if (shown != problemsShown_) {
        problemsShown_ = shown;
        problems_->setAccessibleDescription(shown);
        QAccessibleEvent event(problems_, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void AlarmSettingsDialog::accept()
{
    recheck();
    const std::vector<Issue> found = issues();
    if (!found.empty()) {
        for (NumberRow& row : numbers_) {
            if (row.param->key == found.front().key) {
                row.edit->setFocus(Qt::OtherFocusReason);
                row.edit->selectAll();
                break;
            }
        }
        return;
    }
    config_ = config();
    QDialog::accept();
}

QLineEdit* AlarmSettingsDialog::editFor(const std::string& key) const
{
    for (const NumberRow& row : numbers_) {
        if (key == row.param->key) return row.edit;
    }
    return nullptr;
}

QCheckBox* AlarmSettingsDialog::switchFor(const std::string& key) const
{
    for (const SwitchRow& row : switches_) {
        if (key == row.param->key) return row.box;
    }
    return nullptr;
}

}  // namespace quorel::alarms
