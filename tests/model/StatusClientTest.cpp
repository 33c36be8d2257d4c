// The status request, its outcomes, and the HostStatus record's JSON form.

#include "tests/model/ModelFixture.h"

namespace oskeltra::modeltest {
namespace {

// ---- HostStatus::decode ----

struct BodyCase {
    const char* name;
    std::string body;
    // nullopt means that decode must refuse the body as a whole; no row expects a partly filled
    // record.
    std::optional<HostStatus> status;
};

class StatusBody : public ::testing::TestWithParam<BodyCase> {};

// Comparing two optionals settles both outcomes in one line. A refusal and a record of plain
// defaults stay distinct: an engaged optional never equals nullopt, so a decoder that filled gaps
// with defaults would fail the Missing rows.
TEST_P(StatusBody, DecodesAllFiveKeysOrNothing) {
    EXPECT_EQ(HostStatus::decode(GetParam().body), GetParam().status);
}

// Rows derive their bodies from this one by adding bytes around it, such as "[" + full + "]", so
// the wrapping alone can explain a refusal. It has to stand above bodyCases, whose initialiser
// reads it: namespace-scope objects in one source file are initialised in the order of their
// definitions.
const std::string full =
    R"({"online":true,"message":"在线","pairing":"oskeltra://pair?x=1","folder":"/srv/原片","remote":true})";

// The length given with "\0junk" matters: without it std::string would stop at the NUL, append
// nothing, and leave a valid body. OnlineAsOne and RemoteAsZero rule out numbers standing in for
// booleans. In InvalidUtf8InAString the byte C3 opens a two-byte character, but 28 is a plain
// bracket and cannot complete it, so the text must be refused rather than repaired.
const std::vector<BodyCase> bodyCases = {
    {"Valid", full, HostStatus{true, "在线", "oskeltra://pair?x=1", "/srv/原片", true}},
    {"KeysInAnyOrder",
     R"({"remote":false,"folder":"/f","pairing":"p","message":"m","online":false})",
     HostStatus{false, "m", "p", "/f", false}},
    {"EmptyStringsAreValid", statusJson(false, "", "", "", false),
     HostStatus{false, "", "", "", false}},
    {"ExtraKeyIgnored",
     R"({"version":3,"online":true,"message":"","pairing":"P","folder":"/f","remote":false,"x":{"y":[1]}})",
     HostStatus{true, "", "P", "/f", false}},
    {"EscapesDecoded",
     R"({"online":true,"message":"\u4f60\"\\","pairing":"a\/b","folder":"/f","remote":false})",
     HostStatus{true, "你\"\\", "a/b", "/f", false}},
    {"SurroundingWhitespace", " \n" + full + "\n ",
     HostStatus{true, "在线", "oskeltra://pair?x=1", "/srv/原片", true}},
    {"MissingOnline", R"({"message":"","pairing":"","folder":"","remote":false})", std::nullopt},
    {"MissingMessage", R"({"online":true,"pairing":"","folder":"","remote":false})", std::nullopt},
    {"MissingPairing", R"({"online":true,"message":"","folder":"","remote":false})", std::nullopt},
    {"MissingFolder", R"({"online":true,"message":"","pairing":"","remote":false})", std::nullopt},
    {"MissingRemote", R"({"online":true,"message":"","pairing":"","folder":""})", std::nullopt},
    {"OnlineAsOne", R"({"online":1,"message":"","pairing":"","folder":"","remote":false})",
     std::nullopt},
    {"OnlineAsString", R"({"online":"true","message":"","pairing":"","folder":"","remote":false})",
     std::nullopt},
    {"RemoteAsZero", R"({"online":true,"message":"","pairing":"","folder":"","remote":0})",
     std::nullopt},
    {"OnlineNull", R"({"online":null,"message":"","pairing":"","folder":"","remote":false})",
     std::nullopt},
    {"MessageNull", R"({"online":true,"message":null,"pairing":"","folder":"","remote":false})",
     std::nullopt},
    {"MessageAsNumber", R"({"online":true,"message":1,"pairing":"","folder":"","remote":false})",
     std::nullopt},
    {"PairingAsBoolean",
     R"({"online":true,"message":"","pairing":false,"folder":"","remote":false})", std::nullopt},
    {"FolderAsArray", R"({"online":true,"message":"","pairing":"","folder":[],"remote":false})",
     std::nullopt},
    {"KeyCaseMatters", R"({"Online":true,"message":"","pairing":"","folder":"","remote":false})",
     std::nullopt},
    {"NoKeyStyleConversion",
     R"({"online":true,"message":"","pairing":"","folder":"","Remote":false})", std::nullopt},
    {"TopLevelArray", "[" + full + "]", std::nullopt},
    {"TopLevelString", R"("online")", std::nullopt},
    {"TopLevelNull", "null", std::nullopt},
    {"InvalidJson", R"({"online":true,"message":"",)", std::nullopt},
    {"TrailingGarbage", full + "x", std::nullopt},
    // The parser stops at a NUL: what follows it must not hide behind it.
    {"NulThenGarbage", full + std::string("\0junk", 5), std::nullopt},
    {"NulAlone", full + std::string(1, '\0'), std::nullopt},
    {"NulBeforeTheBody", std::string(1, '\0') + full, std::nullopt},
    {"Empty", "", std::nullopt},
    {"InvalidUtf8InAString",
     "{\"online\":true,\"message\":\"\xC3\x28\",\"pairing\":\"\",\"folder\":\"\",\"remote\":false}",
     std::nullopt},
};

// The row's name becomes part of the test's name, so a new row needs one that is unused here and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Bodies, StatusBody, ::testing::ValuesIn(bodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A parser that recurses once per bracket could exhaust its stack here, and that would end the
// process instead of failing an expectation.
TEST(StatusBodyRobustness, DeeplyNestedExtraKeyIsIgnoredWithoutHarm) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const auto body =
        R"({"online":true,"message":"","pairing":"P","folder":"/f","remote":false,"x":)" + deep +
        "}";
    EXPECT_EQ(HostStatus::decode(body), (HostStatus{true, "", "P", "/f", false}));
    EXPECT_EQ(HostStatus::decode(std::string(100000, '[')), std::nullopt);
}

TEST(StatusBodyRobustness, LargeTextsAreKeptWhole) {
    const std::string big(1 << 20, 'm');
    EXPECT_EQ(HostStatus::decode(statusJson(false, big, "", "", false)),
              (HostStatus{false, big, "", "", false}));
}

// ---- the request ----

TEST_F(ModelTest, RefreshWithoutPortSendsNothingAndChangesNothing) {
    auto& m = make();
    m.refresh(false);
    m.refresh(true);
    m.start();
    taken();
    m.refresh(false);
    m.refresh(true);
    EXPECT_EQ(sentCount(), 0u);
    // A flag raised without a request would have no answer to lower it again, and later refreshes
    // would wait behind it.
    EXPECT_FALSE(m.requestInFlight());
    EXPECT_EQ(taken(), Log{});
}

struct MethodCase {
    const char* name;
    bool renew;
    const char* method;
};

// ModelTest is already a GoogleTest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second ::testing::Test base.
class StatusRequest : public ModelTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(StatusRequest, HasTheMethodAddressAndBearerHeader) {
    auto& m = make();
    online(5001);
    // Coming online has already sent request one. It must be answered first, since a refresh
    // during a request does not send at once; the refresh below is then number two.
    answerLast(fakes::ok(onlineBody));
    m.refresh(GetParam().renew);
    ASSERT_EQ(sentCount(), 2u);
    const auto& r = lastRequest();
    EXPECT_EQ(r.method, GetParam().method);
    EXPECT_EQ(r.url, "http://127.0.0.1:5001/desktop/status");
    EXPECT_EQ(r.timeout, 60000ms);
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].first, "Authorization");
    EXPECT_EQ(r.headers[0].second, "Bearer " + m.controlToken());
    EXPECT_EQ(m.controlToken().size(), 64u);
    EXPECT_TRUE(m.requestInFlight());
}

INSTANTIATE_TEST_SUITE_P(Methods, StatusRequest,
                         ::testing::Values(MethodCase{"Poll", false, "GET"},
                                           MethodCase{"Renew", true, "POST"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both launches report port 5001, so the address cannot tell them apart and only the token can. A
// token kept from the first launch would show up in the last comparison.
TEST_F(ModelTest, RequestCarriesTheTokenOfTheCurrentLaunch) {
    auto& m = make();
    auto first = online(5001);
    const auto firstToken = m.controlToken();
    answerLast(fakes::ok(onlineBody));
    first->exit();
    h.mainQueue->runAll();
    online(5001);
    ASSERT_NE(m.controlToken(), firstToken);
    EXPECT_EQ(lastRequest().headers.at(0).second, "Bearer " + m.controlToken());
}

// Request one is under way; three presses and a tick send nothing, its answer releases one POST as
// request two, and the answer to that releases nothing. The next tick is request three and a GET
// again, so the pending renewal is used up once.
TEST_F(ModelTest, RenewsPressedWhileARequestIsInFlightBecomeOnePostAfterIt) {
    auto& m = make();
    online();
    ASSERT_EQ(sentCount(), 1u);
    m.refresh(true);
    m.refresh(true);
    tick();
    m.refresh(true);
    EXPECT_EQ(sentCount(), 1u) << "nothing overlaps the request in flight";

    answerLast(fakes::ok(onlineBody));
    ASSERT_EQ(sentCount(), 2u);
    EXPECT_EQ(lastRequest().method, "POST");
    EXPECT_TRUE(m.requestInFlight());
    answerLast(fakes::ok(statusJson(true, "", "PAIR-2", "/srv/photos", false)));
    EXPECT_EQ(m.status.get()->pairing, "PAIR-2");
    EXPECT_EQ(sentCount(), 2u) << "one POST for all the presses";
    tick();
    ASSERT_EQ(sentCount(), 3u);
    EXPECT_EQ(lastRequest().method, "GET");
}

// A failed request does not mean that the host is gone, so the renewal still has someone to go to.
// The error text is set and the POST leaves in the same step, without waiting for a tick.
TEST_F(ModelTest, PendingRenewIsSentAfterAFailedRequestToTheSameHost) {
    auto& m = make();
    online();
    m.refresh(true);
    answerLast(fakes::transportFailure());
    ASSERT_EQ(m.error.get(), texts::waitingForHost);
    ASSERT_EQ(sentCount(), 2u);
    EXPECT_EQ(lastRequest().method, "POST");
}

enum class Gone { Exited, Restarted };

struct GoneCase {
    const char* name;
    Gone how;
};

class PendingRenewForAHostThatIsGone : public ModelTest,
                                       public ::testing::WithParamInterface<GoneCase> {};

// A renewal waits for the end of the request in flight, but it belongs to the host it was pressed
// for. Both ways of losing that host have to discard it, including the restart where the new host
// has the same port and a comparison of ports would find no difference.
TEST_P(PendingRenewForAHostThatIsGone, IsDropped) {
    auto& m = make();
    auto first = online(5001);
    m.refresh(true);
    if (GetParam().how == Gone::Exited) {
        first->exit();
        h.mainQueue->runAll();
    } else {
        m.retry(); // ends on terminate; the new host comes up on the same port
        h.mainQueue->runAll();
        auto second = h.launcher->last();
        ASSERT_NE(second, first);
        second->stdoutSource->feed("{\"port\":5001}\n");
        h.background->runAll();
        h.mainQueue->runAll();
        ASSERT_EQ(m.controlPort(), 5001);
    }
    h.session().answer(0, fakes::ok(onlineBody));
    h.mainQueue->runAll();
    // In the restarted case this count also shows that the new host's own first refresh was held
    // back by the request still in flight.
    EXPECT_EQ(sentCount(), 1u) << "the renewal was meant for the host that is gone";
    EXPECT_FALSE(m.requestInFlight());
}

INSTANTIATE_TEST_SUITE_P(Ways, PendingRenewForAHostThatIsGone,
                         ::testing::Values(GoneCase{"Exited", Gone::Exited},
                                           GoneCase{"Restarted", Gone::Restarted}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, SuccessfulRenewShowsTheNewPairing) {
    auto& m = make();
    serving(onlineBody);
    m.refresh(true);
    ASSERT_EQ(lastRequest().method, "POST");
    answerLast(fakes::ok(statusJson(true, "", "PAIR-2", "/srv/photos", false)));
    ASSERT_TRUE(m.status.get());
    EXPECT_EQ(m.status.get()->pairing, "PAIR-2");
}

// ---- outcomes ----

struct OutcomeCase {
    const char* name;
    HttpResult result;
    std::optional<HostStatus> status; // nullopt: a failure
};

class StatusOutcome : public ModelTest, public ::testing::WithParamInterface<OutcomeCase> {};

// The first answer leaves a status that no row expects (OLD, /old, remote true), so a result that
// was ignored cannot pass for one that was applied.
TEST_P(StatusOutcome, SetsStatusThenError) {
    const auto& c = GetParam();
    auto& m = make();
    // A good status is shown first, so a failure has something to clear.
    online();
    answerLast(fakes::ok(statusJson(true, "", "OLD", "/old", true)));
    tick();
    ASSERT_TRUE(m.requestInFlight());
    taken();

    answerLast(c.result);

    // The log is compared in order: status is written before error. A success row expects an error
    // entry although the previous success had already emptied that text, so an applied answer
    // writes both fields even where a value stays the same.
    if (c.status)
        EXPECT_EQ(taken(), (Log{statusWas(c.status), errorWas("")}));
    else
        EXPECT_EQ(taken(), (Log{statusWas(std::nullopt), errorWas(texts::waitingForHost)}));
    EXPECT_EQ(m.status.get(), c.status);
    EXPECT_FALSE(m.requestInFlight());
    EXPECT_FALSE(m.busy.get()) << "the status client never writes busy";

    // No retry of its own: the next request is the next tick's.
    EXPECT_EQ(sentCount(), 2u);
    tick();
    EXPECT_EQ(sentCount(), 3u);
}

const HostStatus good{true, "", "PAIR-1", "/srv/photos", false};
const std::string validBody = statusJson(true, "", "PAIR-1", "/srv/photos", false);

// A valid body does not rescue a result: with transportError set, or with 201, 302, 401 or 500,
// the same bytes that make Ok succeed are a failure. Of the codes tried, 200 alone counts as
// success, and then the body has to decode as well.
const std::vector<OutcomeCase> outcomeCases = {
    {"Ok", fakes::ok(validBody), good},
    {"OkWithExtraKey",
     fakes::ok(
         R"({"online":true,"message":"","pairing":"PAIR-1","folder":"/srv/photos","remote":false,"version":2})"),
     good},
    {"TransportError", fakes::transportFailure(), std::nullopt},
    {"TransportErrorWithAValidBody", HttpResult{true, 200, validBody}, std::nullopt},
    {"Created", fakes::statusCode(201, validBody), std::nullopt},
    {"NoContent", fakes::statusCode(204), std::nullopt},
    {"Unauthorized", fakes::statusCode(401, validBody), std::nullopt},
    {"ServerError", fakes::statusCode(500, validBody), std::nullopt},
    {"Redirect", fakes::statusCode(302, validBody), std::nullopt},
    {"OkMissingRemote", fakes::ok(R"({"online":true,"message":"","pairing":"","folder":""})"),
     std::nullopt},
    {"OkOnlineAsOne",
     fakes::ok(R"({"online":1,"message":"","pairing":"","folder":"","remote":false})"),
     std::nullopt},
    {"OkMessageNull",
     fakes::ok(R"({"online":true,"message":null,"pairing":"","folder":"","remote":false})"),
     std::nullopt},
    {"OkTopLevelArray", fakes::ok("[" + validBody + "]"), std::nullopt},
    {"OkInvalidJson", fakes::ok("{\"online\":tru"), std::nullopt},
    {"OkEmptyBody", fakes::ok(""), std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, StatusOutcome, ::testing::ValuesIn(outcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A poll that brings the same bytes again changes nothing; anything else is applied.
TEST_F(ModelTest, AnUnchangedAnswerPublishesNothing) {
    auto& m = make();
    online();
    answerLast(fakes::ok(onlineBody));
    taken();
    const auto before = recorder->willChanges;

    tick();
    answerLast(fakes::ok(onlineBody));
    EXPECT_EQ(taken(), Log{});
    EXPECT_EQ(recorder->willChanges, before);
    EXPECT_FALSE(m.requestInFlight());

    // The same record in other bytes is a new answer.
    const auto spaced = " " + onlineBody;
    tick();
    answerLast(fakes::ok(spaced));
    // A leading space leaves the decoded record equal, yet both fields are written again: answers
    // are compared as bytes, not as records.
    EXPECT_EQ(taken(), (Log{statusWas(onlineStatus), errorWas("")}));

    // Another text shown since: the same answer empties it again.
    m.error = std::string(texts::inviteMalformed);
    taken();
    tick();
    answerLast(fakes::ok(spaced));
    // The bytes match the last answer, but skipping it would leave the other text on display, so
    // equal bytes alone are not enough to pass an answer over.
    EXPECT_EQ(taken(), (Log{statusWas(onlineStatus), errorWas("")}));

    // After a failure the same answer is news.
    tick();
    answerLast(fakes::statusCode(500));
    tick();
    answerLast(fakes::ok(spaced));
    // Four entries from two ticks: the 500 clears the status and sets the text, then the same
    // bytes as before the failure restore both.
    EXPECT_EQ(taken(), (Log{statusWas(std::nullopt), errorWas(texts::waitingForHost),
                            statusWas(onlineStatus), errorWas("")}));
}

TEST_F(ModelTest, SuccessEmptiesAnotherPartsText) {
    auto& m = make();
    serving(onlineBody);
    m.error = std::string(texts::startFailed);
    tick();
    answerLast(fakes::ok(onlineBody));
    EXPECT_EQ(m.error.get(), "");
}

// ---- results that arrive after the port moved ----

enum class PortChange { ClearedByExit, ChangedByReady };

struct StaleCase {
    const char* name;
    PortChange change;
    HttpResult result;
};

class StaleResult : public ModelTest, public ::testing::WithParamInterface<StaleCase> {};

// The second request goes to port 5001 and is answered only once that port is no longer current.
// Whatever the result says, good or bad, it describes an address that the model has left.
TEST_P(StaleResult, ChangesNeitherStatusNorErrorButEndsTheRequest) {
    const auto& c = GetParam();
    auto& m = make();
    auto child = online(5001);
    answerLast(fakes::ok(statusJson(true, "", "OLD", "/old", false)));
    tick();
    ASSERT_TRUE(m.requestInFlight());

    if (c.change == PortChange::ClearedByExit) {
        child->exit();
        h.mainQueue->runAll();
        ASSERT_EQ(m.controlPort(), std::nullopt);
    } else {
        m.ready(6001, child->pid); // the immediate refresh finds the request in flight
        ASSERT_EQ(m.controlPort(), 6001);
        ASSERT_EQ(sentCount(), 2u);
    }
    // The port change may itself alter status and error, so the values to preserve are read after
    // it and the log is emptied.
    const auto status = m.status.get();
    const auto error = m.error.get();
    taken();

    h.session().answer(1, c.result);
    h.mainQueue->runAll();

    EXPECT_EQ(taken(), Log{});
    EXPECT_EQ(m.status.get(), status);
    EXPECT_EQ(m.error.get(), error);
    // A discarded result still has to lower the flag; otherwise later refreshes would keep finding
    // a request in flight.
    EXPECT_FALSE(m.requestInFlight());
    if (c.change == PortChange::ChangedByReady) {
        // The in-flight flag is clear again: the next tick asks the new port.
        tick();
        ASSERT_EQ(sentCount(), 3u);
        EXPECT_EQ(lastRequest().url, "http://127.0.0.1:6001/desktop/status");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Results, StaleResult,
    ::testing::Values(
        StaleCase{"SuccessAfterExit", PortChange::ClearedByExit, fakes::ok(onlineBody)},
        StaleCase{"TransportErrorAfterExit", PortChange::ClearedByExit, fakes::transportFailure()},
        StaleCase{"ServerErrorAfterExit", PortChange::ClearedByExit, fakes::statusCode(500)},
        StaleCase{"BadBodyAfterExit", PortChange::ClearedByExit, fakes::ok("[]")},
        StaleCase{"SuccessAfterPortChange", PortChange::ChangedByReady, fakes::ok(onlineBody)},
        StaleCase{"TransportErrorAfterPortChange", PortChange::ChangedByReady,
                  fakes::transportFailure()},
        StaleCase{"ServerErrorAfterPortChange", PortChange::ChangedByReady,
                  fakes::statusCode(401)}),
    [](const auto& info) { return std::string(info.param.name); });

// Here old and new host share port 5001, so comparing the port at sending with the port now would
// accept the old answer. The model has to tell the launches apart by something else.
TEST_F(ModelTest, LateAnswerOfTheOldHostIsIgnoredWhenTheNewOneHasItsPort) {
    auto& m = make();
    ASSERT_NO_FATAL_FAILURE(restartedWithRequestInFlight(5001));
    ASSERT_EQ(m.controlPort(), 5001);
    ASSERT_EQ(sentCount(), 1u);
    taken();

    h.session().answer(0, fakes::ok(onlineBody));
    h.mainQueue->runAll();
    EXPECT_EQ(taken(), Log{});
    EXPECT_EQ(m.status.get(), std::nullopt);
    EXPECT_FALSE(m.requestInFlight());

    // The new host's own answer counts.
    tick();
    ASSERT_EQ(sentCount(), 2u);
    answerLast(fakes::ok(onlineBody));
    EXPECT_EQ(m.status.get(), onlineStatus);
}

TEST_F(ModelTest, InFlightRequestKeepsTheModelAlive) {
    auto& m = make();
    online();
    ASSERT_TRUE(m.requestInFlight());
    std::weak_ptr<LibraryModel> weak = model;
    std::optional<HostStatus> applied;
    // watch is released at the end of the test, after the model and its status are gone, so a
    // subscription has to tolerate outliving what it watches.
    auto watch = m.status.subscribe([&](const std::optional<HostStatus>& s) { applied = s; });
    auto* session = &h.session();
    recorder.reset();
    // With the recorder and the fixture's pointer dropped, the pending request is what still holds
    // the model; m stays usable only until the main queue has run.
    model.reset();
    ASSERT_FALSE(weak.expired());
    session->answerLast(fakes::ok(onlineBody));
    h.mainQueue->runAll();
    // The answer was still applied to the model; once handled, nothing else holds it.
    EXPECT_EQ(applied, onlineStatus);
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace oskeltra::modeltest
