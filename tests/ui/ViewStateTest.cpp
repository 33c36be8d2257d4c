/*
 * Checks makeViewState, which turns the window's inputs into a plain description of what it shows,
 * so no widget is needed here. A table pairs host statuses with the expected label, panel content,
 * caption and buttons, and each row runs with and without an error and with both login settings.
 * Separate tests cover a missing root, the caption while there is no status, and which differences
 * make two states unequal. Pairing images come from a stub callback, which in some tests also
 * records the requests made to it.
 */
#include "ui/ViewState.h"

#include "tests/ui/HostStatuses.h"
#include "ui/Texts.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace oskeltra {
namespace {

namespace t = viewtexts;

using uitest::hostStatus;

// Each call builds a new, wholly black image. QImage compares by content, so two of them are equal
// although they share no memory.
QImage sampleImage() {
    QImage image(24, 24, QImage::Format_Grayscale8);
    image.fill(0);
    return image;
}

struct Row {
    const char* name;
    // Without a value there is no status at all, which differs from a status that is not online.
    std::optional<HostStatus> status;
    bool busy;
    // When false, the stub callback is still called but returns nothing.
    bool imageMakeable;
    // Expected:
    std::optional<StatusLabel> label;
    PairingContent content;
    std::string caption;
    // True where the caption is one of the application's own texts, false where it is the message
    // from the host. It does not change with an error, even when the caption becomes empty.
    bool captionIsKey;
    // Follows the status and not busy: None without a status or while connecting locally, Invite
    // while connecting remotely, Pairing once online.
    ActionGroup actions;
    // Set in the rows that are online with an empty pairing, busy or not.
    bool expiredShown;
    // Needs an online status with a pairing, but no image: the text can be copied even when it
    // cannot be drawn.
    bool copyEnabled;
    // The caption while an error shows, where it differs.
    const char* captionWithError = nullptr;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// Both online labels share the filled circle, so only their text tells remote from local.
const StatusLabel remoteLabel{t::remoteOnline, Symbol::CircleFill};
const StatusLabel localLabel{t::localOnline, Symbol::CircleFill};
const StatusLabel connectingLabel{t::connecting, Symbol::CircleDotted};

// clang-format off
const Row rows[] = {
    {"AbsentBusyShowsProgress", std::nullopt, true, true, std::nullopt, PairingContent::Progress,
     t::starting, true, ActionGroup::None, false, false},
    // Nothing is starting once an error shows: the error block alone says what is wrong.
    {"AbsentIdleShowsQrcodeSymbol", std::nullopt, false, true, std::nullopt,
     PairingContent::QrcodeSymbol, t::starting, true, ActionGroup::None, false, false, ""},
    {"ConnectingLocalShowsHostMessage", hostStatus(false, false, "P1", "正在连接网络\n请稍候"), false,
     true, connectingLabel, PairingContent::QrcodeSymbol, "正在连接网络\n请稍候", false,
     ActionGroup::None, false, false},
    {"ConnectingWithEmptyMessageShowsStartingText", hostStatus(false, false, "", ""), false, true,
     connectingLabel, PairingContent::QrcodeSymbol, t::starting, true, ActionGroup::None, false,
     false},
    {"ConnectingRemoteOffersInvite", hostStatus(false, true, "P1", "需要邀请"), false, true,
     connectingLabel, PairingContent::QrcodeSymbol, "需要邀请", false, ActionGroup::Invite, false,
     false},
    {"ConnectingRemoteBusyShowsProgress", hostStatus(false, true, "", ""), true, true,
     connectingLabel, PairingContent::Progress, t::starting, true, ActionGroup::Invite, false,
     false},
    {"OnlineRemoteWithPairingShowsImage", hostStatus(true, true, "PAIR-1", "ignored"), false, true,
     remoteLabel, PairingContent::QrImage, t::scanInstruction, true, ActionGroup::Pairing, false,
     true},
    {"OnlineLocalWithPairingShowsImage", hostStatus(true, false, "PAIR-1"), false, true,
     localLabel, PairingContent::QrImage, t::scanInstruction, true, ActionGroup::Pairing, false,
     true},
    {"BusyKeepsTheImage", hostStatus(true, false, "PAIR-1"), true, true, localLabel,
     PairingContent::QrImage, t::scanInstruction, true, ActionGroup::Pairing, false, true},
    {"OnlineEmptyPairingShowsCheckmarkAndExpiry", hostStatus(true, true, "", "ignored"), false,
     true, remoteLabel, PairingContent::CheckmarkSymbol, t::scanInstruction, true,
     ActionGroup::Pairing, true, false},
    {"OnlineEmptyPairingBusyShowsProgress", hostStatus(true, false, ""), true, true, localLabel,
     PairingContent::Progress, t::scanInstruction, true, ActionGroup::Pairing, true, false},
    // Nothing to scan: no symbol that claims success, no request to scan, but the copy.
    {"UnmakeableImageLeavesThePanelBlankAndOffersTheCopy", hostStatus(true, false, "PAIR-1"),
     false, false, localLabel, PairingContent::Blank, t::pairingNotDrawable, true,
     ActionGroup::Pairing, false, true},
    {"UnmakeableImageWhileBusyShowsProgress", hostStatus(true, true, "PAIR-1"), true, false,
     remoteLabel, PairingContent::Progress, t::pairingNotDrawable, true, ActionGroup::Pairing,
     false, true},
};
// clang-format on

class ViewStateTable : public ::testing::TestWithParam<Row> {};

TEST_P(ViewStateTable, FollowsTheTableOfStates) {
    const Row& row = GetParam();
    // Two errors times two login settings give four runs for each row. Label, content and actions
    // are compared with the same expectation in all four, so an error that changed one of them
    // would fail here.
    for (const std::string error : {"", "照片服务启动失败。请检查文件夹权限，然后重试。"}) {
        for (const bool login : {false, true}) {
            SCOPED_TRACE(error + (login ? " login" : ""));
            // Made anew for each run, so that a request from one run cannot count in the next. The
            // callback holds it by reference.
            std::vector<std::string> asked;
            ViewInputs in;
            in.root = "/home/me/Pictures/Oskeltra";
            in.status = row.status;
            in.busy = row.busy;
            in.error = error;
            in.startsAtLogin = login;
            in.pairingImage = [&](const std::string& text) -> std::optional<QImage> {
                // Recorded before the callback may refuse, because the rows with an unmakeable
                // image must still have asked for it.
                asked.push_back(text);
                if (!row.imageMakeable)
                    return std::nullopt;
                return sampleImage();
            };
            const ViewState s = makeViewState(in);

            EXPECT_FALSE(s.firstChoice);
            EXPECT_EQ(s.statusLabel, row.label);
            EXPECT_EQ(s.pairingContent, row.content);
            // A null captionWithError means the caption stays the same under an error, while an
            // empty string is a real expectation: AbsentIdleShowsQrcodeSymbol goes from
            // t::starting to no caption.
            EXPECT_EQ(s.caption, error.empty() || !row.captionWithError
                                     ? row.caption
                                     : std::string(row.captionWithError));
            EXPECT_EQ(s.captionIsKey, row.captionIsKey);
            EXPECT_EQ(s.actions, row.actions);
            EXPECT_EQ(s.pairingExpiredShown, row.expiredShown);
            EXPECT_EQ(s.copyEnabled, row.copyEnabled);
            // Any status enables the folder button, online or not.
            EXPECT_EQ(s.folderEnabled, row.status.has_value());
            EXPECT_EQ(s.startsAtLogin, login);
            // An empty error text has to come out as no error, not as an error without words.
            if (error.empty())
                EXPECT_EQ(s.error, std::nullopt);
            else
                EXPECT_EQ(s.error, error);

            const bool online = row.status && row.status->online;
            // Taken from the inputs and not from the expected content: the UnmakeableImage rows
            // ask for an image without showing one, and the connecting rows with P1 have a pairing
            // but must not ask.
            const bool hasPairing = row.status && !row.status->pairing.empty();
            // The image is asked for exactly when the status is online with a pairing.
            if (online && hasPairing)
                EXPECT_EQ(asked, std::vector<std::string>{row.status->pairing});
            else
                EXPECT_TRUE(asked.empty());
            if (row.content == PairingContent::QrImage) {
                EXPECT_EQ(s.qrImage, sampleImage());
                EXPECT_EQ(s.pairing, row.status->pairing);
            } else {
                // Rows that show something else must carry no image, including online ones whose
                // callback returned nothing.
                EXPECT_TRUE(s.qrImage.isNull());
            }
        }
    }
}

// The row names become test names, so they must be unique and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Rows, ViewStateTable, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

// A root and a callback that succeeds, with the other inputs at their defaults, so that each test
// sets only what it is about.
ViewInputs plainInputs() {
    ViewInputs in;
    in.root = "/home/me/Pictures/Oskeltra";
    in.pairingImage = [](const std::string&) -> std::optional<QImage> { return sampleImage(); };
    return in;
}

// Fills in a pairing, busy and an error, all of which show in the window once there is a root.
// Without one, only the status label may still come through.
TEST(ViewState, EmptyRootShowsFirstChoiceWithoutErrorWhateverTheRest) {
    ViewInputs in = plainInputs();
    in.root = std::nullopt;
    in.status = hostStatus(true, true, "PAIR-1");
    in.busy = true;
    in.error = "正在等待照片服务响应…";
    bool asked = false;
    in.pairingImage = [&](const std::string&) -> std::optional<QImage> {
        asked = true;
        return sampleImage();
    };
    const ViewState s = makeViewState(in);
    EXPECT_TRUE(s.firstChoice);
    EXPECT_EQ(s.error, std::nullopt);
    EXPECT_EQ(s.statusLabel, remoteLabel); // the header still follows the status
    // With a root, this same online status and pairing would have asked for the image.
    EXPECT_FALSE(asked);
}

TEST(ViewState, EmptyRootWithoutStatusHasNoHeaderLabel) {
    ViewInputs in = plainInputs();
    in.root = std::nullopt;
    const ViewState s = makeViewState(in);
    EXPECT_TRUE(s.firstChoice);
    EXPECT_EQ(s.statusLabel, std::nullopt);
}

// An empty error stands for none. The expected caption is the starting text, except when the view
// is idle and has an error; then it is empty.
struct CaptionCase {
    const char* name;
    bool busy;
    const char* error;
    std::string caption;
};

void PrintTo(const CaptionCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptionWithoutStatus : public ::testing::TestWithParam<CaptionCase> {};

// The starting text above "照片服务已停止。…" would contradict it.
TEST_P(CaptionWithoutStatus, IsTheStartingTextOnlyWhileNothingSaysOtherwise) {
    ViewInputs in = plainInputs();
    in.busy = GetParam().busy;
    in.error = GetParam().error;
    const ViewState s = makeViewState(in);
    EXPECT_EQ(s.caption, GetParam().caption);
    // Dropping or keeping the caption must not affect the error: it is present exactly when the
    // input text is not empty.
    EXPECT_EQ(s.error.has_value(), !in.error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    States, CaptionWithoutStatus,
    ::testing::Values(
        CaptionCase{"Starting", true, "", t::starting},
        CaptionCase{"IdleWithoutError", false, "", t::starting},
        CaptionCase{"BusyWithAnError", true, "照片服务已停止。请确认存放位置仍可访问，然后重试。",
                    t::starting},
        CaptionCase{"Stopped", false, "照片服务已停止。请确认存放位置仍可访问，然后重试。", ""},
        CaptionCase{"Waiting", false, "正在等待照片服务响应…", ""},
        CaptionCase{"StartFailure", false, "照片服务启动失败。请检查文件夹权限，然后重试。", ""},
        CaptionCase{"LaunchRefused", false, "无法启动电脑端。请重新安装应用，然后重试。", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The same situation as the idle row without a status in the table, under an error: with the
// status gone, the label, the folder button and the actions go too.
TEST(ViewState, FailedRequestDropsTheLabelAndDisablesTheFolderButton) {
    ViewInputs in = plainInputs();
    in.status = std::nullopt;
    in.error = "正在等待照片服务响应…";
    const ViewState s = makeViewState(in);
    EXPECT_EQ(s.statusLabel, std::nullopt);
    EXPECT_FALSE(s.folderEnabled);
    EXPECT_EQ(s.error, in.error);
    EXPECT_EQ(s.pairingContent, PairingContent::QrcodeSymbol);
    EXPECT_EQ(s.actions, ActionGroup::None);
    EXPECT_EQ(s.caption, "");
}

TEST(ViewState, EqualInputsGiveEqualStatesAndAnyShownDifferenceIsSeen) {
    ViewInputs in = plainInputs();
    in.status = hostStatus(true, false, "PAIR-1");
    // Each call gets its own image from the callback, so this holds only if images are compared by
    // their pixels.
    EXPECT_EQ(makeViewState(in), makeViewState(in));

    // Each variant starts again from a copy of in, so that a single field differs; otherwise the
    // changed pairing would also explain the next inequality.
    ViewInputs other = in;
    other.status->pairing = "PAIR-2";
    EXPECT_NE(makeViewState(in), makeViewState(other));

    other = in;
    other.startsAtLogin = true;
    EXPECT_NE(makeViewState(in), makeViewState(other));

    // The folder is never shown, so it makes no difference.
    other = in;
    other.status->folder = "/elsewhere";
    EXPECT_EQ(makeViewState(in), makeViewState(other));
}

TEST(ViewState, DifferentImagesForTheSameTextAreDifferentStates) {
    ViewInputs in = plainInputs();
    in.status = hostStatus(true, false, "PAIR-1");
    ViewInputs other = in;
    other.pairingImage = [](const std::string&) -> std::optional<QImage> {
        QImage image = sampleImage();
        // One pixel differs while the pairing text stays the same, so a comparison that looked at
        // the text alone would call the two states equal.
        image.setPixel(3, 3, 0xffffffff);
        return image;
    };
    EXPECT_NE(makeViewState(in), makeViewState(other));
}

} // namespace
} // namespace oskeltra
