#include "alarms/ui/warning_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <string_view>

#include "alarms/ui/qt_text.h"

namespace quorel::alarms {

namespace {

const LocalText titleText{{"Gewitterwarnung", "Lightning warning", "Alerte orage"}};
const LocalText enabledText{{"Gewitterwarnung &ein", "Lightning warning &on", "Alerte orage &active"}};

struct Label {
    std::string_view key;
    LocalText text;
};
const Label labels[] = {
    {"radiusKm", {{"Zielgebiet, Radius (km)", "Target area, radius (km)", "Zone cible, rayon (km)"}}},
    {"dwellMinutes", {{"Wartezeit bis zur Entwarnung (min)", "Dwell before the all-clear (min)",
                       "Attente avant la fin d'alerte (min)"}}},
    {"watchFieldKvPerM", {{"Vorwarnung ab Feld (kV/m)", "Watch from a field of (kV/m)",
                           "Vigilance dès un champ de (kV/m)"}}},
    {"warningFieldKvPerM", {{"Warnung ab Feld (kV/m)", "Warning from a field of (kV/m)",
                             "Alerte dès un champ de (kV/m)"}}},
    {"holdSeconds", {{"Feld gehalten (s)", "Field held for (s)", "Champ maintenu (s)"}}},
    {"trendKvPerM", {{"Trend: Änderung (kV/m)", "Trend: change (kV/m)", "Tendance : variation (kV/m)"}}},
    {"trendMinutes", {{"Trend: innerhalb (min)", "Trend: within (min)", "Tendance : en (min)"}}},
    {"reversalKvPerM", {{"Polaritätsumkehr ab (kV/m)", "Polarity reversal from (kV/m)",
                         "Inversion de polarité dès (kV/m)"}}},
    {"watchFlashes", {{"Vorwarnung ab Blitzen in 10 min", "Watch from flashes in 10 min",
                       "Vigilance dès éclairs en 10 min"}}},
    {"warningFlashes", {{"Warnung ab nahen/mittleren Blitzen in 10 min", "Warning from near/medium flashes in 10 min",
                         "Alerte dès éclairs proches/moyens en 10 min"}}},
    {"dischargeSetpoint", {{"Warnung ab Entladung", "Warning from a discharge of", "Alerte dès une décharge de"}}},
    {"minStepKvPerM", {{"Kleinster Blitzsprung (kV/m)", "Smallest flash step (kV/m)",
                        "Plus petit saut d'éclair (kV/m)"}}},
    {"stepNoiseFactor", {{"Abstand zum Rauschen (Faktor)", "Margin over the noise (factor)",
                          "Marge sur le bruit (facteur)"}}},
};

QString LabelOf(std::string_view key, int lang)
{
    for (const Label& label : labels)
        if (label.key == key) return Q(label.text, lang);
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

WarningSettingsDialog::WarningSettingsDialog(const WarningConfig& config, int lang, QWidget* parent)
    : QDialog(parent), base_(config)
{
    setObjectName(QStringLiteral("warningSettings"));
    setWindowTitle(Q(titleText, lang));
    auto* form = new QFormLayout;
    enabled_ = new QCheckBox(Q(enabledText, lang), this);
    enabled_->setObjectName(QStringLiteral("enabled"));
    enabled_->setChecked(config.enabled);
    form->addRow(enabled_);
    for (const WarningParam& param : WarningParams()) {
        auto* box = new QDoubleSpinBox(this);
        box->setObjectName(QString::fromLatin1(param.key));
        box->setDecimals(param.decimals);
        box->setRange(param.min, param.max);
        box->setValue(config.*param.field);
        const QString label = LabelOf(param.key, lang);
        box->setAccessibleName(label);
        auto* text = new QLabel(label, this);
        text->setBuddy(box);
        form->addRow(text, box);
        numbers_.push_back(box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

WarningConfig WarningSettingsDialog::config() const
{
    WarningConfig config = base_;
    config.enabled = enabled_->isChecked();
    const auto& params = WarningParams();
    for (std::size_t i = 0; i < params.size(); ++i) config.*params[i].field = numbers_[i]->value();
    return config;
}

}  // namespace quorel::alarms
