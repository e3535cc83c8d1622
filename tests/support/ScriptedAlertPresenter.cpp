#include "ScriptedAlertPresenter.h"

#include <QDeadlineTimer>
#include <QTest>

AlertResponse ScriptedAlertPresenter::run(const AlertRequest &request)
{
    m_shown.append(request);
    AlertResponse response;
    if (m_answers.isEmpty()) {
        ++m_unexpected;
        response.response = request.buttons.size() >= 2 ? AlertSecondButtonReturn : AlertFirstButtonReturn;
        return response;
    }
    const Answer answer = m_answers.takeFirst();
    response.response = answer.response;
    response.checkboxChecked = answer.checkboxChecked && request.checkboxTitle.has_value();
    return response;
}

void ScriptedAlertPresenter::reset()
{
    m_answers.clear();
    m_shown.clear();
    m_unexpected = 0;
}

bool ScriptedAlertPresenter::waitForAlerts(qsizetype count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_shown.size() < count && !deadline.hasExpired())
        QTest::qWait(10);
    return m_shown.size() >= count;
}
