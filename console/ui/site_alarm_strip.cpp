#include "console/ui/site_alarm_strip.h"

#include <QAccessible>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "console/texts.h"

namespace quorel::console {

namespace {

QString Q(const char* s) { return QString::fromUtf8(s); }

const LocalText acknowledgeText{{"QUITTIEREN", "ACKNOWLEDGE", "ACQUITTER"}};
const LocalText acknowledgeDescription{{"Beendet den Ton der Alarme der Anlage, nicht die Alarme",
                                        "Ends the sound of the site alarms, not the alarms",
                                        "Arrête le son des alarmes du site, pas les alarmes"}};
const LocalText since{{"seit %1", "since %1", "depuis %1"}};

}  // namespace

SiteAlarmStrip::SiteAlarmStrip(SiteConsole& site, int lang, QWidget* parent)
    : QFrame(parent), site_(site), language_(lang)
{
    setObjectName(QStringLiteral("SITE_ALARMS"));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("SITE_ALARMS_TEXT"));
    text_->setTextFormat(Qt::PlainText);
    // Wrapped: however many alarms, the strip fits the window's width.
    text_->setWordWrap(true);
    QFont bold = text_->font();
    bold.setBold(true);
    text_->setFont(bold);
    layout->addWidget(text_, 1);
    acknowledge_ = new QPushButton(this);
    acknowledge_->setObjectName(QStringLiteral("SITE_ALARMS_ACKNOWLEDGE"));
    acknowledge_->setMinimumHeight(40);
    layout->addWidget(acknowledge_);
    connect(acknowledge_, &QPushButton::clicked, this, [this] { site_.acknowledge(clock_()); });
    site_.addAlarmListener(this);
    retranslate(lang);
}

SiteAlarmStrip::~SiteAlarmStrip() { site_.removeAlarmListener(this); }

void SiteAlarmStrip::retranslate(int lang)
{
    language_ = lang;
    acknowledge_->setText(Q(acknowledgeText.Or(lang)));
    acknowledge_->setAccessibleName(Q(acknowledgeText.Or(lang)));
    acknowledge_->setAccessibleDescription(Q(acknowledgeDescription.Or(lang)));
    setAccessibleName(Q(text::siteAlarmStripName.Or(lang)));
    shown_ = QStringLiteral("\x01");  // shown again in the new lang
    refresh();
}

QString SiteAlarmStrip::summary() const { return shown_; }

void SiteAlarmStrip::refresh()
{
    QStringList parts;
    for (const SiteAlarmEvent& e : site_.activeAlarms()) {
        QString part = QString::fromStdString(text::SiteAlarmText(e, language_)) + QStringLiteral(" (") +
                       QString::fromStdString(Fill(since.Or(language_),
                                                   {QDateTime::fromMSecsSinceEpoch(e.startUtcMs)
                                                        .toLocalTime()
                                                        .toString(QStringLiteral("HH:mm:ss"))
                                                        .toStdString()}));
        if (e.acknowledgedUtcMs) part += QStringLiteral(", ") + Q(text::acknowledged.Or(language_));
        parts << part + ')';
    }
    const QString shown =
        parts.isEmpty() ? QString() : Q(text::siteAlarmPrefix.Or(language_)) + QStringLiteral(": ") + parts.join(QStringLiteral("; "));
    acknowledge_->setEnabled(site_.anyUnacknowledged());
    if (shown == shown_) return;
    // In the colour of its level, as the verdict and the warning line: the
    // site warning's, a station alarm's (a watch); the words say which.
    bool siteWarning = false;
    for (const SiteAlarmEvent& e : site_.activeAlarms()) siteWarning = siteWarning || e.kind == SiteAlarmKind::SiteWarning;
    if (shown.isEmpty())
        setStyleSheet(QString());
    else if (siteWarning)
        setStyleSheet(QStringLiteral("#SITE_ALARMS { background: #b00020; border: 3px solid #000; }"
                                     "#SITE_ALARMS QLabel { color: #ffffff; }"));
    else
        setStyleSheet(QStringLiteral("#SITE_ALARMS { background: #ffd54f; border: 3px solid #000; }"
                                     "#SITE_ALARMS QLabel { color: #000000; }"));
    shown_ = shown;
    text_->setText(shown);
    text_->setAccessibleName(shown);
    if (!shown.isEmpty()) {
        QAccessibleEvent event(text_, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    emit alarmStateChanged();
}

}  // namespace quorel::console
