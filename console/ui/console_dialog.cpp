#include "console/ui/console_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "console/texts.h"

namespace quorel::console {

namespace {

QString Q(const char* s) { return QString::fromUtf8(s); }

}  // namespace

ConsoleDialog::ConsoleDialog(const ConsoleSettings& current, int lang, QWidget* parent)
    : QDialog(parent), language_(lang)
{
    setObjectName(QStringLiteral("CONSOLE_DIALOG"));
    setWindowTitle(Q(text::dialogTitle.Or(lang)));
    auto* form = new QFormLayout(this);
    auto label = [&](const LocalText& t, QWidget* w) {
        w->setAccessibleName(Q(t.Or(lang)));
        auto* l = new QLabel(Q(t.Or(lang)), this);
        l->setBuddy(w);
        form->addRow(l, w);
    };
    enabled_ = new QCheckBox(Q(text::enabledLabel.Or(lang)), this);
    enabled_->setObjectName(QStringLiteral("CONSOLE_ENABLED"));
    enabled_->setChecked(current.enabled);
    form->addRow(enabled_);
    prefix_ = new QLineEdit(QString::fromStdString(current.prefix), this);
    prefix_->setObjectName(QStringLiteral("CONSOLE_PREFIX"));
    prefix_->setMaxLength(static_cast<int>(kMaxPrefix));
    label(text::prefixLabel, prefix_);
    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    form->addRow(problem_);
    siteWarning_ = new QCheckBox(Q(text::siteWarningLabel.Or(lang)), this);
    siteWarning_->setObjectName(QStringLiteral("CONSOLE_SITE_WARNING"));
    siteWarning_->setChecked(current.siteWarning);
    form->addRow(siteWarning_);
    stations_ = new QSpinBox(this);
    stations_->setObjectName(QStringLiteral("CONSOLE_SITE_STATIONS"));
    stations_->setRange(kMinSiteWarningStations, kMaxSiteWarningStations);
    stations_->setValue(current.siteWarningStations);
    label(text::stationsLabel, stations_);
    stale_ = new QSpinBox(this);
    stale_->setObjectName(QStringLiteral("CONSOLE_STALE"));
    stale_->setRange(kMinStaleIntervals, kMaxStaleIntervals);
    stale_->setValue(current.staleIntervals);
    label(text::staleLabel, stale_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(prefix_, &QLineEdit::textChanged, this, [this] { check(); });
    check();
}

void ConsoleDialog::check()
{
    const bool ok = PrefixUsable(prefix_->text().trimmed().toStdString());
    problem_->setText(ok ? QString() : Q(text::badPrefix.Or(language_)));
    problem_->setAccessibleName(problem_->text());
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(ok);
}

ConsoleSettings ConsoleDialog::values() const
{
    ConsoleSettings v;
    v.enabled = enabled_->isChecked();
    v.prefix = prefix_->text().trimmed().toStdString();
    v.siteWarning = siteWarning_->isChecked();
    v.siteWarningStations = stations_->value();
    v.staleIntervals = stale_->value();
    return v;
}

}  // namespace quorel::console
