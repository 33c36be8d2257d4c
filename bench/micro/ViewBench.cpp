// The window's side of one poll: the view state, a rebuild and its paint.

#include "bench/micro/Samples.h"
#include "bench/micro/StillPorts.h"
#include "ui/LibraryView.h"
#include "ui/PairingImage.h"
#include "ui/ViewState.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <stdexcept>

namespace oskeltra::bench {
namespace {

ViewInputs onlineInputs() {
    ViewInputs inputs;
    inputs.root = "/home/zhang/Pictures/Oskeltra";
    inputs.status = onlineStatus();
    return inputs;
}

// The state alone, with the image made once beforehand.
void ViewStateOnline(benchmark::State& state) {
    ViewInputs inputs = onlineInputs();
    const QImage image = *pairingImage(inputs.status->pairing);
    inputs.pairingImage = [image](const std::string&) { return std::optional<QImage>(image); };
    for (auto _ : state)
        benchmark::DoNotOptimize(makeViewState(inputs));
}
BENCHMARK(ViewStateOnline);

// The state as a rebuild makes it: the image drawn afresh, then compared with the last.
void ViewStateOnlineWithImage(benchmark::State& state) {
    ViewInputs inputs = onlineInputs();
    inputs.pairingImage = pairingImage;
    const ViewState last = makeViewState(inputs);
    for (auto _ : state) {
        ViewState next = makeViewState(inputs);
        benchmark::DoNotOptimize(next == last);
    }
}
BENCHMARK(ViewStateOnlineWithImage);

struct OnlineView {
    std::shared_ptr<LibraryModel> model = LibraryModel::create(stillPorts());
    std::unique_ptr<LibraryView> view;
    QImage frame{LibraryView::contentWidth, LibraryView::contentHeight,
                 QImage::Format_ARGB32_Premultiplied};

    OnlineView() {
        model->root = std::string("/home/zhang/Pictures/Oskeltra");
        model->status = onlineStatus();
        view = std::make_unique<LibraryView>(model);
        view->ensurePolished();
        QCoreApplication::processEvents();
        if (view->state().pairingContent != PairingContent::QrImage)
            throw std::logic_error("the view must show the QR image");
    }

    void poll(const HostStatus& status) {
        // What one successful poll publishes: the status, then the emptied error.
        model->status = status;
        model->error = std::string();
        QCoreApplication::sendPostedEvents();
    }

    void paint() {
        QPainter painter(&frame);
        view->render(&painter);
    }
};

// A poll whose answer changed the pairing: rebuild, apply, and paint the whole view.
void ViewRebuildAndPaintOnline(benchmark::State& state) {
    OnlineView online;
    const HostStatus first = onlineStatus('A');
    const HostStatus second = onlineStatus('B');
    bool flip = false;
    for (auto _ : state) {
        online.poll((flip = !flip) ? second : first);
        online.paint();
    }
}
BENCHMARK(ViewRebuildAndPaintOnline)->Unit(benchmark::kMicrosecond);

// A poll whose answer is what the window already shows: one rebuild, nothing to apply.
void ViewRebuildUnchanged(benchmark::State& state) {
    OnlineView online;
    const HostStatus same = onlineStatus('A');
    for (auto _ : state)
        online.poll(same);
}
BENCHMARK(ViewRebuildUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace oskeltra::bench
