#pragma once

#include "core/Alert.h"

#include <QList>

// Records every alert and answers from a queue. An alert with no answer queued is unexpected:
// it is recorded, answered with the second button (or the only one), and fails verify().
class ScriptedAlertPresenter final : public AlertPresenter
{
public:
    struct Answer
    {
        int response = AlertFirstButtonReturn;
        bool checkboxChecked = false;
    };

    void enqueue(int response, bool checkboxChecked = false) { m_answers.append({response, checkboxChecked}); }
    AlertResponse run(const AlertRequest &request) override;

    const QList<AlertRequest> &shown() const { return m_shown; }
    qsizetype unexpectedCount() const { return m_unexpected; }
    qsizetype pendingAnswers() const { return m_answers.size(); }
    void reset();

    // Waits (processing events) until at least count alerts have been shown.
    bool waitForAlerts(qsizetype count, int timeoutMs = 15000) const;

private:
    QList<Answer> m_answers;
    QList<AlertRequest> m_shown;
    qsizetype m_unexpected = 0;
};

// Fails the current test function when an alert came that no test asked for.
#define QVERIFY_NO_UNEXPECTED_ALERTS(presenter)                                                            \
    QVERIFY2((presenter).unexpectedCount() == 0,                                                           \
             qPrintable(QStringLiteral("unexpected alert: ")                                                  \
                        + ((presenter).shown().isEmpty() ? QString() : (presenter).shown().last().messageText)))
