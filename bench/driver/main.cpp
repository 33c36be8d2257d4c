// Runs the application's bench harness and the floor program side by side, alternating,
// each in a temporary home whose settings already hold a library folder, collects what their
// probes report and prints one table of figures, floors and ratios.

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
#include <nlohmann/json.hpp>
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

// Turns timestamps and counters written by two child programs into medians, per-pair ratios and
// goal verdicts. main runs pairs through runOnce, which spawns a program, reads "name value" lines
// from its pipe until end of file and reaps it; collect turns each report into named samples and
// pairUp merges them into the running totals. After the pairs, restTable keeps both programs alive
// together and reads their usage from /proc. The tables return text and append verdicts, which
// main prints and, if asked, writes into a page. A missing figure travels as NaN and appears as a
// dash. The environment declared here is the base for what the children get.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Options {
    std::string app;
    std::string bare;
    int starts = 9;
    int pollRuns = 3;
    // This count is sent to the programs and is also the divisor for CPU per poll, so the two uses
    // have to stay the same number.
    int polls = 100;
    int warmup = 10;
    // Used for the paired runs only; the rest run passes its own 3000 ms.
    int intervalMs = 50;
    // The rest run: both programs side by side at the production interval; 0 skips it.
    int restSeconds = 120;
    std::string micro;
    std::string doc;
    std::string command;
    bool check = false;
    bool dump = false;
};

using Report = std::map<std::string, long long>;

// CLOCK_MONOTONIC is shared by all processes of the machine and is not moved by changes to the
// wall clock, so a time taken here can be subtracted from one that a child took on the same clock.
std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

fs::path makeHome() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string,
    // and afterwards it holds the real path. An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oskeltra-bench-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    const fs::path home(pattern);
    fs::create_directories(home / ".config/Oskeltra");
    fs::create_directories(home / "Pictures");
    fs::create_directories(home / "run");
    // The XDG base directory rules want a runtime directory that only its owner can enter, hence
    // mode 0700 whatever the umask gave.
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(home / ".config/Oskeltra/Oskeltra.conf")
        << "[General]\nLibraryDirectory=" << (home / "Pictures/Oskeltra").string() << "\n";
    return home;
}

// The holder owns all of it: the read end in reports must be closed, and reap must be called to
// collect the process and remove its home. start is the clock just before the spawn, in
// nanoseconds.
struct Spawned {
    pid_t pid = -1;
    int reports = -1;
    fs::path home;
    std::int64_t start = 0;
};

// Starts one program in a home of its own, its probes reporting on a pipe.
std::optional<Spawned> spawnProgram(const std::string& program,
                                    const std::vector<std::string>& args, const Options& options,
                                    const std::string& until, int intervalMs) {
    const fs::path home = makeHome();
    int pipeFds[2];
    // Close-on-exec keeps both original descriptors out of the child. The copy made by dup2 does
    // not carry the flag, so the child keeps the write end as descriptor 3 alone.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");

    std::vector<std::string> environment;
    static const char* replaced[] = {
        "HOME",           "XDG_CONFIG_HOME", "XDG_CACHE_HOME",    "XDG_DATA_HOME",
        "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TAVRIN_PHONE_BIND", "TAVRIN_PHONE_PORT"};
    // Inherited entries that are set again below are dropped first, since with two entries of one
    // name a lookup may find the old one. For "HOME=/home/u" the name compared is "HOME". Entries
    // starting with OSKELTRA_BENCH_ go too, so settings in the caller's shell cannot leak into a
    // run.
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
    // The number must match the target descriptor of the dup2 action below.
    environment.push_back("OSKELTRA_BENCH_REPORT_FD=3");
    environment.push_back("OSKELTRA_BENCH_INTERVAL_MS=" + std::to_string(intervalMs));
    environment.push_back("OSKELTRA_BENCH_WARMUP=" + std::to_string(options.warmup));
    environment.push_back("OSKELTRA_BENCH_POLLS=" + std::to_string(options.polls));
    environment.push_back("OSKELTRA_BENCH_UNTIL=" + until);
    // The pointers refer to the strings' own storage, so they are gathered only after the last
    // entry was added. A later push_back to environment could move the strings and leave these
    // pointers dangling.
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
    // With /dev/null as standard input, a program that reads from it gets end of file at once
    // instead of the driver's terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    pid_t pid = -1;
    // Read as late as possible before the spawn, so that process creation and loading count as
    // start-up but building the home and the environment does not.
    const std::int64_t start = monotonicNs();
    // posix_spawn takes the path as given, without a search through PATH, and returns the error
    // number instead of setting errno. The write end is closed right after it on both outcomes:
    // while the driver held it, reading the pipe would never reach end of file.
    const int failed =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (failed != 0) {
        ::close(pipeFds[0]);
        fs::remove_all(home);
        return std::nullopt;
    }
    return Spawned{pid, pipeFds[0], home, start};
}

// Takes the whole lines of `text` into `report`, keeping an unfinished one.
void takeLines(std::string& pending, Report& report) {
    // A read may end in the middle of a line. With "paint 12\nsho" pending, paint is stored as 12
    // and "sho" stays until the next chunk completes it.
    for (auto newline = pending.find('\n'); newline != std::string::npos;
         newline = pending.find('\n')) {
        std::istringstream line(pending.substr(0, newline));
        pending.erase(0, newline + 1);
        std::string name;
        long long value = 0;
        // A line without a name and a whole number is skipped. emplace keeps the value already
        // there, so when a name is reported twice the first one counts; this also protects the
        // "start" entry that runOnce puts in beforehand.
        if (line >> name >> value)
            report.emplace(name, value);
    }
}

// Waits for the program to end (ending it after a grace period) and removes its home.
void reap(const Spawned& spawned) {
    int status = 0;
    // 500 tries of 10 ms give the program about 5 s to leave by itself. Once a try has collected
    // it, the waitpid after the loop returns -1 rather than 0, so the kill is skipped and no
    // signal goes to a pid that is no longer ours.
    for (int i = 0; i < 500 && ::waitpid(spawned.pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(spawned.pid, &status, WNOHANG) == 0) {
        ::kill(spawned.pid, SIGKILL);
        ::waitpid(spawned.pid, &status, 0);
    }
    // The host follows its parent out; give it a moment before its folder goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // With an error code the removal does not throw, so a file left behind or still being written
    // does not end the whole bench.
    std::error_code ignored;
    fs::remove_all(spawned.home, ignored);
}

// One run of one program; what its probes reported, with "start" at the spawn.
std::optional<Report> runOnce(const std::string& program, const std::vector<std::string>& args,
                              const Options& options, const std::string& until,
                              std::chrono::seconds limit) {
    const auto spawned = spawnProgram(program, args, options, until, options.intervalMs);
    if (!spawned)
        return std::nullopt;
    const pid_t pid = spawned->pid;
    int pipeFds[1] = {spawned->reports};
    const std::int64_t start = spawned->start;
    // The start time sits among the reported names, so collect can measure from it as from any
    // other moment.
    Report report{{"start", start}};
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timedOut = false;
    for (;;) {
        // The time left is worked out anew in each round, so a program that keeps reporting cannot
        // push its deadline back.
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
        // Zero is end of file: no process holds the write end any more, which is how a run
        // normally finishes.
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        takeLines(pending, report);
    }
    ::close(pipeFds[0]);
    // Killing first spares the grace period in reap, which would otherwise wait for a program that
    // has already used up its limit.
    if (timedOut)
        ::kill(pid, SIGKILL);
    // A program that closed its pipe but lingers is ended after a grace period.
    reap(*spawned);
    // The lines received before the timeout are dropped, so a half-finished run adds nothing to
    // the figures.
    if (timedOut) {
        std::cerr << "bench: " << program << " did not finish in time\n";
        return std::nullopt;
    }
    if (options.dump) {
        std::cerr << fs::path(program).filename().string() << ":";
        // Times are printed relative to the spawn. The comparison leaves out start itself and
        // counters smaller than it. The whole-number division by 1000 cuts to microseconds first:
        // 1234567 ns becomes 1234, then 1.234 ms.
        for (const auto& [name, value] : report)
            if (value > start)
                std::cerr << " " << name << "=" << (value - start) / 1000 / 1000.0;
        std::cerr << "\n";
    }
    return report;
}

// The values are taken by copy, so sorting leaves the caller's samples in run order. An even count
// gives the mean of the two middle values: 1, 2, 4, 9 gives 3.
double median(std::vector<double> values) {
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The p-quantile by linear interpolation between the closest ranks.
double quantile(std::vector<double> values, double p) {
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    // For 10, 20, 30, 40 and p = 0.25 the position is 0.75, so the result lies three quarters of
    // the way from 10 to 20, at 17.5.
    const double at = p * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(at));
    // Clamped because p = 1, or a single value, puts the lower rank on the last element.
    const auto high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

// Values gathered under a figure's name, in the order they came. Looking up a name that was never
// added gives NaN, or a count of zero, and does not create an entry, so the tables can ask for any
// figure.
struct Samples {
    std::map<std::string, std::vector<double>> values;
    void add(const std::string& name, double value) { values[name].push_back(value); }
    double get(const std::string& name) const {
        auto found = values.find(name);
        return found == values.end() ? std::nan("") : median(found->second);
    }
    double quartile(const std::string& name, double p) const {
        auto found = values.find(name);
        return found == values.end() ? std::nan("") : quantile(found->second, p);
    }
    std::size_t count(const std::string& name) const {
        auto found = values.find(name);
        return found == values.end() ? 0 : found->second.size();
    }
};

// Both runs of a pair saw the same moment of the machine; their ratio is what counts, and
// its median over the pairs is not moved by which of the two went first.
void pairUp(const Samples& appRun, const Samples& bareRun, Samples& app, Samples& bare,
            Samples& ratios) {
    for (const auto& [name, values] : appRun.values)
        for (double value : values)
            app.add(name, value);
    for (const auto& [name, values] : bareRun.values)
        for (double value : values)
            bare.add(name, value);
    // With one run of each program in a pair, a name has at most one value per side, and the front
    // value over the median is simply app over floor: 120 ms against 100 ms adds 1.2. If the floor
    // lacks the figure, get returns NaN, the comparison is false and no ratio is added, though the
    // application's own value still counts in its median.
    for (const auto& [name, values] : appRun.values) {
        const double b = bareRun.get(name);
        if (!values.empty() && b > 0)
            ratios.add(name, values.front() / b);
    }
}

// Start-up figures come from the start runs only; the poll runs start the same way, but
// counting them too would mix two kinds of run in one figure.
void collect(const Report& r, Samples& s, int polls, bool startRun) {
    // Each figure needs both of its ends. The check comes before every lookup of a time because
    // at() throws on a missing name, and a run reports only the names that its kind reaches.
    const auto has = [&](const char* name) { return r.count(name) > 0; };
    const auto ms = [&](const char* from, const char* to) {
        return static_cast<double>(r.at(to) - r.at(from)) / 1e6;
    };
    // The run-kind test guards the two figures measured from the spawn. Those below are taken from
    // whichever run reported their names.
    if (startRun && has("paint"))
        s.add("start", ms("start", "paint"));
    // What the user waits for: the program started to the pairing code on screen (the
    // floor: its first status text painted).
    if (startRun && has("shown"))
        s.add("startToShown", ms("start", "shown"));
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
    // The CPU readings are expected to come together with answers0 and answers1, which are looked
    // up without a test. The readings are in nanoseconds: a difference of 30,000,000 over 100
    // polls gives 0.3 ms per poll.
    if (has("cpu0") && has("cpu1")) {
        s.add("cpuPerPoll", static_cast<double>(r.at("cpu1") - r.at("cpu0")) / 1e6 / polls);
        s.add("answered", static_cast<double>(r.at("answers1") - r.at("answers0")));
    }
    // The memory values arrive in KiB and are kept in MiB, so 51200 becomes 50.
    if (has("rss"))
        s.add("rss", static_cast<double>(r.at("rss")) / 1024);
    if (has("anon"))
        s.add("anon", static_cast<double>(r.at("anon")) / 1024);
    if (has("pss"))
        s.add("pss", static_cast<double>(r.at("pss")) / 1024);
}

std::string fixed(double value, int digits) {
    // This is where a missing figure becomes a dash, so callers can pass medians and ratios on
    // without testing them.
    if (std::isnan(value))
        return "–";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string firstLine(const std::string& path, const std::string& prefix = "") {
    std::ifstream in(path);
    std::string line;
    // Without a prefix the first line comes back whole. With one, the text after the colon and the
    // one space behind it is returned: "model name : X" gives "X". A file that cannot be opened,
    // or has no matching line, gives "unknown".
    while (std::getline(in, line))
        if (prefix.empty() || line.rfind(prefix, 0) == 0)
            return prefix.empty() ? line : line.substr(line.find(':') + 2);
    return "unknown";
}

// The rows are filled by position, so the order of these fields matters; members left out of a row
// keep the defaults below. The key must be a name that collect adds, otherwise the row shows
// dashes only.
struct Row {
    std::string figure;
    std::string key;
    int digits;
    // A goal on the ratio, or on the application's own figure; 0 for none.
    double ratioGoal = 0;
    double absoluteGoal = 0;
    std::string floorNote = "";
};

std::string table(const Samples& app, const Samples& bare, const Samples& ratios,
                  const Options& options, std::vector<std::string>& verdicts) {
    // The goal for CPU per poll depends on the interval: at the production 3 s the fixed
    // costs of a poll are all there is; at short intervals the floor's own loop is a larger
    // share of its figure.
    const double pollGoal = options.intervalMs >= 3000 ? 1.5 : 1.3;
    const std::vector<Row> rows = {
        {"Start to first paint of the window (ms)", "start", 1, 1.10},
        {"Start to the pairing code painted (ms)", "startToShown", 1, 1.15, 0,
         " (floor: to its first status text painted)"},
        {"Resident memory after " + std::to_string(options.polls) + " polls (MiB, RSS)", "rss", 1,
         1.15},
        {"  of which anonymous (MiB)", "anon", 1},
        {"  proportional share (MiB, PSS)", "pss", 1},
        {"CPU time per status poll, " + std::to_string(options.intervalMs) + " ms apart (ms)",
         "cpuPerPoll", 3, pollGoal},
        {"At launch: readiness line to the port handled on the main thread (ms)", "lineToReady", 2},
        {"At launch: readiness line to first decoded status (ms)", "lineToStatus", 2},
        {"At launch: readiness line to QR code painted (ms)", "lineToShown", 2, 0, 10,
         " (floor: its status text painted)"},
        {"After a restart (window up): readiness line to the port handled (ms)", "lineToReady2", 2},
        {"After a restart: readiness line to first decoded status (ms)", "lineToStatus2", 2},
        {"After a restart: readiness line to QR code painted (ms)", "lineToShown2", 2, 0, 10},
        {"Host exit to stopped-service text published (ms)", "exitToStopped", 2, 0, 5,
         " (floor: text set)"},
    };
    std::ostringstream out;
    out << "| Figure | Oskeltra | Floor | Ratio | Quartiles | Goal | Met |\n";
    out << "|---|---:|---:|---:|---:|---|---|\n";
    for (const Row& row : rows) {
        // The ratio is the median of the pairs' ratios, not the quotient of the two medians beside
        // it, so dividing the printed columns may give a slightly different number.
        const double a = app.get(row.key);
        const double b = bare.get(row.key);
        const double ratio = ratios.get(row.key);
        // One ratio has no spread to show, so quartiles appear from two pairs on.
        const std::string spread = ratios.count(row.key) < 2
                                       ? "–"
                                       : fixed(ratios.quartile(row.key, 0.25), 2) + "–" +
                                             fixed(ratios.quartile(row.key, 0.75), 2);
        std::string goal = "–";
        // A row without a goal keeps this empty and therefore adds no verdict. A goal whose figure
        // is missing becomes "?", so that it reads as neither met nor missed.
        std::string met = "";
        // A ratio goal takes precedence when a row has both kinds. It is met at equality, while an
        // absolute goal must be undercut: a ratio of exactly 1.10 passes 1.10, but exactly 10 ms
        // fails a goal of 10.
        if (row.ratioGoal > 0) {
            goal = "≤ " + fixed(row.ratioGoal, 2) + " × floor";
            met = std::isnan(ratio) ? "?" : ratio <= row.ratioGoal ? "yes" : "no";
        } else if (row.absoluteGoal > 0) {
            goal = "< " + fixed(row.absoluteGoal, 0) + " ms";
            met = std::isnan(a) ? "?" : a < row.absoluteGoal ? "yes" : "no";
        }
        out << "| " << row.figure << row.floorNote << " | " << fixed(a, row.digits) << " | "
            << fixed(b, row.digits) << " | " << fixed(ratio, 2) << " | " << spread << " | " << goal
            << " | " << met << " |\n";
        if (!met.empty())
            verdicts.push_back(row.key + ": " + met);
    }
    out << "\nSamples (Oskeltra / floor): start " << app.count("start") << " / "
        << bare.count("start") << ", polls runs " << app.count("cpuPerPoll") << " / "
        << bare.count("cpuPerPoll")
        << "; answers counted in the poll window (median): " << fixed(app.get("answered"), 0)
        << " / " << fixed(bare.get("answered"), 0) << " of " << options.polls << ".\n";
    return out.str();
}

// /proc/loadavg goes on with process counts and the last pid, so "0.10 0.20 0.30 1/200 999" is cut
// to its first three words.
std::string loadAverage(const std::string& line) {
    std::istringstream in(line);
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// What one process has used so far, summed over its threads.
struct Usage {
    bool ok = false;
    double cpuNs = 0;
    long long switches = 0;
    long rssKb = 0;
    int threads = 0;
};

long long statusField(const fs::path& path, const std::string& name) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::atoll(line.c_str() + name.size() + 1);
    return 0;
}

Usage usageOf(pid_t pid) {
    Usage usage;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    // The error code keeps a vanished process from throwing here. The sum covers the threads that
    // exist at the moment of reading.
    for (const auto& task : fs::directory_iterator(proc / "task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double runNs = 0;
        // The first number in schedstat is the time spent running, in nanoseconds. A thread can
        // end between the listing and this read; it is then left out of the time, the switches and
        // the thread count alike.
        if (!(schedstat >> runNs))
            continue;
        usage.cpuNs += runNs;
        usage.switches += statusField(task.path() / "status", "voluntary_ctxt_switches") +
                          statusField(task.path() / "status", "nonvoluntary_ctxt_switches");
        ++usage.threads;
    }
    usage.rssKb = static_cast<long>(statusField(proc / "status", "VmRSS"));
    usage.ok = !error && usage.threads > 0;
    return usage;
}

// Both programs at once, each with its own host, at the production interval: what each of
// the four processes costs while nothing happens.
std::string restTable(const Options& options, std::vector<std::string>& verdicts) {
    // What is known of one program while both start up. Each side needs its own pending text,
    // because chunks from the two pipes arrive interleaved.
    struct Side {
        std::string name;
        std::string program;
        std::vector<std::string> args;
        std::optional<Spawned> spawned;
        Report report;
        std::string pending;
        // The hostpid line marks a side as ready, and its value is the second process to watch on
        // that side.
        bool done() const { return report.count("hostpid") > 0; }
    };
    std::vector<Side> sides{{"Oskeltra", options.app, {}, {}, {}, {}},
                            {"Floor", options.bare, {"--poll"}, {}, {}, {}}};
    for (auto& side : sides)
        side.spawned = spawnProgram(side.program, side.args, options, "rest", 3000);
    // All programs are signalled before the first is reaped, so they shut down at the same time
    // and their grace periods overlap. Sides that failed to spawn are skipped, which makes this
    // usable after a partial start.
    const auto stopAll = [&] {
        for (auto& side : sides)
            if (side.spawned) {
                ::kill(side.spawned->pid, SIGTERM);
                ::close(side.spawned->reports);
            }
        for (auto& side : sides)
            if (side.spawned)
                reap(*side.spawned);
    };
    const auto allUp = [&] {
        return std::all_of(sides.begin(), sides.end(), [](const Side& s) { return s.done(); });
    };
    // Until both have painted their status and hidden the window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // If either spawn failed the loop must not run, since it reads the descriptor of every side
    // without testing it.
    bool ended = !std::all_of(sides.begin(), sides.end(), [](const Side& s) { return s.spawned; });
    while (!ended && !allUp() && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> fds;
        for (auto& side : sides)
            fds.push_back({side.spawned->reports, POLLIN, 0});
        // The 200 ms limit brings control back to the deadline even when neither program writes
        // anything.
        if (::poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        // The descriptors were added in the order of sides, so one index serves both lists.
        for (std::size_t i = 0; i < sides.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[1024];
            const auto got = ::read(fds[i].fd, buffer, sizeof buffer);
            // A program that closes its pipe here has gone before the measurement, so waiting
            // longer is pointless. The rest of this round is still read, and the test after the
            // loop decides.
            if (got <= 0) {
                ended = true;
                continue;
            }
            sides[i].pending.append(buffer, static_cast<std::size_t>(got));
            takeLines(sides[i].pending, sides[i].report);
        }
    }
    // Reached after a failed spawn, an early exit or the deadline. The empty text tells main that
    // there are no figures at rest.
    if (!allUp()) {
        std::cerr << "bench: the rest run did not come up\n";
        stopAll();
        return "";
    }
    // Whatever start-up left pending settles before the first reading (briefly in the smoke).
    std::this_thread::sleep_for(std::chrono::milliseconds(options.restSeconds >= 60 ? 2000 : 300));
    struct Watched {
        std::string name;
        pid_t pid;
        Usage first, last;
    };
    // The order is fixed: 0 the application, 1 its host, 2 the floor, 3 the floor's host. The
    // ratios and goals further down index by these positions.
    std::vector<Watched> watched;
    for (auto& side : sides) {
        watched.push_back({side.name, side.spawned->pid, {}, {}});
        watched.push_back({side.name == "Oskeltra" ? "  its Tavrin" : "  the floor's Tavrin",
                           static_cast<pid_t>(side.report.at("hostpid")),
                           {},
                           {}});
    }
    const auto from = std::chrono::steady_clock::now();
    for (auto& w : watched)
        w.first = usageOf(w.pid);
    std::this_thread::sleep_for(std::chrono::seconds(options.restSeconds));
    for (auto& w : watched)
        w.last = usageOf(w.pid);
    // The elapsed time is measured rather than taken from the option, because the sleep can
    // overrun and the readings take time themselves.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    // The last readings are in, so everything is stopped before the report is built, and the early
    // return below has nothing to clean up.
    stopAll();

    struct Figures {
        double cpu, wakeups;
    };
    std::vector<Figures> figures;
    std::ostringstream out;
    out << "| At rest, " << fixed(seconds, 0)
        << " s | CPU (% of one core) | CPU per 3 s poll (ms) | Wake-ups a minute | RSS at start "
           "(MiB) | RSS at end (MiB) | Threads |\n";
    out << "|---|---:|---:|---:|---:|---:|---:|\n";
    for (const auto& w : watched) {
        // A single process lost on the way voids the whole table. Verdicts are added only further
        // down, so none are left behind for it.
        if (!w.first.ok || !w.last.ok) {
            std::cerr << "bench: " << w.name << " ended during the rest run\n";
            return "";
        }
        // With 60 ms of run time in 120 s this gives 0.05 % of one core; the same 60 ms spread
        // over the 40 polls of that time is 1.5 ms per poll.
        const Figures f{(w.last.cpuNs - w.first.cpuNs) / 1e9 / seconds * 100,
                        static_cast<double>(w.last.switches - w.first.switches) * 60 / seconds};
        figures.push_back(f);
        // Nothing but the poll happens at rest, so the whole run time is the polls' cost.
        const double perPoll = (w.last.cpuNs - w.first.cpuNs) / 1e6 / (seconds / 3.0);
        out << "| " << w.name << " | " << fixed(f.cpu, 4) << " | " << fixed(perPoll, 3) << " | "
            << fixed(f.wakeups, 0) << " | " << fixed(w.first.rssKb / 1024.0, 1) << " | "
            << fixed(w.last.rssKb / 1024.0, 1) << " | " << w.last.threads << " |\n";
    }
    // A floor of zero gives NaN and so a dash, not an infinite ratio.
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : std::nan(""); };
    // The CPU ratio appears twice on purpose of the columns: share of a core and cost per poll
    // both divide the same run time by the same elapsed time, so their ratios are equal.
    out << "| Oskeltra over the floor | " << fixed(ratio(figures[0].cpu, figures[2].cpu), 2)
        << " | " << fixed(ratio(figures[0].cpu, figures[2].cpu), 2) << " | "
        << fixed(ratio(figures[0].wakeups, figures[2].wakeups), 2) << " | "
        << fixed(ratio(watched[0].first.rssKb, watched[2].first.rssKb), 2) << " | "
        << fixed(ratio(watched[0].last.rssKb, watched[2].last.rssKb), 2) << " | |\n";
    out << "| Its Tavrin over the floor's | " << fixed(ratio(figures[1].cpu, figures[3].cpu), 2)
        << " | " << fixed(ratio(figures[1].cpu, figures[3].cpu), 2) << " | "
        << fixed(ratio(figures[1].wakeups, figures[3].wakeups), 2) << " | "
        << fixed(ratio(watched[1].first.rssKb, watched[3].first.rssKb), 2) << " | "
        << fixed(ratio(watched[1].last.rssKb, watched[3].last.rssKb), 2) << " | |\n";
    // 120 a minute is two a second, counted over all threads of the application's host.
    const bool fewWakeups = figures[1].wakeups <= 120;
    const bool cheapHost = figures[1].cpu <= figures[0].cpu;
    out << "\nGoals at rest: the host at most 120 wake-ups a minute ("
        << fixed(figures[1].wakeups, 0) << ": " << (fewWakeups ? "met" : "not met")
        << "); the host's CPU no more than the application's (" << fixed(figures[1].cpu, 4)
        << " % against " << fixed(figures[0].cpu, 4) << " %: " << (cheapHost ? "met" : "not met")
        << ").\n";
    verdicts.push_back(std::string("restHostWakeups: ") + (fewWakeups ? "yes" : "no"));
    verdicts.push_back(std::string("restHostCpu: ") + (cheapHost ? "yes" : "no"));
    // When the floor used no measurable CPU this is NaN, the comparison is false, and the goal
    // counts as not met.
    const double pollRatio = ratio(figures[0].cpu, figures[2].cpu);
    out << "CPU per poll at the production interval at most 1.5 × the floor's ("
        << fixed(pollRatio, 2) << " ×: " << (pollRatio <= 1.5 ? "met" : "not met") << ").\n";
    verdicts.push_back(std::string("restCpuPerPoll: ") + (pollRatio <= 1.5 ? "yes" : "no"));
    return out.str();
}

std::string microTable(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return "";
    // With exceptions turned off, broken JSON yields a discarded value that is not an object, so
    // the test below covers both bad syntax and a wrong shape. Either way the section is left out.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object() || !json.contains("benchmarks"))
        return "";
    // A new pairing code is drawn within one frame at 60 Hz.
    const std::map<std::string, double> goalsUs = {{"PairingImage/2000", 16700}};
    std::ostringstream out;
    out << "| Micro-benchmark | Time per call (µs) | CPU per call (µs) | Goal | Met |\n";
    out << "|---|---:|---:|---|---|\n";
    for (const auto& b : json["benchmarks"]) {
        // When a benchmark is repeated, the results also hold a mean and a deviation for it; of
        // these aggregates only the median is shown. Rows that are not aggregates pass.
        if (b.value("run_type", "") == "aggregate" && b.value("aggregate_name", "") != "median")
            continue;
        // run_name is preferred because name carries a suffix on aggregates, such as "_median",
        // and the lookup in the goals needs the plain form.
        const std::string name = b.value("run_name", b.value("name", ""));
        const std::string unit = b.value("time_unit", "ns");
        // Everything is brought to microseconds: 16,700,000 ns times 0.001 is 16700. A unit other
        // than ns, us or ms is taken as seconds.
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
        // The old page is read completely before the output stream is opened, since opening that
        // stream empties the file.
        const std::string old((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        const auto from = old.find(begin);
        const auto to = old.find(end);
        // Both markers have to be present and in order. Otherwise before and after stay empty and
        // the page is replaced by the markers and the measured part alone. The markers are written
        // back each time so that the next run finds its place again.
        if (from != std::string::npos && to != std::string::npos && to > from) {
            before = old.substr(0, from);
            after = old.substr(to + end.size());
        }
    }
    std::ofstream(path) << before << begin << measured << end << after;
}

void usage() {
    std::cerr << "usage: oskeltra-bench-driver --app PATH --bare PATH [--starts N] [--poll-runs N]"
                 " [--polls N] [--warmup N] [--interval-ms N] [--rest-s N] [--micro JSON]"
                 " [--doc FILE]"
                 " [--command TEXT] [--check] [--dump]\n";
}

} // namespace

// Exit codes: 2 for a wrong command line, 1 when --check finds a figure missing, 0 otherwise. A
// missed goal is only printed and does not change the code.
int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--check" || key == "--dump") {
            (key == "--check" ? options.check : options.dump) = true;
            // These two options take no value, so the step back turns the loop's step of two into
            // one: from index 3 to 2, then on to 4.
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
        else if (key == "--rest-s")
            options.restSeconds = std::stoi(value);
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
    // The two program paths have no usable default; everything else does.
    if (options.app.empty() || options.bare.empty()) {
        usage();
        return 2;
    }

    const std::string loadBefore = firstLine("/proc/loadavg");
    Samples app, bare;
    const std::vector<std::string> bareArgs{"--poll"};
    const auto startLimit = std::chrono::seconds(30);
    // Three times the planned polling time on top of 30 s. With the defaults, 110 polls of 50 ms
    // make 5500 ms, tripled 16500, which whole-number division turns into 16, so the limit is 46
    // s.
    const auto pollLimit =
        std::chrono::seconds(30 + (options.warmup + options.polls) * options.intervalMs * 3 / 1000);
    Samples ratios;
    // Pairs in turn floor first and application first (ABBA): the first of two runs in a
    // row is measurably slower here, and that must not land on one side only.
    const auto pair = [&](int index, const std::string& until, std::chrono::seconds limit) {
        // Fresh samples for every pair keep the ratio within that pair; only pairUp carries values
        // over into the totals.
        Samples appRun, bareRun;
        const bool startRun = until == "shown";
        const auto runBare = [&] {
            // A run that failed or timed out leaves its side empty. The other side's values still
            // count, but the pair gives no ratio.
            if (auto r = runOnce(options.bare, bareArgs, options, until, limit))
                collect(*r, bareRun, options.polls, startRun);
        };
        const auto runApp = [&] {
            if (auto r = runOnce(options.app, {}, options, until, limit))
                collect(*r, appRun, options.polls, startRun);
        };
        if (index % 2 == 0) {
            runBare();
            runApp();
        } else {
            runApp();
            runBare();
        }
        pairUp(appRun, bareRun, app, bare, ratios);
    };
    for (int i = 0; i < options.starts; ++i) {
        pair(i, "shown", startLimit);
        std::cerr << "." << std::flush;
    }
    // The index starts at zero again, so the poll pairs begin with the floor first, as the start
    // pairs did.
    for (int i = 0; i < options.pollRuns; ++i) {
        pair(i, "polls", pollLimit);
        std::cerr << "o" << std::flush;
    }
    std::cerr << "\n";
    // Read before the rest run begins, so the two load figures around it show what the machine was
    // doing at that time.
    const std::string loadMiddle = firstLine("/proc/loadavg");
    std::vector<std::string> restVerdicts;
    const std::string rest = options.restSeconds > 0 ? restTable(options, restVerdicts) : "";
    const std::string loadAfter = firstLine("/proc/loadavg");

    std::vector<std::string> verdicts;
    const std::string figures = table(app, bare, ratios, options, verdicts);
    // Verdicts from the rest run are gathered separately because it runs before the table is
    // built, and are appended so that the paired figures come first in the output.
    verdicts.insert(verdicts.end(), restVerdicts.begin(), restVerdicts.end());
    const std::string micro = options.micro.empty() ? "" : microTable(options.micro);
    std::cout << "Load average before " << loadAverage(loadBefore) << ", after the pairs "
              << loadAverage(loadMiddle) << ", at the end " << loadAverage(loadAfter) << "; "
              << std::thread::hardware_concurrency() << " cores\n\n";
    std::cout << figures;
    if (!rest.empty())
        std::cout << "\n" << rest;
    for (const auto& verdict : verdicts)
        std::cout << "goal " << verdict << "\n";
    if (!micro.empty())
        std::cout << "\n" << micro;

    if (!options.doc.empty()) {
        char date[64];
        const std::time_t now = std::time(nullptr);
        // The conversion is to UTC, as the text in the format says, so the time zone of the
        // machine does not matter.
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
        std::ostringstream doc;
        doc << "# Performance\n\n"
            << "What the application costs while it sits in the tray, measured side by side "
               "with its floor: `bench/bare`, a bare Qt Widgets program with one fixed 570 × 378 "
               "window and one Chinese label in the Simplified Chinese face, Qt Widgets and "
               "Network linked, which in its polling mode launches the same substitute host and "
               "polls it in the least costly way (one keep-alive socket, one GET, the body "
               "parsed as JSON). Every figure is the median of its runs; the ratio is "
               "the median over the pairs of Oskeltra's figure over the floor's from the same "
               "pair, so a busy machine moves both alike.\n\n"
            << "## Latest run\n\n"
            << "- Date: " << date << "\n"
            << "- Command: `" << options.command << "`\n"
            << "- Machine: " << std::thread::hardware_concurrency() << " cores, "
            << firstLine("/proc/cpuinfo", "model name") << "; load average (1, 5, 15 min) before "
            << loadAverage(loadBefore) << ", after the paired runs " << loadAverage(loadMiddle)
            << ", at the end " << loadAverage(loadAfter)
            << ". Other processes (builds and tests of other work) may have been loading the "
               "machine during the run; the ratios are meant to stand that, the absolute "
               "figures less so.\n"
            << "- Runs: " << options.starts << " start runs and " << options.pollRuns
            << " poll runs of each program in pairs, the order turning from pair to pair "
               "(floor first, then application first); poll runs make "
            << options.warmup << " warm-up polls, then " << options.polls << " measured polls "
            << options.intervalMs
            << " ms apart (the production interval is 3.0 s; the bench "
               "harness shortens it through the timer port only).\n"
            << "- Display: "
            << (std::getenv("DISPLAY") ? std::string("Xvfb (") + std::getenv("DISPLAY") + ")"
                                       : std::string("Qt offscreen platform"))
            << "\n\n"
            << figures << "\n";
        if (!rest.empty())
            doc << "## At rest\n\n"
                << "Both programs at once, each with its own host, for " << options.restSeconds
                << " s at the production interval of 3.0 s, the window shown once and then "
                   "hidden, as in the tray.\n\n"
                << rest << "\n";
        if (!micro.empty())
            doc << "## Micro-benchmarks\n\n" << micro << "\n";
        doc << "## How each figure is taken\n\n"
            << "- Start to first paint: from just before the driver spawns the program to the "
               "end of the last paint event of the window's first frame (the bench application "
               "object times every paint).\n"
            << "- Start to the pairing code painted: from the same moment to the end of the "
               "paint that first shows the QR code of the host's first answer (the floor: the "
               "paint of its label that first shows the host's status). Both launch the same "
               "host and pair the same way; the floor starts it once its window is shown, the "
               "application before it shows its window, as its launch order has it.\n"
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
            << "- Ratio: the median over the pairs of the application's figure over the "
               "floor's in the same pair; quartiles: the first and third quartile of those "
               "ratios.\n"
            << "- At rest: CPU is the run time in `/proc/<pid>/task/*/schedstat` summed over "
               "the process's threads between two readings, as % of one core; wake-ups are the "
               "voluntary and involuntary context switches of all its threads over the same "
               "time, a minute; RSS is `VmRSS` at the two readings, the first taken 2 s after "
               "the window was hidden.\n"
            << "- Host exit: a pidfd on the host becomes readable in a thread of the bench "
               "(after the bench sent the host SIGTERM); stopped text: the model publishes "
               "the stopped-service text in `error` (the floor: it sets its label).\n";
        writeDoc(options.doc, doc.str());
    }
    // A figure that no run produced means a program or a probe is broken.
    if (options.check) {
        // These keys cover both kinds of run. A figure must exist for both programs, so a check
        // with no start runs or no poll runs fails here. It comes after the output, so the tables
        // are there to look at even when it fails.
        for (const char* key : {"start", "startToShown", "rss", "cpuPerPoll", "lineToStatus",
                                "lineToShown", "lineToShown2", "exitToStopped"}) {
            if (std::isnan(app.get(key)) || std::isnan(bare.get(key))) {
                std::cerr << "bench: no figure for " << key << "\n";
                return 1;
            }
        }
        // An empty text from a rest run that was asked for means a program did not come up or
        // ended early. With --rest-s 0 the emptiness is expected.
        if (options.restSeconds > 0 && rest.empty()) {
            std::cerr << "bench: no figures at rest\n";
            return 1;
        }
    }
    return 0;
}
