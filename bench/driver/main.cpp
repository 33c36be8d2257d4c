// Runs the application's bench harness and the floor program side by side, alternating,
// each in a temporary home whose settings already hold a library folder, collects what their
// probes report and prints one table of figures, floors and ratios.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Options {
    std::string app;
    std::string bare;
    int starts = 9;
    int pollRuns = 3;
    int polls = 100;
    int warmup = 10;
    int intervalMs = 50;
    std::string micro;
    std::string doc;
    std::string command;
    bool check = false;
    bool dump = false;
};

using Report = std::map<std::string, long long>;

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

fs::path makeHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oskeltra-bench-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    const fs::path home(pattern);
    fs::create_directories(home / ".config/Oskeltra");
    fs::create_directories(home / "Pictures");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(home / ".config/Oskeltra/Oskeltra.conf")
        << "[General]\nLibraryDirectory=" << (home / "Pictures/Oskeltra").string() << "\n";
    return home;
}

// One run of one program; what its probes reported, with "start" at the spawn.
std::optional<Report> runOnce(const std::string& program, const std::vector<std::string>& args,
                              const Options& options, const std::string& until,
                              std::chrono::seconds limit) {
    const fs::path home = makeHome();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");

    std::vector<std::string> environment;
    static const char* replaced[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                     "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TAVRIN_PHONE_BIND",
                                     "TAVRIN_PHONE_PORT"};
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto name = text.substr(0, text.find('='));
        if (std::none_of(std::begin(replaced), std::end(replaced),
                         [&](const char* r) { return name == r; }) &&
            name.rfind("OSKELTRA_BENCH_", 0) != 0)
            environment.push_back(text);
    }
    environment.push_back("HOME=" + home.string());
    environment.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    environment.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
    environment.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    environment.push_back("XDG_STATE_HOME=" + (home / ".local/state").string());
    environment.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    // The sandbox has no address for the phone's listener but loopback.
    environment.push_back("TAVRIN_PHONE_BIND=127.0.0.1");
    environment.push_back("TAVRIN_PHONE_PORT=0");
    environment.push_back("OSKELTRA_BENCH_REPORT_FD=3");
    environment.push_back("OSKELTRA_BENCH_INTERVAL_MS=" + std::to_string(options.intervalMs));
    environment.push_back("OSKELTRA_BENCH_WARMUP=" + std::to_string(options.warmup));
    environment.push_back("OSKELTRA_BENCH_POLLS=" + std::to_string(options.polls));
    environment.push_back("OSKELTRA_BENCH_UNTIL=" + until);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& argument : argvText)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    pid_t pid = -1;
    const std::int64_t start = monotonicNs();
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                     envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (failed != 0) {
        ::close(pipeFds[0]);
        fs::remove_all(home);
        return std::nullopt;
    }

    Report report{{"start", start}};
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd entry{pipeFds[0], POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        char buffer[1024];
        const auto got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto newline = pending.find('\n'); newline != std::string::npos;
             newline = pending.find('\n')) {
            std::istringstream line(pending.substr(0, newline));
            pending.erase(0, newline + 1);
            std::string name;
            long long value = 0;
            if (line >> name >> value)
                report.emplace(name, value);
        }
    }
    ::close(pipeFds[0]);
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    // A program that closed its pipe but lingers is ended after a grace period.
    for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // The host follows its parent out; give it a moment before its folder goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::error_code ignored;
    fs::remove_all(home, ignored);
    if (timedOut) {
        std::cerr << "bench: " << program << " did not finish in time\n";
        return std::nullopt;
    }
    if (options.dump) {
        std::cerr << fs::path(program).filename().string() << ":";
        for (const auto& [name, value] : report)
            if (value > start)
                std::cerr << " " << name << "=" << (value - start) / 1000 / 1000.0;
        std::cerr << "\n";
    }
    return report;
}

double median(std::vector<double> values) {
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Samples {
    std::map<std::string, std::vector<double>> values;
    void add(const std::string& name, double value) { values[name].push_back(value); }
    double get(const std::string& name) const {
        auto found = values.find(name);
        return found == values.end() ? std::nan("") : median(found->second);
    }
    std::size_t count(const std::string& name) const {
        auto found = values.find(name);
        return found == values.end() ? 0 : found->second.size();
    }
};

void collect(const Report& r, Samples& s, int polls) {
    const auto has = [&](const char* name) { return r.count(name) > 0; };
    const auto ms = [&](const char* from, const char* to) {
        return static_cast<double>(r.at(to) - r.at(from)) / 1e6;
    };
    if (has("paint"))
        s.add("start", ms("start", "paint"));
    if (has("line") && has("ready"))
        s.add("lineToReady", ms("line", "ready"));
    if (has("line") && has("status"))
        s.add("lineToStatus", ms("line", "status"));
    if (has("line") && has("shown"))
        s.add("lineToShown", ms("line", "shown"));
    if (has("line2") && has("ready2"))
        s.add("lineToReady2", ms("line2", "ready2"));
    if (has("line2") && has("status2"))
        s.add("lineToStatus2", ms("line2", "status2"));
    if (has("line2") && has("shown2"))
        s.add("lineToShown2", ms("line2", "shown2"));
    if (has("exit") && has("stopped"))
        s.add("exitToStopped", ms("exit", "stopped"));
    if (has("cpu0") && has("cpu1")) {
        s.add("cpuPerPoll", static_cast<double>(r.at("cpu1") - r.at("cpu0")) / 1e6 / polls);
        s.add("answered", static_cast<double>(r.at("answers1") - r.at("answers0")));
    }
    if (has("rss"))
        s.add("rss", static_cast<double>(r.at("rss")) / 1024);
    if (has("anon"))
        s.add("anon", static_cast<double>(r.at("anon")) / 1024);
    if (has("pss"))
        s.add("pss", static_cast<double>(r.at("pss")) / 1024);
}

std::string fixed(double value, int digits) {
    if (std::isnan(value))
        return "–";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string firstLine(const std::string& path, const std::string& prefix = "") {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (prefix.empty() || line.rfind(prefix, 0) == 0)
            return prefix.empty() ? line : line.substr(line.find(':') + 2);
    return "unknown";
}

struct Row {
    std::string figure;
    std::string key;
    int digits;
    // A goal on the ratio, or on the application's own figure; 0 for none.
    double ratioGoal = 0;
    double absoluteGoal = 0;
    std::string floorNote = "";
};

std::string table(const Samples& app, const Samples& bare, const Options& options,
                  std::vector<std::string>& verdicts) {
    const std::vector<Row> rows = {
        {"Start to first paint of the window (ms)", "start", 1, 1.15},
        {"Resident memory after " + std::to_string(options.polls) + " polls (MiB, RSS)", "rss", 1,
         1.25},
        {"  of which anonymous (MiB)", "anon", 1},
        {"  proportional share (MiB, PSS)", "pss", 1},
        {"CPU time per status poll (ms)", "cpuPerPoll", 3, 2.0},
        {"At launch: readiness line to the port handled on the main thread (ms)", "lineToReady",
         2},
        {"At launch: readiness line to first decoded status (ms)", "lineToStatus", 2},
        {"At launch: readiness line to QR code painted (ms)", "lineToShown", 2, 0, 10,
         " (floor: its status text painted)"},
        {"After a restart (window up): readiness line to the port handled (ms)", "lineToReady2",
         2},
        {"After a restart: readiness line to first decoded status (ms)", "lineToStatus2", 2},
        {"After a restart: readiness line to QR code painted (ms)", "lineToShown2", 2, 0, 10},
        {"Host exit to stopped-service text published (ms)", "exitToStopped", 2, 0, 5,
         " (floor: text set)"},
    };
    std::ostringstream out;
    out << "| Figure | Oskeltra | Floor | Ratio | Goal | Met |\n";
    out << "|---|---:|---:|---:|---|---|\n";
    for (const Row& row : rows) {
        const double a = app.get(row.key);
        const double b = bare.get(row.key);
        const double ratio = a / b;
        std::string goal = "–";
        std::string met = "";
        if (row.ratioGoal > 0) {
            goal = "≤ " + fixed(row.ratioGoal, 2) + " × floor";
            met = std::isnan(ratio) ? "?" : ratio <= row.ratioGoal ? "yes" : "no";
        } else if (row.absoluteGoal > 0) {
            goal = "< " + fixed(row.absoluteGoal, 0) + " ms";
            met = std::isnan(a) ? "?" : a < row.absoluteGoal ? "yes" : "no";
        }
        out << "| " << row.figure << row.floorNote << " | " << fixed(a, row.digits) << " | "
            << fixed(b, row.digits) << " | " << fixed(ratio, 2) << " | " << goal << " | " << met
            << " |\n";
        if (!met.empty())
            verdicts.push_back(row.key + ": " + met);
    }
    out << "\nSamples (Oskeltra / floor): start " << app.count("start") << " / "
        << bare.count("start") << ", polls runs " << app.count("cpuPerPoll") << " / "
        << bare.count("cpuPerPoll") << "; answers counted in the poll window (median): "
        << fixed(app.get("answered"), 0) << " / " << fixed(bare.get("answered"), 0)
        << " of " << options.polls << ".\n";
    return out.str();
}

std::string microTable(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return "";
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object() || !json.contains("benchmarks"))
        return "";
    const std::map<std::string, double> goalsUs = {{"PairingImage120Bytes", 150}};
    std::ostringstream out;
    out << "| Micro-benchmark | Time per call (µs) | CPU per call (µs) | Goal | Met |\n";
    out << "|---|---:|---:|---|---|\n";
    for (const auto& b : json["benchmarks"]) {
        if (b.value("run_type", "") == "aggregate" && b.value("aggregate_name", "") != "median")
            continue;
        const std::string name = b.value("run_name", b.value("name", ""));
        const std::string unit = b.value("time_unit", "ns");
        const double scale = unit == "ns" ? 1e-3 : unit == "us" ? 1 : unit == "ms" ? 1e3 : 1e6;
        const double real = b.value("real_time", 0.0) * scale;
        const double cpu = b.value("cpu_time", 0.0) * scale;
        std::string goal = "–", met = "";
        if (auto found = goalsUs.find(name); found != goalsUs.end()) {
            goal = "< " + fixed(found->second, 0) + " µs";
            met = real < found->second ? "yes" : "no";
        }
        out << "| " << name << " | " << fixed(real, 2) << " | " << fixed(cpu, 2) << " | " << goal
            << " | " << met << " |\n";
    }
    return out.str();
}

// The measured part goes between the markers; whatever the page says around them stays.
void writeDoc(const std::string& path, const std::string& measured) {
    static const std::string begin = "<!-- bench/run writes from here -->\n";
    static const std::string end = "<!-- bench/run writes up to here -->\n";
    std::string before, after;
    if (std::ifstream in(path); in) {
        const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto from = old.find(begin);
        const auto to = old.find(end);
        if (from != std::string::npos && to != std::string::npos && to > from) {
            before = old.substr(0, from);
            after = old.substr(to + end.size());
        }
    }
    std::ofstream(path) << before << begin << measured << end << after;
}

void usage() {
    std::cerr << "usage: oskeltra-bench-driver --app PATH --bare PATH [--starts N] [--poll-runs N]"
                 " [--polls N] [--warmup N] [--interval-ms N] [--micro JSON] [--doc FILE]"
                 " [--command TEXT] [--check] [--dump]\n";
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--check" || key == "--dump") {
            (key == "--check" ? options.check : options.dump) = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const std::string value = argv[i + 1];
        if (key == "--app")
            options.app = value;
        else if (key == "--bare")
            options.bare = value;
        else if (key == "--starts")
            options.starts = std::stoi(value);
        else if (key == "--poll-runs")
            options.pollRuns = std::stoi(value);
        else if (key == "--polls")
            options.polls = std::stoi(value);
        else if (key == "--warmup")
            options.warmup = std::stoi(value);
        else if (key == "--interval-ms")
            options.intervalMs = std::stoi(value);
        else if (key == "--micro")
            options.micro = value;
        else if (key == "--doc")
            options.doc = value;
        else if (key == "--command")
            options.command = value;
        else {
            usage();
            return 2;
        }
    }
    if (options.app.empty() || options.bare.empty()) {
        usage();
        return 2;
    }

    const std::string loadBefore = firstLine("/proc/loadavg");
    Samples app, bare;
    const std::vector<std::string> bareArgs{"--poll"};
    const auto startLimit = std::chrono::seconds(30);
    const auto pollLimit = std::chrono::seconds(
        30 + (options.warmup + options.polls) * options.intervalMs * 3 / 1000);
    // Alternating, so that a change in the machine's load meets both alike.
    for (int i = 0; i < options.starts; ++i) {
        if (auto r = runOnce(options.bare, bareArgs, options, "shown", startLimit))
            collect(*r, bare, options.polls);
        if (auto r = runOnce(options.app, {}, options, "shown", startLimit))
            collect(*r, app, options.polls);
        std::cerr << "." << std::flush;
    }
    for (int i = 0; i < options.pollRuns; ++i) {
        if (auto r = runOnce(options.bare, bareArgs, options, "polls", pollLimit))
            collect(*r, bare, options.polls);
        if (auto r = runOnce(options.app, {}, options, "polls", pollLimit))
            collect(*r, app, options.polls);
        std::cerr << "o" << std::flush;
    }
    std::cerr << "\n";
    const std::string loadAfter = firstLine("/proc/loadavg");

    std::vector<std::string> verdicts;
    const std::string figures = table(app, bare, options, verdicts);
    const std::string micro = options.micro.empty() ? "" : microTable(options.micro);
    std::cout << figures;
    if (!micro.empty())
        std::cout << "\n" << micro;

    if (!options.doc.empty()) {
        char date[64];
        const std::time_t now = std::time(nullptr);
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
        std::ostringstream doc;
        doc << "# Performance\n\n"
            << "What the application costs while it sits in the tray, measured side by side "
               "with its floor: `bench/bare`, a bare Qt Widgets program with one fixed 570 × 378 "
               "window and one Chinese label in the Simplified Chinese face, Qt Widgets and "
               "Network linked, which in its polling mode launches the same substitute host and "
               "polls it in the least costly way (one keep-alive socket, one GET, the body "
               "parsed as JSON). Every figure is the median of its runs; the ratio is "
               "Oskeltra's figure over the floor's from the same run, so a busy machine moves "
               "both alike.\n\n"
            << "## Latest run\n\n"
            << "- Date: " << date << "\n"
            << "- Command: `" << options.command << "`\n"
            << "- Machine: " << std::thread::hardware_concurrency() << " cores, "
            << firstLine("/proc/cpuinfo", "model name") << "; load average before "
            << loadBefore.substr(0, loadBefore.find(' ', loadBefore.find(' ',
                                                      loadBefore.find(' ') + 1) + 1))
            << ", after "
            << loadAfter.substr(0, loadAfter.find(' ', loadAfter.find(' ',
                                                    loadAfter.find(' ') + 1) + 1))
            << ". Other processes (builds and tests of other work) may have been loading the "
               "machine during the run; the ratios are meant to stand that, the absolute "
               "figures less so.\n"
            << "- Runs: " << options.starts << " start runs and " << options.pollRuns
            << " poll runs of each program, alternating; poll runs make " << options.warmup
            << " warm-up polls, then " << options.polls << " measured polls "
            << options.intervalMs << " ms apart (the production interval is 3.0 s; the bench "
               "harness shortens it through the timer port only).\n"
            << "- Display: "
            << (std::getenv("DISPLAY") ? std::string("Xvfb (") + std::getenv("DISPLAY") + ")"
                                       : std::string("Qt offscreen platform"))
            << "\n\n"
            << figures << "\n";
        if (!micro.empty())
            doc << "## Micro-benchmarks\n\n" << micro << "\n";
        doc << "## How each figure is taken\n\n"
            << "- Start to first paint: from just before the driver spawns the program to the "
               "end of the last paint event of the window's first frame (the bench application "
               "object times every paint).\n"
            << "- Resident memory: `VmRSS` (and `RssAnon`, `Pss`) of the process, read by the "
               "process itself right after the last measured poll tick.\n"
            << "- CPU per poll: `CLOCK_PROCESS_CPUTIME_ID` (every thread of the process) at "
               "the warm-up's last tick and at the last measured tick, divided by the number of "
               "polls: the request, the answer, the decoding, the model's publications, the "
               "view's rebuild and anything the process does between ticks.\n"
            << "- Readiness line: the moment the reader has the whole first line of the host's "
               "output; first decoded status: the model publishes a status (the floor: its JSON "
               "is parsed); QR painted: the QR code's widget has finished painting the image "
               "(the floor: its label has painted the status text).\n"
            << "- Host exit: a pidfd on the host becomes readable in a thread of the bench "
               "(after the bench sent the host SIGTERM); stopped text: the model publishes "
               "the stopped-service text in `error` (the floor: it sets its label).\n";
        writeDoc(options.doc, doc.str());
    }
    // A figure that no run produced means a program or a probe is broken.
    if (options.check) {
        for (const char* key : {"start", "rss", "cpuPerPoll", "lineToStatus", "lineToShown",
                                "lineToShown2", "exitToStopped"}) {
            if (std::isnan(app.get(key)) || std::isnan(bare.get(key))) {
                std::cerr << "bench: no figure for " << key << "\n";
                return 1;
            }
        }
    }
    return 0;
}
