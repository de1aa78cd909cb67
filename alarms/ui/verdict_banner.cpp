#include "alarms/ui/verdict_banner.h"

#include <QAccessible>
#include <QLabel>
#include <QVBoxLayout>

#include "alarms/ui/qt_text.h"

namespace quorel::alarms {

namespace {

const LocalText bannerName{{"Gesamtlage", "Overall state", "Situation d'ensemble"}};

// Per level, a frame that differs by more than hue: the warning's is
// filled dark with white words, the watch's filled light, the others only
// framed. The words and the symbol say the same without them.
QString StyleOf(VerdictLevel level)
{
    switch (level) {
    case VerdictLevel::Warning:
        return QStringLiteral("#verdictBanner { background: #b00020; border: 3px solid #000; }"
                              "#verdictBanner QLabel { color: #ffffff; }");
    case VerdictLevel::Watch:
        return QStringLiteral("#verdictBanner { background: #ffd54f; border: 3px solid #000; }"
                              "#verdictBanner QLabel { color: #000000; }");
    case VerdictLevel::NoReadings:
        return QStringLiteral("#verdictBanner { background: #e0e0e0; border: 3px dashed #424242; }"
                              "#verdictBanner QLabel { color: #000000; }");
    case VerdictLevel::Clear:
        break;
    }
    return QStringLiteral("#verdictBanner { border: 3px solid #2e7d32; }");
}

}  // namespace

VerdictBanner::VerdictBanner(int lang, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("verdictBanner"));
    setFrameShape(QFrame::StyledPanel);
    headline_ = new QLabel(this);
    headline_->setObjectName(QStringLiteral("VERDICT"));
    QFont big = headline_->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.5);
    headline_->setFont(big);
    headline_->setTextFormat(Qt::PlainText);
    headline_->setWordWrap(true);
    details_ = new QLabel(this);
    details_->setTextFormat(Qt::PlainText);
    details_->setWordWrap(true);
    // At least one line, empty or not: the controls below do not move under
    // the pointer when a verdict with an explaining line follows one without.
    details_->setMinimumHeight(details_->fontMetrics().lineSpacing());
    auto* column = new QVBoxLayout(this);
    column->addWidget(headline_);
    column->addWidget(details_);
    setFocusPolicy(Qt::TabFocus);  // reachable by keyboard, read by screen readers
    retranslate(lang);
}

void VerdictBanner::retranslate(int lang) { setAccessibleName(Q(bannerName, lang)); }

QString VerdictBanner::headline() const { return headline_->text(); }

QString VerdictBanner::details() const { return details_->text(); }

void VerdictBanner::setVerdict(const Verdict& verdict)
{
    QStringList lines;
    for (const std::string& line : verdict.details) lines << QString::fromStdString(line);
    const QString headlineText = QString::fromStdString(verdict.symbol + " " + verdict.headline);
    const QString detailText = lines.join(QLatin1Char('\n'));
    const bool headlineChanged = !shown_ || headlineText != headline_->text();
    const bool detailsChanged = !shown_ || detailText != details_->text();
    if (!shown_ || verdict.level != verdict_.level) setStyleSheet(StyleOf(verdict.level));
    verdict_ = verdict;
    shown_ = true;
    if (!headlineChanged && !detailsChanged) return;
    headline_->setText(headlineText);
    details_->setText(detailText);
    const QString said = QString::fromStdString(verdict.headline);
    headline_->setAccessibleName(said);
    setAccessibleDescription(detailText.isEmpty() ? said : said + QLatin1Char('\n') + detailText);
    if (headlineChanged) {
        QAccessibleEvent named(headline_, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
        QAccessibleValueChangeEvent value(this, said);
        QAccessible::updateAccessibility(&value);
    }
    QAccessibleEvent described(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
}

}  // namespace quorel::alarms
