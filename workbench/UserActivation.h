#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

// Whether the person at the machine just did something in the web view. Handing a URL to the
// desktop, loading a pop-up and opening the save panel are allowed only shortly after a real
// input in the view (a press of a mouse button or key, a touch), and once per input, as a
// browser allows pop-ups: a page cannot flood the desktop on its own.
class UserActivation : public QObject
{
    Q_OBJECT
public:
    static constexpr int windowMs = 5000;
    // Milliseconds on a steady clock.
    using Clock = std::function<qint64()>;

    // Watches every input that reaches view or a widget inside it (the engine's focus proxy is
    // replaced now and then, so the application's events are watched, not one widget's).
    explicit UserActivation(QWidget *view, QObject *parent = nullptr);
    ~UserActivation() override;

    // True once for the latest input, within windowMs of it; false otherwise.
    bool consume();
    // The latest input is spent without being used: a new document took the view's place.
    void drop();

    // Whether pressing this key is an input that counts. As in a browser, Escape and keys that
    // only modify or lock others (Shift, Control, Alt, Meta, AltGr, Caps Lock…) are not.
    static bool keyCounts(int key);

    // The clock inputs are timed by (a test moves one on instead of waiting out the window).
    void setClock(Clock clock);

signals:
    // Each time consume() is asked, with its answer.
    void asked(bool granted);
    // Each real input in the view that counts, as it is seen.
    void inputReceived();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_view;
    Clock m_clock;
    qint64 m_inputAt = 0;
    bool m_available = false;
};
