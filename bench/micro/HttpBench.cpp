// One status request and its answer over loopback, through each adapter of the HTTP port,
// against an httplib server set up as the host's (keep-alive, TCP_NODELAY).

#include "bench/micro/QtHttpSessionFactory.h"
#include "bench/micro/Samples.h"
#include "platform/posix/SocketHttpSessionFactory.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdexcept>
#include <thread>

namespace oskeltra::bench {
namespace {

// The constructor returns once the server is running on its own thread, so start-up stays out of
// the timing.
class StatusServer {
public:
    StatusServer() {
        server.set_tcp_nodelay(true);
        // A million requests and 30 idle seconds per connection let iterations reuse one
        // connection instead of timing reconnects.
        server.set_keep_alive_max_count(1'000'000);
        server.set_keep_alive_timeout(30);
        server.Get("/desktop/status",
                   [body = sampleBody()](const httplib::Request&, httplib::Response& response) {
                       response.set_content(body, "application/json");
                   });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~StatusServer() {
        // Stopping makes listen_after_bind return; without the join, destroying the running thread
        // would end the program.
        server.stop();
        thread.join();
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port) + "/desktop/status";
    }

private:
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

template <typename Factory> void StatusRequest(benchmark::State& state) {
    StatusServer server;
    // The factory is a temporary, so the session must work without it. Declared after the server,
    // the session is destroyed first.
    auto session = Factory().makeSession(HttpSessionConfig{});
    HttpRequest request;
    request.method = "GET";
    request.url = server.url();
    request.headers = {{"Authorization", "Bearer " + std::string(64, 'A')}};
    for (auto _ : state) {
        bool done = false;
        int status = 0;
        // The callback writes to locals of this iteration, which is sound because the loop below
        // does not leave before it has run.
        session->send(request, [&](HttpResult result) {
            done = true;
            status = result.statusCode;
        });
        // Any event can wake this wait, hence the loop on done. The adapter must deliver its
        // result through this thread's event loop.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (status != 200)
            throw std::runtime_error("the request must succeed");
    }
}
BENCHMARK_TEMPLATE(StatusRequest, QtHttpSessionFactory)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(StatusRequest, SocketHttpSessionFactory)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace oskeltra::bench
