/*
 * Runs one arbitrary input through the readiness-line reader and decoder, the status decoder or
 * the invite trimmer, and reports the first property that fails as text. A fuzzer has no expected
 * output, so the checks compare results with each other: padded against plain input, a value
 * written back against the value itself, or the code under test against a second parser or
 * whitespace table kept here. For the reader, a source in memory and a queue that only holds work
 * share one byte counter, which shows how much had been read when the result was posted.
 */
#include "tests/reliability/fuzz/FuzzChecks.h"

#include "model/HostStatus.h"
#include "model/Invite.h"
#include "model/LibraryModel.h"
#include "model/ReadinessLine.h"
#include "platform/ChildProcess.h"
#include "platform/MainQueue.h"

#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace oskeltra::fuzz {

namespace {

// The bytes of one input as the host's standard output.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes)
        : bytes(bytes) {}
    Read readByte(std::uint8_t& byte) override {
        if (consumed == bytes.size())
            return Read::End;
        // The counter moves only here, so it is exactly the number of bytes handed out.
        byte = static_cast<std::uint8_t>(bytes[consumed++]);
        return Read::Byte;
    }
    std::string_view bytes;
    std::size_t consumed = 0;
};

// Holds posted work instead of running it, and notes how far the source had been read at that
// moment. It keeps a reference, so the source must outlive the queue.
class HeldQueue : public MainQueue {
public:
    explicit HeldQueue(const MemorySource& source)
        : source(source) {}
    void post(std::function<void()> work) override {
        consumedAtPost.push_back(source.consumed);
        posted.push_back(std::move(work));
    }
    const MemorySource& source;
    std::vector<std::size_t> consumedAtPost;
    std::deque<std::function<void()>> posted;
};

// The Unicode whitespace-and-newline set, spelled out independently of the code under test.
bool isTrimmable(char32_t c) {
    static constexpr char32_t set[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                       0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t s : set)
        if (s == c)
            return true;
    return false;
}

// The length of the trimmable character that `text` starts with, or 0. Every character of
// the set takes one to three bytes in shortest-form UTF-8; anything else is not one of them.
std::size_t trimmableAt(std::string_view text) {
    if (text.empty())
        return 0;
    const auto b0 = static_cast<std::uint8_t>(text[0]);
    // The lead byte gives the length. Continuation bytes and four-byte leads give 0, as no
    // character of the set needs them.
    const std::size_t length = b0 < 0x80             ? 1
                               : (b0 & 0xE0) == 0xC0 ? 2
                               : (b0 & 0xF0) == 0xE0 ? 3
                                                     : 0;
    if (length == 0 || length > text.size())
        return 0;
    // The lead byte's payload bits come first, then six bits from each continuation byte. For E3
    // 80 80: 3, then 0xC0, then 0x3000, the ideographic space.
    char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : (b0 & 0x0F);
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms are refused: C0 A0 decodes to 0x20, a space, but lies below 0x80 and so does
    // not count. C2 A0 gives 0xA0 and does.
    const char32_t shortest = length == 1 ? 0 : length == 2 ? 0x80 : 0x800;
    return c >= shortest && isTrimmable(c) ? length : 0;
}

// True when `text` is nothing but trimmable characters.
bool allTrimmable(std::string_view text) {
    // Empty text passes, which checkInvite needs when nothing was removed at one end.
    while (!text.empty()) {
        const std::size_t length = trimmableAt(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

// True when `text` ends in a trimmable character.
bool endsTrimmable(std::string_view text) {
    // Tries the last one, two and three bytes. The character must fill the whole tail: for a line
    // feed followed by 'x', the two-byte tail starts with a character of length 1, not 2, so it
    // does not match.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length)
        if (trimmableAt(text.substr(text.size() - length)) == length)
            return true;
    return false;
}

// Plain ASCII ranges, so neither the locale nor a byte from 0x80 up can add a character.
bool isInviteCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

} // namespace

std::string checkReadinessLine(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The reader takes up to the first line feed, at most 512 bytes, and not a byte more
    // before it reports; then it discards the rest, so the writer never blocks.
    auto source = std::make_shared<MemorySource>(input);
    auto queue = std::make_shared<HeldQueue>(*source);
    // The reader works within this call, so its effects can be checked on the next lines. The weak
    // pointer is empty, so the posted result finds no model.
    readPort(source, std::weak_ptr<LibraryModel>(), 4242, queue);
    const auto feed = input.find('\n');
    // The line feed itself counts as read: "ab\ncd" gives 3. With 600 bytes and no line feed it is
    // 512, and a feed at index 512 is already past the limit.
    const std::size_t expected = feed != std::string_view::npos && feed < readinessLineLimit
                                     ? feed + 1
                                     : std::min(size, readinessLineLimit);
    // Must come before the checks below, which take the front of both lists.
    if (queue->posted.size() != 1)
        return "the reader posted " + std::to_string(queue->posted.size()) + " results";
    if (queue->consumedAtPost.front() != expected)
        return "the reader consumed " + std::to_string(queue->consumedAtPost.front()) +
               " bytes before reporting, not " + std::to_string(expected);
    if (source->consumed != size)
        return "the reader left " + std::to_string(size - source->consumed) + " bytes unread";
    queue->posted.front()(); // the model is gone: nothing happens

    const auto port = decodeReadinessLine(input);
    // The parser would stop at a NUL; no line that holds one is taken.
    if (port && input.find('\0') != std::string_view::npos)
        return "a port from a line with a NUL byte";
    // Blanks around a JSON text change nothing.
    if (decodeReadinessLine(" \t" + std::string(input) + "\r\n ") != port)
        return "surrounding blanks changed the result";
    if (port) {
        // Parsing without exceptions gives a discarded value on bad JSON, and that is not an
        // object, so the next test catches it too.
        const auto json = nlohmann::json::parse(input, nullptr, false);
        if (!json.is_object() || !json.contains("port"))
            return "a port from something that is not an object with a port";
        for (const auto& [key, value] : json.items())
            if (!value.is_number_integer() && !value.is_number_unsigned())
                return "a port although member '" + key + "' is not an integer";
        if (decodeReadinessLine("{\"port\":" + std::to_string(*port) + "}") != port)
            return "the port written back does not read the same";
    }
    return {};
}

std::string checkHostStatus(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto status = HostStatus::decode(input);
    if (HostStatus::decode(" " + std::string(input) + "\n") != status)
        return "surrounding blanks changed the result";
    // A refused body ends the check here; the rest only asks that an accepted one was rightly
    // accepted.
    if (!status)
        return {};
    if (input.find('\0') != std::string_view::npos)
        return "a status from a body with a NUL byte";
    const auto json = nlohmann::json::parse(input, nullptr, false);
    if (!json.is_object())
        return "a status from something that is not an object";
    for (const char* key : {"online", "remote"})
        if (!json.contains(key) || !json[key].is_boolean())
            return std::string("a status without a Boolean '") + key + "'";
    for (const char* key : {"message", "pairing", "folder"})
        if (!json.contains(key) || !json[key].is_string())
            return std::string("a status without a text '") + key + "'";
    // Compared with an independent parse, so a key given twice must resolve as it does there, to
    // the last value.
    if (status->online != json["online"].get<bool>() ||
        status->message != json["message"].get<std::string>() ||
        status->pairing != json["pairing"].get<std::string>() ||
        status->folder != json["folder"].get<std::string>() ||
        status->remote != json["remote"].get<bool>())
        return "the record does not hold the body's values";
    // The five keys alone, written back, give the same record.
    const nlohmann::json again = {{"online", status->online},
                                  {"message", status->message},
                                  {"pairing", status->pairing},
                                  {"folder", status->folder},
                                  {"remote", status->remote}};
    // dump() throws on invalid UTF-8, but these texts were just found equal to parsed ones, and
    // the parser takes only valid UTF-8.
    if (HostStatus::decode(again.dump()) != status)
        return "the record written back does not read the same";
    return {};
}

std::string checkInvite(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string trimmed = trimWhitespaceAndNewlines(input);

    // Only whole whitespace characters come off, and only at the ends.
    bool found = false;
    // Looks for a place where the trimmed text sits in the input with only whitespace on both
    // sides: for "  ab\n" that is index 2. If trimming had made the text longer, the loop would
    // not run and the check would fail.
    for (std::size_t start = 0; start + trimmed.size() <= input.size(); ++start) {
        if (input.substr(start, trimmed.size()) == trimmed &&
            allTrimmable(input.substr(0, start)) &&
            allTrimmable(input.substr(start + trimmed.size()))) {
            found = true;
            break;
        }
    }
    if (!found)
        return "something other than whitespace was removed";
    if (trimmableAt(trimmed) != 0 || endsTrimmable(trimmed))
        return "whitespace was left at an end";
    // Trimming must be idempotent, or the result would depend on how many callers had trimmed
    // before.
    if (trimWhitespaceAndNewlines(trimmed) != trimmed)
        return "trimming twice removes more";
    // Whitespace added at both ends comes off again.
    if (trimWhitespaceAndNewlines("\xE3\x80\x80\t" + std::string(input) + "\r\n\xE2\x80\xA8") !=
        trimmed)
        return "added whitespace did not come off";

    const auto accepted = acceptInvite(input);
    // Size counts bytes, but each allowed character is one byte, so for a well-formed invite 75
    // bytes are 75 characters.
    bool wellFormed = trimmed.size() == 75;
    for (char c : trimmed)
        wellFormed = wellFormed && isInviteCharacter(c);
    // Checked in both directions: a good invite refused fails just as a bad one accepted does.
    if (accepted.has_value() != wellFormed)
        return "accepted is not the same as 75 allowed characters after trimming";
    if (accepted && *accepted != trimmed)
        return "the accepted invite is not the trimmed text";
    return {};
}

} // namespace oskeltra::fuzz
