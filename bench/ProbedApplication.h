#pragma once

#include <QApplication>
#include <cstdint>
#include <functional>

namespace oskeltra::bench {

// The application object of a bench run: tells when each paint has finished, and when the
// first frame of the one window was complete.
class ProbedApplication : public QApplication {
public:
    ProbedApplication(int& argc, char** argv);

    void watchWindow(std::function<QWidget*()> window) { this->window = std::move(window); }
    // Runs after every paint event, with the widget just painted.
    std::function<void(QWidget*)> afterPaint;
    // Runs once, when the first frame of the window has been painted.
    std::function<void(std::int64_t)> firstFrame;

    bool notify(QObject* receiver, QEvent* event) override;

private:
    std::function<QWidget*()> window;
    std::int64_t lastPaint = 0;
    bool frameScheduled = false;
};

} // namespace oskeltra::bench
