/*
 * Holds what the control endpoint reports and builds the JSON record from it. setPhone() and
 * takeInvite() feed in events, status() reads, and renew() swaps the pairing code and reads within
 * one hold of the lock. The random draw and the invite check need no shared state and stay outside
 * the lock.
 */
#include "HostState.h"

#include "TextCoding.h"

#include <utility>

namespace oskeltra {

namespace {

constexpr std::size_t codeBytes = 20; // 32 base32 characters

constexpr std::string_view waitingForInvite = "等待外网试用邀请…";
constexpr std::string_view inviteMalformed = "邀请格式不正确，请重新粘贴完整的一次性邀请。";

bool isWellFormedInvite(std::string_view line) {
    if (line.size() != 75)
        return false;
    for (char c : line) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

// If the random draw fails, the code is empty and no pairing text is reported until a renew()
// succeeds.
HostState::HostState(std::string deviceName, std::string folder, bool remote)
    : deviceName(std::move(deviceName))
    , folder(std::move(folder))
    , remote(remote)
    , code(randomBase32(codeBytes).value_or(std::string())) {}

void HostState::setPhone(std::optional<std::uint16_t> port, std::uint16_t wanted) {
    std::lock_guard guard(lock);
    phonePort = port;
    wantedPort = wanted;
    phoneKnown = true;
}

// A good line after a rejected one clears the rejection; once a line is accepted, later ones
// change nothing.
void HostState::takeInvite(std::string_view line) {
    const bool wellFormed = isWellFormedInvite(line);
    std::lock_guard guard(lock);
    if (!remote || inviteAccepted)
        return;
    inviteAccepted = wellFormed;
    inviteRejected = !wellFormed;
}

nlohmann::ordered_json HostState::status() const {
    std::lock_guard guard(lock);
    return statusLocked();
}

nlohmann::ordered_json HostState::renew() {
    // A failed draw leaves no code rather than keeping the old one the user asked to replace.
    auto fresh = randomBase32(codeBytes).value_or(std::string());
    std::lock_guard guard(lock);
    code = std::move(fresh);
    return statusLocked();
}

// The caller must hold the lock. std::mutex is not recursive, so taking it here again would break
// status() and renew().
nlohmann::ordered_json HostState::statusLocked() const {
    const bool phoneUp = phoneKnown && phonePort.has_value();
    std::string message;
    // A busy port outranks the invite: after setPhone(nullopt, 8732) the message names 8732,
    // online is false and the pairing is empty, even when a remote host still waits for its
    // invite.
    if (phoneKnown && !phonePort)
        message = "手机连接端口 " + std::to_string(wantedPort) +
                  " 已被占用，手机暂时无法连接。端口空出后会自动恢复。";
    else if (remote && !inviteAccepted)
        message = inviteRejected ? inviteMalformed : waitingForInvite;

    std::string pairing;
    // The invite plays no part here, so a remote host can report a pairing while online is still
    // false.
    if (phoneUp && !code.empty())
        pairing = "oskeltra://pair?v=1&device=" + percentEncode(deviceName) + "&code=" + code +
                  "&port=" + std::to_string(*phonePort);

    nlohmann::ordered_json body;
    body["online"] = phoneUp && (!remote || inviteAccepted);
    body["message"] = message;
    body["pairing"] = pairing;
    body["folder"] = folder;
    body["remote"] = remote;
    return body;
}

} // namespace oskeltra
