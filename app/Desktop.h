#pragma once

class QApplication;

namespace oskeltra {

class DesktopDelegate;
class InstanceGuard;
class QuitRequests;

// The process entry: one application object, one delegate, the event loop.
class Desktop {
public:
    static int main(int argc, char** argv);
    // What the application object, once made, needs before any window: names, style, font and
    // Qt's own texts in Chinese.
    static void prepare();
    // Every way in from outside (a second launch, a signal, the session, the loop ending)
    // reaches the delegate through these connections.
    static void wire(QApplication& application, DesktopDelegate& delegate, InstanceGuard& instance,
                     QuitRequests& quitRequests);
};

} // namespace oskeltra
