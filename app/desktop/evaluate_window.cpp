#include "app/desktop/evaluate_window.h"

#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "evaluation/report.h"
#include "base/text.h"

using namespace quorel;

namespace {

const LocalText kTitle = {"Warnung bewerten", "Evaluate the warning", "Évaluer l'alerte"};
const LocalText kLightning = {"&Blitzdatei:", "&Lightning file:", "Fichier d'&éclairs :"};
const LocalText kLightningName = {"Blitzdatei (Referenz)", "Lightning file (reference)",
                                  "Fichier d'éclairs (référence)"};
const LocalText kNoLightning = {"keine (nichts wird bewertet)", "none (nothing is scored)", "aucun (rien n'est évalué)"};
const LocalText kNetwork = {"Blitz&ortungsnetz:", "Net&work file:", "Réseau de locali&sation :"};
const LocalText kNetworkName = {"Blitze eines Ortungsnetzes (network.csv)", "Lightning-location network's flashes (network.csv)",
                                "Éclairs d'un réseau de localisation (network.csv)"};
const LocalText kNoNetwork = {"keines (die Warnung allein aus den Messwerten)", "none (the warning from the readings alone)",
                              "aucun (l'alerte tirée des seules mesures)"};
const LocalText kChooseNetwork = {"Wä&hlen…", "Choo&se…", "C&hoisir…"};
const LocalText kChooseNetworkName = {"Netzdatei wählen", "Choose the network file", "Choisir le fichier du réseau"};
const LocalText kClearNetwork = {"K&eines", "N&one", "A&ucun"};
const LocalText kClearNetworkName = {"Ohne Netz", "No network", "Sans réseau"};
const LocalText kChoose = {"&Wählen…", "C&hoose…", "&Choisir…"};
const LocalText kClear = {"&Keine", "&None", "&Aucun"};
const LocalText kRadius = {"Zielgebiet, &Radius:", "Target area, &radius:", "Zone cible, &rayon :"};
const LocalText kRun = {"&Bewerten", "&Evaluate", "É&valuer"};
const LocalText kCancel = {"Abbrechen", "Cancel", "Annuler"};
const LocalText kTable = {"Kennzahlen der Warnung", "Figures of the warning", "Indicateurs de l'alerte"};
const LocalText kSettingsColumn = {"Regel", "Rule", "Règle"};
const LocalText kCurrent = {"aktuelle Einstellungen", "current settings", "réglages actuels"};
const LocalText kFixed = {"feste Regel |E| ≥ 1 kV/m, 15 min", "fixed rule |E| ≥ 1 kV/m, 15 min",
                          "règle fixe |E| ≥ 1 kV/m, 15 min"};
const LocalText kTotal = {"Gesamt", "Total", "Total"};
const LocalText kNoReference = {"Keine Referenzblitze angegeben: nichts bewertet.",
                                "No reference lightning given: nothing scored.",
                                "Aucun éclair de référence donné : rien n'est évalué."};
const LocalText kRunning = {"Verlauf wird abgespielt…", "Replaying the history…", "Relecture de l'historique…"};
const LocalText kCancelled = {"Abgebrochen: kein Ergebnis.", "Cancelled: no result.", "Annulé : aucun résultat."};
const LocalText kDone = {"%1 Messwerte abgespielt; Referenz: %2.", "%1 readings replayed; reference: %2.",
                         "%1 mesures relues ; référence : %2."};
const LocalText kProgress = {"Fortschritt", "Progress", "Progression"};
const LocalText kCsvFilter = {"CSV-Dateien (*.csv)", "CSV files (*.csv)", "Fichiers CSV (*.csv)"};

QString Q(const LocalText& t, int lang) { return QString::fromUtf8(t.Or(lang)); }

}  // namespace

alarms::AlarmConfig EvaluateWindow::FixedRule()
{
    alarms::AlarmConfig c;
    c.negativeField = {true, -1.0, 0, 0, 900};
    c.positiveField = {true, 1.0, 0, 0, 900};
    return c;
}

EvaluateWindow::EvaluateWindow(std::string databasePath, QWidget* parent)
    : QDialog(parent), databasePath_(std::move(databasePath))
{
    setObjectName(QStringLiteral("EVALUATE_WINDOW"));
    lightningLabel_ = new QLabel(this);
    lightning_ = new QLineEdit(this);
    lightning_->setObjectName(QStringLiteral("EVALUATE_LIGHTNING"));
    lightning_->setReadOnly(true);
    lightningLabel_->setBuddy(lightning_);
    choose_ = new QPushButton(this);
    clearLightning_ = new QPushButton(this);
    networkLabel_ = new QLabel(this);
    network_ = new QLineEdit(this);
    network_->setObjectName(QStringLiteral("EVALUATE_NETWORK"));
    network_->setReadOnly(true);
    networkLabel_->setBuddy(network_);
    chooseNetwork_ = new QPushButton(this);
    clearNetwork_ = new QPushButton(this);
    radiusLabel_ = new QLabel(this);
    radius_ = new QDoubleSpinBox(this);
    radius_->setObjectName(QStringLiteral("EVALUATE_RADIUS"));
    radius_->setRange(evaluation::MIN_RADIUS_KM, evaluation::MAX_RADIUS_KM);
    radius_->setDecimals(1);
    radius_->setValue(evaluation::DEFAULT_RADIUS_KM);
    radius_->setSuffix(QStringLiteral(" km"));
    radiusLabel_->setBuddy(radius_);
    run_ = new QPushButton(this);
    run_->setObjectName(QStringLiteral("EVALUATE_RUN"));
    run_->setDefault(true);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("EVALUATE_CANCEL"));
    cancel_->setEnabled(false);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("EVALUATE_STATUS"));
    status_->setWordWrap(true);
    status_->setFocusPolicy(Qt::TabFocus);  // a screen reader reaches it by Tab
    table_ = new QTableWidget(this);
    table_->setObjectName(QStringLiteral("EVALUATE_TABLE"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setVisible(false);
    table_->setTabKeyNavigation(false);
    timer_ = new QTimer(this);
    timer_->setInterval(0);

    auto* form = new QGridLayout;
    form->addWidget(lightningLabel_, 0, 0);
    form->addWidget(lightning_, 0, 1);
    form->addWidget(choose_, 0, 2);
    form->addWidget(clearLightning_, 0, 3);
    form->addWidget(networkLabel_, 1, 0);
    form->addWidget(network_, 1, 1);
    form->addWidget(chooseNetwork_, 1, 2);
    form->addWidget(clearNetwork_, 1, 3);
    form->addWidget(radiusLabel_, 2, 0);
    form->addWidget(radius_, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(run_);
    buttons->addWidget(cancel_);
    buttons->addWidget(progress_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(status_);
    layout->addWidget(table_, 1);
    resize(1100, 360);

    connect(choose_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, Q(kLightningName, lang_), QString(), Q(kCsvFilter, lang_));
        if (!path.isEmpty()) setLightningFile(path);
    });
    connect(clearLightning_, &QPushButton::clicked, this, [this] { setLightningFile(QString()); });
    connect(chooseNetwork_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, Q(kNetworkName, lang_), QString(), Q(kCsvFilter, lang_));
        if (!path.isEmpty()) setNetworkFile(path);
    });
    connect(clearNetwork_, &QPushButton::clicked, this, [this] { setNetworkFile(QString()); });
    connect(run_, &QPushButton::clicked, this, [this] { start(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
    retranslate(lang_);
}

EvaluateWindow::~EvaluateWindow() = default;

void EvaluateWindow::setLightningFile(const QString& path)
{
    lightning_->setText(path);
}

void EvaluateWindow::setNetworkFile(const QString& path) { network_->setText(path); }

void EvaluateWindow::retranslate(int lang)
{
    lang_ = lang;
    setWindowTitle(Q(kTitle, lang));
    lightningLabel_->setText(Q(kLightning, lang));
    lightning_->setAccessibleName(Q(kLightningName, lang));
    lightning_->setPlaceholderText(Q(kNoLightning, lang));
    choose_->setText(Q(kChoose, lang));
    clearLightning_->setText(Q(kClear, lang));
    networkLabel_->setText(Q(kNetwork, lang));
    network_->setAccessibleName(Q(kNetworkName, lang));
    network_->setPlaceholderText(Q(kNoNetwork, lang));
    chooseNetwork_->setText(Q(kChooseNetwork, lang));
    chooseNetwork_->setAccessibleName(Q(kChooseNetworkName, lang));
    clearNetwork_->setText(Q(kClearNetwork, lang));
    clearNetwork_->setAccessibleName(Q(kClearNetworkName, lang));
    radiusLabel_->setText(Q(kRadius, lang));
    radius_->setAccessibleName(Q(kRadius, lang).remove('&').remove(':').trimmed());
    run_->setText(Q(kRun, lang));
    cancel_->setText(Q(kCancel, lang));
    progress_->setAccessibleName(Q(kProgress, lang));
    table_->setAccessibleName(Q(kTable, lang));
    QStringList titles{Q(kSettingsColumn, lang)};
    for (const std::string& t : evaluation::FigureTitles(lang)) titles << QString::fromStdString(t);
    table_->setColumnCount(static_cast<int>(titles.size()));
    table_->setHorizontalHeaderLabels(titles);
}

bool EvaluateWindow::running() const { return evaluation_ != nullptr; }

void EvaluateWindow::showStatus(const std::string& text)
{
    status_->setText(QString::fromStdString(text));
    status_->setAccessibleName(status_->text());
}

bool EvaluateWindow::start()
{
    cancel();
    evaluation::Setup setup;
    setup.inputs = {databasePath_};
    // The current settings run the lightning warning as the program does;
    // the fixed rule is the threshold alone.
    evaluation::Configuration fixed{Q(kFixed, lang_).toStdString(), FixedRule(), {}, {}, {}};
    fixed.warning.enabled = false;
    setup.configs = {evaluation::Configuration{Q(kCurrent, lang_).toStdString(), current_, currentWarning_, {}, {}},
                     fixed};
    setup.radiusKm = radius_->value();
    reference_ = "none";
    const std::string file = lightning_->text().toStdString();
    if (!file.empty()) {
        std::string error;
        setup.flashes = evaluation::LoadFlashes(file, lang_, &error);
        if (!setup.flashes) {
            showStatus(error);
            return false;
        }
        reference_ = file;
    }
    const std::string network = network_->text().toStdString();
    if (!network.empty()) {
        // The network's flashes placed round this station ([Station]
        // latitude, longitude), as the warning places them live.
        if (currentWarning_.position) setup.site = *currentWarning_.position;
        std::string error;
        setup.network = evaluation::LoadNetwork(network, 0, lang_, &error);
        if (!setup.network) {
            showStatus(error);
            return false;
        }
    }
    table_->setRowCount(0);
    evaluation_ = std::make_unique<evaluation::Evaluation>(std::move(setup));
    progress_->setValue(0);
    showStatus(Q(kRunning, lang_).toStdString());
    run_->setEnabled(false);
    cancel_->setEnabled(true);
    timer_->start();
    return true;
}

void EvaluateWindow::cancel()
{
    if (!evaluation_) return;
    timer_->stop();
    evaluation_.reset();
    table_->setRowCount(0);
    progress_->setValue(0);
    run_->setEnabled(true);
    cancel_->setEnabled(false);
    showStatus(Q(kCancelled, lang_).toStdString());
}

void EvaluateWindow::tick()
{
    if (!evaluation_) return;
    const auto status = evaluation_->step(STEP_READINGS);
    progress_->setValue(static_cast<int>(evaluation_->progress() * 1000));
    if (status != evaluation::Evaluation::Status::Running) finish();
}

void EvaluateWindow::finish()
{
    timer_->stop();
    run_->setEnabled(true);
    cancel_->setEnabled(false);
    std::unique_ptr<evaluation::Evaluation> done = std::move(evaluation_);
    if (done->status() == evaluation::Evaluation::Status::Failed) {
        progress_->setValue(0);
        showStatus(done->error()->text(lang_));
        return;
    }
    progress_->setValue(1000);
    const bool reference = reference_ != "none";
    int row = 0;
    const auto add = [&](const std::string& rule, const std::string& name, const alarms::Tally& tally) {
        table_->setRowCount(row + 1);
        std::vector<std::string> cells{rule, name};
        const auto figures = evaluation::FigureCells(tally, reference);
        cells.insert(cells.end(), figures.begin(), figures.end());
        for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
            auto* item = new QTableWidgetItem(QString::fromStdString(cells[static_cast<std::size_t>(c)]));
            if (c >= 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table_->setItem(row, c, item);
        }
        ++row;
    };
    for (const evaluation::ConfigResult& r : done->results()) {
        for (const evaluation::InstrumentResult& i : r.instruments) add(r.name, i.identity, i.tally);
        add(r.name, Q(kTotal, lang_).toStdString(), r.total);
    }
    table_->resizeColumnsToContents();
    std::string text = Fill(kDone.Or(lang_), {std::to_string(done->readings()), reference_});
    if (!reference) text = std::string(kNoReference.Or(lang_)) + " " + text;
    showStatus(text);
}
