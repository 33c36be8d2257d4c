/*
 * Polls every 10 ms for a modal dialog, so a test can arm it first and then make the call that
 * blocks in the dialog's event loop, which is also what fires the timer. The timer removes itself
 * once the answered dialog is gone or ten seconds have passed.
 */
#include "tests/qt/ModalAnswer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QTimer>

namespace oskeltra::test {

void answerModal(std::function<void(QWidget*)> answer) {
    auto* poller = new QTimer(qApp);
    const QDeadlineTimer deadline(10000);
    poller->setInterval(10);
    QObject::connect(poller, &QTimer::timeout, poller,
                     [poller, deadline, answer = std::move(answer), answered = false]() mutable {
                         QWidget* modal = QApplication::activeModalWidget();
                         // Key events need an active window, so a dialog that is merely up must
                         // wait for a later tick.
                         if (modal && !answered && modal->isVisible() && modal->isActiveWindow()) {
                             answered = true;
                             answer(modal);
                         }
                         if (deadline.hasExpired()) {
                             for (int i = 0; i < 10; ++i)
                                 if (auto* open =
                                         qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                                     open->reject();
                             poller->deleteLater();
                         } else if (answered && !QApplication::activeModalWidget()) {
                             poller->deleteLater();
                         }
                     });
    poller->start();
}

} // namespace oskeltra::test
