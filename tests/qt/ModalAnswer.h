#pragma once

#include <functional>

class QWidget;

namespace oskeltra::test {

// Calls `answer` with the modal dialog once one is up and active, from inside its
// nested loop.
// If none comes, or `answer` leaves it open, every modal dialog is closed after a
// bound so a test can never hang on one.
void answerModal(std::function<void(QWidget*)> answer);

} // namespace oskeltra::test
