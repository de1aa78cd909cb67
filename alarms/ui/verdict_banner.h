// The main window's verdict at the top of its alarm column: one line, the
// largest, with the symbol, the level in words and its cause, and the
// lines that explain it beneath; the colour of its level only adds to the
// words. Screen readers get the verdict as the frame's description and
// hear each change (name, value and description events).
#pragma once

#include <QFrame>

#include "alarms/verdict.h"

class QLabel;

namespace quorel::alarms {

class VerdictBanner : public QFrame {
    Q_OBJECT
public:
    explicit VerdictBanner(int lang, QWidget* parent = nullptr);

    void retranslate(int lang);
    void setVerdict(const Verdict& verdict);
    // What is shown: the symbol and headline; the explaining lines.
    QString headline() const;
    QString details() const;
    const Verdict& verdict() const { return verdict_; }

private:
    QLabel* headline_;
    QLabel* details_;
    Verdict verdict_;
    bool shown_ = false;
};

}  // namespace quorel::alarms
