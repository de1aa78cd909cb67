#include "history/ui/retention_dialog.h"

#include "history/retention_settings.h"
#include "history/ui/ui_texts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace quorel::history {

namespace {

const LocalText kTitle{"Quorel — Aufzeichnung", "Quorel — History", "Quorel — Historique"};
const LocalText kKeep{"Zusammenfassungen aufbewahren:", "Keep the summaries for:", "Conserver les résumés :"};
const LocalText kFull{"Jeden Messwert aufbewahren:", "Keep every reading for:", "Conserver chaque mesure :"};
const LocalText kKeepName{"Zusammenfassungen aufbewahren (Tage)", "Keep the summaries for (days)",
                      "Conserver les résumés (jours)"};
const LocalText kFullName{"Jeden Messwert aufbewahren (Tage)", "Keep every reading for (days)",
                      "Conserver chaque mesure (jours)"};
const LocalText kDays{" Tage", " days", " jours"};
const LocalText kNote{"Ältere Daten werden gelöscht. Jeder Messwert braucht etwa 73 MB pro Tag, die Zusammenfassungen "
                  "pro Minute weniger als 1 MB.",
                  "Older data is deleted. Every reading takes about 73 MB a day, the summaries per minute less than "
                  "1 MB.",
                  "Les données plus anciennes sont supprimées. Chaque mesure occupe environ 73 Mo par jour, les "
                  "résumés par minute moins de 1 Mo."};
const LocalText kOk{"OK", "OK", "OK"};
const LocalText kCancel{"Abbrechen", "Cancel", "Annuler"};


}  // namespace

RetentionDialog::RetentionDialog(int keepDays, int fullRateDays, int lang, QWidget* parent) : QDialog(parent)
{
    keep_ = new QSpinBox(this);
    keep_->setObjectName(QStringLiteral("HISTORY_KEEP_DAYS"));
    keep_->setRange(1, kMaxKeepDays);
    keep_->setValue(std::clamp(keepDays, 1, kMaxKeepDays));
    full_ = new QSpinBox(this);
    full_->setObjectName(QStringLiteral("HISTORY_FULL_RATE_DAYS"));
    full_->setRange(1, keep_->value());
    full_->setValue(std::clamp(fullRateDays, 1, keep_->value()));
    // Every reading is never kept longer than the summaries. Not while the
    // operator types: on the way to "30" the field holds 3.
    keep_->setKeyboardTracking(false);
    connect(keep_, qOverload<int>(&QSpinBox::valueChanged), this, [this](int days) { full_->setMaximum(days); });

    keepLabel_ = new QLabel(this);
    keepLabel_->setBuddy(keep_);
    fullLabel_ = new QLabel(this);
    fullLabel_->setBuddy(full_);
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::PlainText);

    auto* form = new QFormLayout;
    form->addRow(keepLabel_, keep_);
    form->addRow(fullLabel_, full_);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QDialogButtonBox::Ok);
    cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note_);
    layout->addWidget(buttons);
    retranslate(lang);
}

int RetentionDialog::keepDays() const { return keep_->value(); }

int RetentionDialog::fullRateDays() const { return std::min(full_->value(), keep_->value()); }

void RetentionDialog::retranslate(int lang)
{
    setWindowTitle(Tr(kTitle, lang));
    keepLabel_->setText(Tr(kKeep, lang));
    fullLabel_->setText(Tr(kFull, lang));
    keep_->setAccessibleName(Tr(kKeepName, lang));
    full_->setAccessibleName(Tr(kFullName, lang));
    keep_->setSuffix(Tr(kDays, lang));
    full_->setSuffix(Tr(kDays, lang));
    note_->setText(Tr(kNote, lang));
    ok_->setText(Tr(kOk, lang));
    cancel_->setText(Tr(kCancel, lang));
}

void SaveRetentionSettings(QSettings& settings, int keepDays, int fullRateDays)
{
    settings.beginGroup(QStringLiteral("History"));
    settings.setValue(QStringLiteral("keepDays"), keepDays);
    settings.setValue(QStringLiteral("fullRateDays"), fullRateDays);
    settings.endGroup();
    settings.sync();
}

}  // namespace quorel::history
