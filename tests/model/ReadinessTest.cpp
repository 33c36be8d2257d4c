// The readiness line, the reader, ready(port:pid:) and the poll timer.

#include "model/ReadinessLine.h"
#include "tests/model/ModelFixture.h"

namespace oskeltra::modeltest {
namespace {

using Port = std::optional<std::int64_t>;

// ---- the line's form ----

struct LineCase {
    // The field has to be called `name`: the fixture's PrintTo template accepts a case type only
    // if it has `c.name`, and the suite's name generator reads it as well.
    const char* name;
    // A std::string rather than a C string, because some lines carry a NUL byte in the middle and
    // their full length must reach the decoder.
    std::string line;
    // std::nullopt means the whole line is refused, which is different from a port of 0.
    Port port;
};

class ReadinessLineForm : public ::testing::TestWithParam<LineCase> {};

// One bad member refuses the line even when the port itself is good:
// {"port":1,"big":18446744073709551615} gives no port, while {"port":70000} gives 70000, since the
// decoder checks for a signed 64-bit integer and not for the TCP range.
TEST_P(ReadinessLineForm, DecodesOnlyObjectsOfInt64Members) {
    EXPECT_EQ(decodeReadinessLine(GetParam().line), GetParam().port);
}

// The refused numbers are judged by how they are written, not only by their value: 1.0 and 1e3 are
// whole numbers but still give no port. Member names are case-sensitive, so "Port" does not count
// as "port". INT64_MAX and INT64_MIN pass, and one step beyond either is refused, for the port and
// for other members alike.
const std::vector<LineCase> lineCases = {
    {"PortOnly", R"({"port":5001})", 5001},
    {"ExtraIntegerMembers", R"({"pid":123,"port":5001,"version":2})", 5001},
    {"WhitespaceAround", " \t{ \"port\" : 5001 }\r", 5001},
    {"Zero", R"({"port":0})", 0},
    {"Negative", R"({"port":-7})", -7},
    {"AboveTcpRange", R"({"port":70000})", 70000},
    {"Int64Max", R"({"port":9223372036854775807})", INT64_MAX},
    {"Int64Min", R"({"port":-9223372036854775808})", INT64_MIN},
    {"PortAboveInt64Max", R"({"port":9223372036854775808})", std::nullopt},
    {"OtherAboveInt64Max", R"({"port":1,"big":18446744073709551615})", std::nullopt},
    {"OtherBelowInt64Min", R"({"port":1,"small":-9223372036854775809})", std::nullopt},
    {"StringMember", R"({"port":5001,"name":"x"})", std::nullopt},
    {"BooleanMember", R"({"port":5001,"tls":false})", std::nullopt},
    {"NullMember", R"({"port":5001,"extra":null})", std::nullopt},
    {"NestedObjectMember", R"({"port":5001,"more":{}})", std::nullopt},
    {"ArrayMember", R"({"port":5001,"more":[1]})", std::nullopt},
    {"PortAsString", R"({"port":"5001"})", std::nullopt},
    {"PortNull", R"({"port":null})", std::nullopt},
    {"PortWithFraction", R"({"port":1.0})", std::nullopt},
    {"PortWithExponent", R"({"port":1e3})", std::nullopt},
    {"OtherWithFraction", R"({"port":5001,"load":0.5})", std::nullopt},
    {"EmptyObject", "{}", std::nullopt},
    {"NoPortMember", R"({"Port":5001})", std::nullopt},
    {"TopLevelArray", "[5001]", std::nullopt},
    {"TopLevelNumber", "5001", std::nullopt},
    {"Empty", "", std::nullopt},
    {"LogText", "Tavrin starting on port 5001", std::nullopt},
    {"TruncatedObject", R"({"port":50)", std::nullopt},
    {"TrailingGarbage", R"({"port":5001} x)", std::nullopt},
    {"TwoObjects", R"({"port":5001}{"port":5002})", std::nullopt},
    {"InvalidUtf8InName", "{\"port\":5001,\"\xC3\x28\":1}", std::nullopt},
    {"InvalidUtf8Byte", "{\"port\":5001\xFF}", std::nullopt},
    // The parser stops at a NUL and would take the object before it.
    {"NulThenText", R"({"port":8080})" + std::string(1, '\0') + R"({"port":1})", std::nullopt},
    {"NulAlone", R"({"port":8080})" + std::string(1, '\0'), std::nullopt},
    {"NulInsideTheObject", R"({"port":80)" + std::string(1, '\0') + "}", std::nullopt},
};

// The case name becomes part of the test name, so within a table it must be unique and made of
// letters, digits or underscores; GoogleTest rejects spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Lines, ReadinessLineForm, ::testing::ValuesIn(lineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the reader, through a launched host ----

struct ReadCase {
    const char* name;
    std::string bytes;
    // What the stream does once `bytes` are used up: Nothing leaves it open, End closes it, and
    // Fail makes the next read fail.
    enum { Nothing, End, Fail } then;
    Port port;
    // Bytes read one at a time before the rest is discarded, with the line feed counted:
    // {"port":5001} is 13 bytes, so with its line feed the value is 14.
    std::size_t consumed;
};

std::string padded(std::size_t length) {
    std::string s = R"({"port":5001})";
    // The spaces go in just before the closing brace, so a cut anywhere short of `length` leaves
    // the object open and undecodable. The bare object has 13 bytes, so padded(511) adds 498
    // spaces. `length` must be at least 13, or the unsigned subtraction wraps around to a huge
    // count.
    s.insert(s.size() - 1, std::string(length - s.size(), ' '));
    return s; // a valid object of exactly `length` bytes
}

// Has to stay above `readCases`, whose initializer uses it: objects at namespace scope in one
// source file are constructed in the order they are defined.
const std::string logLine = "Tavrin 1.0 starting\n";

// The cases around the limit differ in where the line feed falls. With 511 bytes it is the 512th
// byte and is read; with 512 it is left for the discard, and the object still decodes. With 600
// the first 512 bytes hold no closing brace, so there is no port.
const std::vector<ReadCase> readCases = {
    {"PortOnly", "{\"port\":5001}\n", ReadCase::Nothing, 5001, 14},
    {"ExtraIntegerMembers", "{\"port\":5001,\"pid\":9}\n", ReadCase::Nothing, 5001, 22},
    {"StringMember", "{\"port\":5001,\"name\":\"x\"}\n", ReadCase::Nothing, std::nullopt, 25},
    {"BooleanMember", "{\"port\":5001,\"ok\":true}\n", ReadCase::Nothing, std::nullopt, 24},
    {"NullMember", "{\"port\":5001,\"x\":null}\n", ReadCase::Nothing, std::nullopt, 23},
    {"PortAsString", "{\"port\":\"5001\"}\n", ReadCase::Nothing, std::nullopt, 16},
    {"EmptyObject", "{}\n", ReadCase::Nothing, std::nullopt, 3},
    {"EmptyLine", "\n", ReadCase::Nothing, std::nullopt, 1},
    {"EndOfFileEndsTheLine", "{\"port\":5001}", ReadCase::End, 5001, 13},
    {"EndOfFileBeforeAnything", "", ReadCase::End, std::nullopt, 0},
    {"EndOfFileInsideTheObject", "{\"port\":50", ReadCase::End, std::nullopt, 10},
    {"ReadFailureBeforeAnything", "", ReadCase::Fail, std::nullopt, 0},
    {"ReadFailureInsideTheObject", "{\"port\":50", ReadCase::Fail, std::nullopt, 10},
    // A failure only stops the reading; what was read is decoded.
    {"ReadFailureAfterACompleteObject", "{\"port\":5001}", ReadCase::Fail, 5001, 13},
    {"CarriageReturnBeforeLineFeed", "{\"port\":5001}\r\n", ReadCase::Nothing, 5001, 15},
    {"Zero", "{\"port\":0}\n", ReadCase::Nothing, 0, 11},
    {"Negative", "{\"port\":-1}\n", ReadCase::Nothing, -1, 12},
    {"AboveTcpRange", "{\"port\":65536}\n", ReadCase::Nothing, 65536, 15},
    {"UnsignedAboveInt64Max", "{\"port\":9223372036854775808}\n", ReadCase::Nothing, std::nullopt,
     29},
    {"Fraction", "{\"port\":1.0}\n", ReadCase::Nothing, std::nullopt, 13},
    {"Exponent", "{\"port\":1e3}\n", ReadCase::Nothing, std::nullopt, 13},
    {"NestedObject", "{\"port\":5001,\"a\":{\"b\":1}}\n", ReadCase::Nothing, std::nullopt, 26},
    {"Array", "[5001]\n", ReadCase::Nothing, std::nullopt, 7},
    {"InvalidUtf8", "{\"port\":5001,\"\xFF\":1}\n", ReadCase::Nothing, std::nullopt, 20},
    {"NulAfterTheObject", R"({"port":8080})" + std::string(1, '\0') + "junk\n", ReadCase::Nothing,
     std::nullopt, 19},
    // Only the first line is read: the JSON after a log line is discarded with the rest.
    {"LogLineFirst", logLine + "{\"port\":5001}\n", ReadCase::Nothing, std::nullopt,
     logLine.size()},
    {"OutputAfterTheLineIsDiscarded", "{\"port\":5001}\nmore output\n", ReadCase::Nothing, 5001,
     14},
    // 512 bytes at most; the reader stops there without waiting for a line feed.
    {"Exactly511ThenLineFeed", padded(511) + "\n", ReadCase::Nothing, 5001, 512},
    {"Exactly512ThenLineFeed", padded(512) + "\n", ReadCase::Nothing, 5001, 512},
    {"Exactly512NoLineFeed", padded(512) + "trailing", ReadCase::Nothing, 5001, 512},
    {"LongerThan512Truncated", padded(600) + "\n", ReadCase::Nothing, std::nullopt, 512},
    {"LongerThan512NoLineFeedAndNoEnd", std::string(2000, 'x'), ReadCase::Nothing, std::nullopt,
     512},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one ModelTest already has.
class Reader : public ModelTest, public ::testing::WithParamInterface<ReadCase> {};

// Follows one line across both queues: start() leaves the reading job on the background queue,
// that job posts its result to the main queue, and only there does the model change. Running the
// queues one at a time lets each half be checked alone.
TEST_P(Reader, ReadsTheFirstLineAndReportsThePort) {
    const auto& c = GetParam();
    auto& m = make();
    m.start();
    auto child = h.launcher->last();
    ASSERT_TRUE(child);
    auto& out = *child->stdoutSource;
    // The bytes and the ending are set up before the job runs, because the fake queue runs it on
    // this same thread and nothing could feed the source meanwhile.
    out.feed(c.bytes);
    if (c.then == ReadCase::End)
        out.end();
    if (c.then == ReadCase::Fail)
        out.fail();
    // Throws away what launching has logged, so the exact comparisons below see only the reader
    // and its result.
    taken();

    ASSERT_EQ(h.background->jobs.size(), 1u);
    h.background->runAll();
    // The line is read byte by byte; whatever follows it is discarded unread, so a host
    // that goes on writing never blocks. Past an end or a failure nothing is read again.
    const bool drained = c.then == ReadCase::Nothing;
    EXPECT_EQ(out.discardCalls(), drained ? 1 : 0);
    // Discarded bytes count in bytesConsumed(), so a drained stream needs the counter that stops
    // at the discard. For OutputAfterTheLineIsDiscarded that one is 14, while the total is 14 + 12
    // = 26.
    EXPECT_EQ(drained ? out.bytesConsumedBeforeDiscard() : out.bytesConsumed(), c.consumed);
    EXPECT_EQ(out.bytesLeft(), 0u);
    EXPECT_EQ(out.bytesConsumed(), c.bytes.size());
    EXPECT_EQ(taken(), Log{}) << "the reader itself touches nothing";
    EXPECT_EQ(h.mainQueue->pending(), 1u) << "the result crosses to the main queue";

    h.mainQueue->runAll();
    EXPECT_EQ(m.controlPort(), c.port);
    EXPECT_FALSE(m.busy.get());
    if (c.port) {
        EXPECT_EQ(m.error.get(), "");
        // The comparison is exact, so a good line ends the spinner and schedules the poll timer
        // without assigning `error` at all, not even to an empty string.
        EXPECT_EQ(taken(), (Log{busyWas(false), "schedule"}));
    } else {
        // The spinner ends before the error is published, and the absence of "schedule" shows that
        // no polling begins.
        EXPECT_EQ(taken(), (Log{busyWas(false), errorWas(texts::startFailed)}));
        EXPECT_EQ(m.pollTimer(), nullptr);
        EXPECT_EQ(sentCount(), 0u);
    }
    // A bad line never stops the host, and the reader made no second job.
    EXPECT_EQ(m.recordedProcess(), child);
    EXPECT_EQ(child->terminateCount, 0);
    EXPECT_EQ(m.idleAssertionId(), 1u);
    EXPECT_TRUE(h.background->jobs.empty());
}

INSTANTIATE_TEST_SUITE_P(Outputs, Reader, ::testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty weak_ptr stands for a model already freed. The line is still read to its line feed, 13
// + 1 = 14 bytes, and one job still reaches the main queue, where it must do nothing and not
// dereference the model. The pid 4100 therefore plays no part.
TEST(ReadPort, ResultForAModelThatIsGoneIsDropped) {
    auto queue = std::make_shared<fakes::FakeMainQueue>();
    auto source = std::make_shared<fakes::FakeByteSource>();
    source->feed("{\"port\":5001}\n");
    std::weak_ptr<LibraryModel> gone;
    readPort(source, gone, 4100, queue);
    EXPECT_EQ(source->bytesConsumed(), 14u);
    EXPECT_EQ(queue->runAll(), 1);
}

TEST_F(ModelTest, ReaderResultAfterTheModelIsGoneChangesNothing) {
    auto& m = make();
    m.start();
    auto child = h.launcher->last();
    std::weak_ptr<LibraryModel> weak = model;
    // The recorder goes before the model, so its subscriptions end while the model they came from
    // is still alive. After the model is reset `m` dangles, which is why the last check goes
    // through `timers` instead.
    recorder.reset();
    model.reset();
    ASSERT_TRUE(weak.expired()) << "the reader holds the model weakly";
    child->stdoutSource->feed("{\"port\":5001}\n");
    h.background->runAll();
    EXPECT_EQ(h.mainQueue->runAll(), 1);
    EXPECT_TRUE(timers->intervals.empty()) << "no ready ran";
}

// ---- ready(port:pid:) ----

TEST_F(ModelTest, ReadyForAnotherProcessDoesNothingAtAll) {
    auto& m = make();
    m.start();
    auto child = h.launcher->last();
    taken();
    // Both calls carry a pid one above the recorded child's. The second shows that the pid is
    // compared before the missing port is looked at: otherwise it would end the spinner and report
    // a failed start for a host that is still starting.
    m.ready(5001, child->pid + 1);
    m.ready(std::nullopt, child->pid + 1);
    EXPECT_EQ(taken(), Log{});
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(m.controlPort(), std::nullopt);
    EXPECT_EQ(sentCount(), 0u);
    EXPECT_TRUE(timers->intervals.empty());
    EXPECT_EQ(timers->validDeadlines(), 1u) << "the readiness deadline still runs";
}

TEST_F(ModelTest, ReadyWithNoHostRecordedDoesNothing) {
    auto& m = make();
    m.start();
    auto child = h.launcher->last();
    child->exit();
    h.mainQueue->runAll();
    taken();
    // The pid is the right one for the host that has just exited, but no host is recorded any
    // more, so the call must not start polling or replace the hostStopped message.
    m.ready(5001, child->pid);
    EXPECT_EQ(taken(), Log{});
    EXPECT_EQ(m.controlPort(), std::nullopt);
    EXPECT_EQ(m.error.get(), texts::hostStopped);
}

TEST_F(ModelTest, LateReaderOfAReplacedHostIsDroppedEvenWithAValidPort) {
    auto& m = make();
    m.start();
    auto first = h.launcher->last();
    ASSERT_EQ(h.background->jobs.size(), 1u);
    // Keeps the first host's reading job aside to be run by hand later. With the queue cleared,
    // the runAll() further down runs only the second host's reader.
    auto firstReader = h.background->jobs[0];
    h.background->jobs.clear();

    // The first host is replaced through the invite flow before its reader finished.
    h.desktop->inviteAnswer =
        "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abcdefghijklmnopqrstuvwxyzABCDEFGHIJK";
    m.enterInvite();
    auto second = h.launcher->last();
    ASSERT_NE(second, first);
    ASSERT_EQ(m.recordedProcess(), second);
    h.mainQueue->runAll(); // the first host's exit work: not the recorded host any more
    taken();

    first->stdoutSource->feed("{\"port\":5001}\n");
    // The first reader finishes with a perfectly good port, so the pid is all that tells its
    // result from the current host's. Accepting it would end the second host's spinner and poll
    // port 5001.
    firstReader();
    h.mainQueue->runAll();
    EXPECT_EQ(taken(), Log{});
    EXPECT_EQ(m.controlPort(), std::nullopt);
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(sentCount(), 0u);

    second->stdoutSource->feed("{\"port\":6001}\n");
    h.background->runAll();
    h.mainQueue->runAll();
    EXPECT_EQ(m.controlPort(), 6001);
    EXPECT_FALSE(m.busy.get());
    ASSERT_EQ(sentCount(), 1u);
    EXPECT_EQ(lastRequest().url, "http://127.0.0.1:6001/desktop/status");
}

TEST_F(ModelTest, ReadyWithoutPortLeavesPortTimerProcessAndAssertionAlone) {
    auto& m = make();
    auto child = online();
    answerLast(fakes::ok(onlineBody));
    auto timer = m.pollTimer();
    taken();

    // The pid matches, so the failure is reported, but the rest of a working session stays as it
    // was. An "invalidate" entry in the exact log would betray a stopped timer.
    m.ready(std::nullopt, child->pid);

    EXPECT_EQ(taken(), (Log{busyWas(false), errorWas(texts::startFailed)}));
    EXPECT_EQ(m.controlPort(), 5001);
    EXPECT_EQ(m.pollTimer(), timer);
    EXPECT_TRUE(timer->isValid());
    EXPECT_EQ(m.recordedProcess(), child);
    EXPECT_EQ(m.idleAssertionId(), 1u);
    EXPECT_EQ(m.status.get(), onlineStatus);
}

TEST_F(ModelTest, ReadyWithPortRequestsAtOnceThenEveryThreeSeconds) {
    auto& m = make();
    m.start();
    auto child = h.launcher->last();
    taken();

    m.ready(5001, child->pid);
    EXPECT_EQ(taken(), (Log{busyWas(false), "schedule"}));
    EXPECT_EQ(m.controlPort(), 5001);
    ASSERT_EQ(sentCount(), 1u) << "one request at once";
    EXPECT_EQ(lastRequest().method, "GET");
    EXPECT_EQ(timers->intervals, (std::vector<std::chrono::milliseconds>{3000ms}));
    // The first request must be answered before time moves on, because a tick that finds a request
    // in flight sends nothing.
    answerLast(fakes::ok(onlineBody));

    // 2999 ms sends nothing and one more millisecond does, which pins the interval at 3000 ms. The
    // second round shows that the timer repeats and keeps the same spacing.
    h.timers->advance(2999ms);
    h.mainQueue->runAll();
    EXPECT_EQ(sentCount(), 1u);
    h.timers->advance(1ms);
    h.mainQueue->runAll();
    EXPECT_EQ(sentCount(), 2u);
    answerLast(fakes::ok(onlineBody));

    h.timers->advance(2999ms);
    h.mainQueue->runAll();
    EXPECT_EQ(sentCount(), 2u);
    h.timers->advance(1ms);
    h.mainQueue->runAll();
    EXPECT_EQ(sentCount(), 3u);
    EXPECT_EQ(lastRequest().method, "GET");
}

// The timer ticks on the main thread: the tick sends at once, with no hop through the queue.
TEST_F(ModelTest, TickSendsTheRefreshItself) {
    auto& m = make();
    online();
    answerLast(fakes::ok(onlineBody));
    // With the queue empty beforehand, a count of 0 after the tick proves that the tick posted
    // nothing.
    ASSERT_EQ(h.mainQueue->pending(), 0u);

    // Advances the clock directly because the fixture's tick() also runs the main queue, which
    // would hide a request sent from a posted job.
    h.timers->advance(3000ms);
    EXPECT_EQ(sentCount(), 2u);
    EXPECT_TRUE(m.requestInFlight());
    EXPECT_EQ(h.mainQueue->pending(), 0u);
}

TEST_F(ModelTest, TickWhileARequestIsInFlightSendsNothingAndQueuesNothing) {
    auto& m = make();
    online();
    // online() leaves the first status request unanswered, so both ticks below fall while it is
    // out.
    ASSERT_TRUE(m.requestInFlight());
    tick();
    tick();
    EXPECT_EQ(sentCount(), 1u);
    EXPECT_EQ(h.session().unanswered(), 1u);

    answerLast(fakes::ok(onlineBody));
    EXPECT_EQ(sentCount(), 1u) << "nothing was remembered from the skipped ticks";
    tick();
    EXPECT_EQ(sentCount(), 2u);
    EXPECT_EQ(h.session().unanswered(), 1u);
}

TEST_F(ModelTest, ReadyAgainReplacesTheTimer) {
    auto& m = make();
    auto child = online();
    answerLast(fakes::ok(onlineBody));
    // Held in a local so the old timer can still be asked whether it is valid after the model has
    // let go of it.
    auto first = m.pollTimer();
    ASSERT_TRUE(first && first->isValid());
    taken();

    m.ready(5002, child->pid);
    // Answers the request that the second ready() sent at once; left open, it would make the later
    // tick skip its own request.
    answerLast(fakes::ok(onlineBody));
    EXPECT_FALSE(first->isValid());
    ASSERT_NE(m.pollTimer(), first);
    EXPECT_TRUE(m.pollTimer()->isValid());
    // Counted on the shared fake, which also holds the readiness deadline, so a single valid timer
    // means that the deadline is gone too.
    EXPECT_EQ(h.timers->validCount(), 1u);
    EXPECT_EQ(m.controlPort(), 5002);

    // Only the new timer ticks: one request per interval.
    const auto before = sentCount();
    tick();
    EXPECT_EQ(sentCount(), before + 1);
    EXPECT_EQ(lastRequest().url, "http://127.0.0.1:5002/desktop/status");
}

struct StoredPortCase {
    const char* name;
    std::int64_t port;
    // Whether a request goes out for this port. The port is stored and the poll timer started
    // either way, so a port without a usable address is not treated as a failed start.
    bool requests;
};

class PortRange : public ModelTest, public ::testing::WithParamInterface<StoredPortCase> {};

TEST_P(PortRange, IsStoredUnchanged) {
    auto& m = make();
    online(GetParam().port);
    EXPECT_EQ(m.controlPort(), GetParam().port);
    EXPECT_FALSE(m.busy.get());
    EXPECT_EQ(m.error.get(), "");
    ASSERT_NE(m.pollTimer(), nullptr);
    EXPECT_TRUE(m.pollTimer()->isValid());
    EXPECT_EQ(sentCount(), GetParam().requests ? 1u : 0u);
    if (GetParam().requests) {
        EXPECT_EQ(lastRequest().url,
                  "http://127.0.0.1:" + std::to_string(GetParam().port) + "/desktop/status");
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, PortRange,
                         ::testing::Values(StoredPortCase{"Zero", 0, true},
                                           StoredPortCase{"AboveTcpRange", 70000, true},
                                           // No address can be formed: nothing is sent.
                                           StoredPortCase{"Negative", -5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, NegativePortSendsNothingOnAnyTick) {
    auto& m = make();
    online(-5);
    tick();
    tick();
    EXPECT_EQ(sentCount(), 0u);
    EXPECT_FALSE(m.requestInFlight());
    // A direct refresh sends nothing either, so it is not just the timer's ticks that are held
    // back.
    m.refresh(true);
    EXPECT_EQ(sentCount(), 0u);
}

// Only one request may be out at a time, even across a restart. Request 0 went to port 5001 and is
// still open when the host on 5002 announces itself, so the immediate refresh is skipped. The late
// answer frees the slot without touching the status, and the next tick, 3000 ms after the new
// timer was made, sends the first request to 5002.
TEST_F(ModelTest, InFlightRequestFromBeforeARestartDelaysTheFirstRequestToTheFirstTick) {
    auto& m = make();
    // An ASSERT that fails inside the helper only returns from the helper; this wrapper ends the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(restartedWithRequestInFlight(5002));
    EXPECT_EQ(m.controlPort(), 5002);
    EXPECT_EQ(sentCount(), 1u) << "the immediate refresh found a request in flight";

    h.session().answer(0, fakes::ok(onlineBody));
    h.mainQueue->runAll();
    EXPECT_FALSE(m.requestInFlight());
    EXPECT_EQ(m.status.get(), std::nullopt) << "the old port's answer is dropped";

    h.timers->advance(2999ms);
    h.mainQueue->runAll();
    EXPECT_EQ(sentCount(), 1u);
    h.timers->advance(1ms);
    h.mainQueue->runAll();
    ASSERT_EQ(sentCount(), 2u);
    EXPECT_EQ(lastRequest().url, "http://127.0.0.1:5002/desktop/status");
}

// ---- a host that never announces ----

TEST_F(ModelTest, NoLineForThirtySecondsEndsTheSpinnerWithTheStartFailure) {
    auto& m = make();
    m.start();
    auto child = h.launcher->last();
    ASSERT_EQ(timers->deadlines.size(), 1u);
    // The deadline is the first timer the model makes, as the poll timer comes only with a port.
    EXPECT_EQ(h.timers->timers.front()->interval, LibraryModel::readinessTimeout);
    taken();

    h.timers->advance(LibraryModel::readinessTimeout - 1ms);
    h.mainQueue->runAll();
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(m.error.get(), "");

    h.timers->advance(1ms);
    EXPECT_TRUE(m.busy.get()) << "the tick only posts";
    h.mainQueue->runAll();
    EXPECT_EQ(taken(), (Log{busyWas(false), errorWas(texts::startFailed)}));
    // The deadline comes from scheduleRepeating, so it has to be invalidated or it would report
    // the failure again every period. The three further periods below confirm that nothing more is
    // logged.
    EXPECT_EQ(timers->validDeadlines(), 0u) << "fires once";
    // The host runs on, holding its lock, and its reader still waits for the line.
    EXPECT_EQ(m.recordedProcess(), child);
    EXPECT_EQ(child->terminateCount, 0);
    EXPECT_EQ(m.idleAssertionId(), 1u);
    // The reading job is still queued, so a late line can be picked up.
    EXPECT_EQ(h.background->jobs.size(), 1u);

    h.timers->advance(LibraryModel::readinessTimeout * 3);
    h.mainQueue->runAll();
    EXPECT_EQ(taken(), Log{});
}

struct LateLineCase {
    const char* name;
    std::string line;
    std::optional<std::int64_t> port;
};

class LateLine : public ModelTest, public ::testing::WithParamInterface<LateLineCase> {};

// A time-out does not give up on the host: the recorded process and its pid stay the same, so the
// late result passes the pid check and is handled like a punctual one.
TEST_P(LateLine, AfterTheTimeOutIsStillTakenAsUsual) {
    auto& m = make();
    m.start();
    auto child = h.launcher->last();
    h.timers->advance(LibraryModel::readinessTimeout);
    h.mainQueue->runAll();
    ASSERT_EQ(m.error.get(), texts::startFailed);
    taken();

    child->stdoutSource->feed(GetParam().line);
    h.background->runAll();
    h.mainQueue->runAll();
    EXPECT_EQ(m.controlPort(), GetParam().port);
    EXPECT_FALSE(m.busy.get());
    if (GetParam().port) {
        // "busy=false" appears although busy is already false, since the log holds assignments and
        // not changes of value. The time-out's error is still showing here; only the first
        // answered status request clears it.
        EXPECT_EQ(taken(), (Log{busyWas(false), "schedule"}));
        ASSERT_EQ(sentCount(), 1u);
        answerLast(fakes::ok(onlineBody));
        EXPECT_EQ(m.status.get(), onlineStatus);
        EXPECT_EQ(m.error.get(), "");
    } else {
        EXPECT_EQ(taken(), (Log{busyWas(false), errorWas(texts::startFailed)}));
        EXPECT_EQ(sentCount(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LateLine,
                         ::testing::Values(LateLineCase{"Valid", "{\"port\":5001}\n", 5001},
                                           LateLineCase{"Refused", "starting\n", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, LateLineOfAReplacedHostIsDroppedAfterItsTimeOut) {
    auto& m = make();
    m.start();
    auto first = h.launcher->last();
    // Taken out of the queue before retry(), so the old host's result can be delivered after the
    // new host has become the recorded one.
    auto firstReader = h.background->jobs.at(0);
    h.background->jobs.clear();
    h.timers->advance(LibraryModel::readinessTimeout);
    h.mainQueue->runAll();
    m.retry();
    h.mainQueue->runAll();
    auto second = h.launcher->last();
    ASSERT_NE(second, first);
    taken();

    first->stdoutSource->feed("{\"port\":5001}\n");
    firstReader();
    h.mainQueue->runAll();
    EXPECT_EQ(taken(), Log{}) << "the pid guard holds after a time-out too";
    // The second host's reader has not been run, so the spinner still belongs to its start and
    // must survive the first host's line.
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(m.controlPort(), std::nullopt);
}

struct DeadlineEndCase {
    const char* name;
    // The four ways the wait can end: a usable line, an unusable one, the child exiting, or stop()
    // being called.
    enum { Line, RefusedLine, Exit, Stop } end;
};

class DeadlineEnd : public ModelTest, public ::testing::WithParamInterface<DeadlineEndCase> {};

TEST_P(DeadlineEnd, IsCancelledByWhateverEndsTheWait) {
    auto& m = make();
    m.start();
    auto child = h.launcher->last();
    switch (GetParam().end) {
    case DeadlineEndCase::Line:
        child->stdoutSource->feed("{\"port\":5001}\n");
        h.background->runAll();
        break;
    case DeadlineEndCase::RefusedLine:
        child->stdoutSource->feed("oops\n");
        h.background->runAll();
        break;
    case DeadlineEndCase::Exit:
        child->exit();
        break;
    case DeadlineEndCase::Stop:
        // Keeps the child alive after it is told to terminate. Otherwise its exit could cancel the
        // deadline, and the case would not show that stop() does so itself.
        child->exitsOnTerminate = false;
        m.stop();
        break;
    }
    h.mainQueue->runAll();
    EXPECT_EQ(timers->validDeadlines(), 0u);
    // The settled values differ from case to case, so they are remembered and compared after the
    // deadline's time has passed.
    const auto error = m.error.get();
    const auto busy = m.busy.get();
    taken();

    h.timers->advance(LibraryModel::readinessTimeout);
    h.mainQueue->runAll();
    EXPECT_EQ(m.error.get(), error);
    EXPECT_EQ(m.busy.get(), busy);
    // Only error entries are ruled out, so other logging during the wait does not fail the test.
    // rfind with position 0 returns 0 exactly when the entry begins with "error=", and npos for
    // one such as "schedule".
    for (const auto& entry : taken())
        EXPECT_NE(entry.rfind("error=", 0), 0u) << entry;
}

INSTANTIATE_TEST_SUITE_P(Ends, DeadlineEnd,
                         ::testing::Values(DeadlineEndCase{"Line", DeadlineEndCase::Line},
                                           DeadlineEndCase{"RefusedLine",
                                                           DeadlineEndCase::RefusedLine},
                                           DeadlineEndCase{"Exit", DeadlineEndCase::Exit},
                                           DeadlineEndCase{"Stop", DeadlineEndCase::Stop}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, TimeOutThatFiredJustBeforeTheLineChangesNothing) {
    auto& m = make();
    m.start();
    auto child = h.launcher->last();
    // The tick is queued first, the line's result right behind it.
    h.timers->advance(LibraryModel::readinessTimeout);
    child->stdoutSource->feed("{\"port\":5001}\n");
    h.background->runAll();
    taken();
    // Runs both queued jobs in the order they were posted, so the time-out takes effect first and
    // the line's result follows it.
    h.mainQueue->runAll();
    // The first two entries come from the time-out and the last two from the line. The failure is
    // published for a moment, but it does not stop the port from being stored or polling from
    // starting.
    EXPECT_EQ(taken(),
              (Log{busyWas(false), errorWas(texts::startFailed), busyWas(false), "schedule"}));
    EXPECT_EQ(m.controlPort(), 5001);
    answerLast(fakes::ok(onlineBody));
    EXPECT_EQ(m.error.get(), "") << "the first answer clears the failure";
}

} // namespace
} // namespace oskeltra::modeltest
