#pragma once

#include <QtGlobal>
#include <deque>

// How many dialogs (alert, confirm, prompt) a view's pages may show. Counted over time, not per
// load: a page that reloads itself keeps its count. Once a page asks for more than `cap` within
// windowMs, every further dialog is answered unseen until reset(), which only a person causes
// (an input in the view, a load from the menu).
class PageDialogLimit
{
public:
    static constexpr int cap = 3;
    static constexpr qint64 windowMs = 10'000;

    // Whether a dialog asked for at nowMs (a steady clock) may be shown; counts it if so.
    bool allow(qint64 nowMs);
    void reset();

private:
    std::deque<qint64> m_shown;
    bool m_silenced = false;
};
