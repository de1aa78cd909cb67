#include "alarms/ui/warning_banner.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "alarms/ui/qt_text.h"
#include "alarms/warning_texts.h"

namespace quorel::alarms {

namespace {

const LocalText bannerName{{"Gewitterwarnung", "Lightning warning", "Alerte orage"}};
const LocalText silenceText{{"Ton aus", "Silence", "Couper le son"}};
const LocalText silenceHelp{{"Beendet den Warnton; die Warnung bleibt bestehen",
                             "Stops the warning's sound; the warning stays on",
                             "Arrête le son de l'alerte ; l'alerte reste active"}};

}  // namespace

WarningBanner::WarningBanner(WarningEngine& engine, int lang, QWidget* parent)
    : QFrame(parent), engine_(engine), language_(lang)
{
    setObjectName(QStringLiteral("warningBanner"));
    setFrameShape(QFrame::StyledPanel);
    title_ = new QLabel(this);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    title_->setTextFormat(Qt::PlainText);
    details_ = new QLabel(this);
    details_->setTextFormat(Qt::PlainText);
    silence_ = new QPushButton(this);
    silence_->setAutoDefault(false);
    silence_->setVisible(false);
    connect(silence_, &QPushButton::clicked, this, [this] {
        if (sound_ != nullptr) sound_->silence();
        refresh();
    });
    auto* row = new QHBoxLayout(this);
    auto* layout = new QVBoxLayout;
    layout->addWidget(title_);
    layout->addWidget(details_);
    row->addLayout(layout, 1);
    row->addWidget(silence_, 0, Qt::AlignVCenter);
    setFocusPolicy(Qt::TabFocus);  // reachable by keyboard, read by screen readers
    engine_.addListener(this);
    retranslate(lang);
}

WarningBanner::~WarningBanner() { engine_.removeListener(this); }

void WarningBanner::retranslate(int lang)
{
    language_ = lang;
    silence_->setText(Q(silenceText, lang));
    silence_->setAccessibleName(Q(silenceText, lang));
    silence_->setAccessibleDescription(Q(silenceHelp, lang));
    silence_->setToolTip(Q(silenceHelp, lang));
    setAccessibleName(Q(bannerName, lang));
    shownSummary_.clear();
    refresh();
}

QString WarningBanner::summary() const { return Q(WarningSummary(engine_.state(), language_)); }

QString WarningBanner::details() const { return Q(WarningDetails(engine_.state(), language_)); }

void WarningBanner::setSound(WarningSound* sound)
{
    sound_ = sound;
    refresh();
}

void WarningBanner::refresh()
{
    const bool ringing = sound_ != nullptr && sound_->ringing();
    if (silence_->isVisibleTo(this) != ringing) silence_->setVisible(ringing);
    const WarningState state = engine_.state();
    const QString summaryText = Q(WarningSummary(state, language_));
    const QString detailText = Q(WarningDetails(state, language_));
    if (summaryText == shownSummary_ && detailText == shownDetails_) return;
    static const char* const symbols[] = {"✓ ", "⚠ ", "⚡ "};
    // Clear is ticked only when readings show it.
    const char* symbol = state.level <= 0 && state.blind ? "○ " : symbols[std::clamp(state.level, 0, 2)];
    title_->setText(QString::fromUtf8(symbol) + summaryText);
    details_->setText(detailText);
    if (state.level >= 2) {
        setStyleSheet(QStringLiteral("#warningBanner { background: #b00020; border: 3px solid #000; }"
                                     "#warningBanner QLabel { color: #ffffff; }"));
    } else if (state.level == 1) {
        setStyleSheet(QStringLiteral("#warningBanner { background: #ffd54f; border: 3px solid #000; }"
                                     "#warningBanner QLabel { color: #000000; }"));
    } else {
        // The same frame, unseen: the line keeps its size as the level changes.
        setStyleSheet(QStringLiteral("#warningBanner { border: 3px solid transparent; }"));
    }
    title_->setAccessibleName(summaryText);
    setAccessibleDescription(summaryText + QLatin1Char('\n') + detailText);
    if (summaryText != shownSummary_) {
        QAccessibleEvent named(title_, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
        QAccessibleValueChangeEvent value(this, summaryText);
        QAccessible::updateAccessibility(&value);
    }
    QAccessibleEvent described(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
    shownSummary_ = summaryText;
    shownDetails_ = detailText;
    if (state.level != shownLevel_) {
        shownLevel_ = state.level;
        emit levelChanged(state.level);
    }
}

}  // namespace quorel::alarms
