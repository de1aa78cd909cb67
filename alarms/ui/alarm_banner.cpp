#include "alarms/ui/alarm_banner.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "alarms/alarm_texts.h"
#include "alarms/ui/qt_text.h"

namespace quorel::alarms {

AlarmBanner::AlarmBanner(AlarmEngine& engine, int lang, QWidget* parent)
    : QFrame(parent), engine_(engine), language_(lang)
{
    setObjectName(QStringLiteral("alarmBanner"));
    setFrameShape(QFrame::StyledPanel);
    title_ = new QLabel(this);
    // Bold at the text's size: the main window's verdict above it is the largest line.
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    title_->setTextFormat(Qt::PlainText);
    // Wrapped, so that the banner fits any width of the window.
    title_->setWordWrap(true);
    details_ = new QLabel(this);
    details_->setTextFormat(Qt::PlainText);
    details_->setWordWrap(true);
    acknowledge_ = new QPushButton(this);
    acknowledge_->setMinimumHeight(40);

    auto* text = new QVBoxLayout;
    text->addWidget(title_);
    text->addWidget(details_);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(text, 1);
    layout->addWidget(acknowledge_, 0, Qt::AlignVCenter);

    connect(acknowledge_, &QPushButton::clicked, this, [this] { engine_.acknowledge(clock_()); });
    engine_.addListener(this);
    retranslate(lang);
}

AlarmBanner::~AlarmBanner()
{
    engine_.removeListener(this);
}

void AlarmBanner::retranslate(int lang)
{
    language_ = lang;
    acknowledge_->setText(Q(texts::Acknowledge, lang));
    acknowledge_->setAccessibleName(Q(texts::Acknowledge, lang));
    acknowledge_->setAccessibleDescription(Q(texts::AcknowledgeDescription, lang));
    setAccessibleName(Q(texts::BannerName, lang));
    refresh();
}

QString AlarmBanner::summary() const
{
    const std::vector<AlarmKind> kinds = engine_.activeKinds();
    if (kinds.empty()) return Q(othersActive_ ? texts::NoInstrumentAlarm : texts::NoAlarm, language_);
    QStringList names;
    for (AlarmKind kind : kinds) names << Q(KindName(kind, language_));
    return Q(texts::Alarm, language_) + QStringLiteral(": ") + names.join(QStringLiteral(", "));
}

void AlarmBanner::setOtherAlarmsActive(bool active)
{
    if (active == othersActive_) return;
    othersActive_ = active;
    refresh();
}

QString AlarmBanner::details() const
{
    QStringList lines;
    for (AlarmKind kind : engine_.activeKinds()) lines << Q(AlarmLine(kind, engine_.state(kind), language_));
    return lines.join(QLatin1Char('\n'));
}

void AlarmBanner::refresh()
{
    const bool active = engine_.anyActive();
    const bool unacknowledged = engine_.anyUnacknowledged();
    const QString summaryText = summary();
    const QString detailText = details();
    // A symbol and words carry the state; the colour only adds to them.
    title_->setText((active ? QStringLiteral("⚠ ") : QStringLiteral("✓ ")) + summaryText);
    details_->setText(detailText);
    details_->setVisible(active);
    acknowledge_->setEnabled(unacknowledged);
    if (unacknowledged) {
        setStyleSheet(QStringLiteral("#alarmBanner { background: #b00020; border: 3px solid #000; }"
                                     "#alarmBanner QLabel { color: #ffffff; }"));
    } else if (active) {
        setStyleSheet(QStringLiteral("#alarmBanner { background: #ffd54f; border: 3px solid #000; }"
                                     "#alarmBanner QLabel { color: #000000; }"));
    } else {
        setStyleSheet(QString());
    }

    title_->setAccessibleName(summaryText);
    setAccessibleDescription(detailText.isEmpty() ? summaryText : summaryText + QLatin1Char('\n') + detailText);
    const bool summaryChanged = summaryText != shownSummary_;
    const bool detailsChanged = detailText != shownDetails_;
    shownSummary_ = summaryText;
    shownDetails_ = detailText;
    if (summaryChanged) {
        QAccessibleEvent named(title_, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
        QAccessibleValueChangeEvent value(this, summaryText);
        QAccessible::updateAccessibility(&value);
    }
    if (summaryChanged || detailsChanged) {
        QAccessibleEvent described(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
        emit alarmStateChanged();
    }
}

}  // namespace quorel::alarms
