#include "workbench/PageDialogLimit.h"

bool PageDialogLimit::allow(qint64 nowMs)
{
    while (!m_shown.empty() && nowMs - m_shown.front() >= windowMs)
        m_shown.pop_front();
    if (!m_silenced && int(m_shown.size()) >= cap)
        m_silenced = true;
    if (m_silenced)
        return false;
    m_shown.push_back(nowMs);
    return true;
}

void PageDialogLimit::reset()
{
    m_shown.clear();
    m_silenced = false;
}
