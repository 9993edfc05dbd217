// SPDX-License-Identifier: MIT
#include "values.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "errors.h"

namespace dq76180b::tool {
namespace {

// The accepted range for error messages. Hexadecimal is added once max needs more than one hex
// digit: 0..15 stays as it is, 0..255 becomes "0..255 (0x00..0xff)".
std::string range_text(uint64_t min, uint64_t max) {
    std::string text = std::to_string(min) + ".." + std::to_string(max);
    if (max >= 16) {
        int digits = 0;
        // One digit per four bits of max; min is padded to the same width.
        for (uint64_t rest = max; rest != 0; rest >>= 4) ++digits;
        char hex[64];
        std::snprintf(hex, sizeof hex, " (0x%0*llx..0x%llx)", digits, static_cast<unsigned long long>(min),
                      static_cast<unsigned long long>(max));
        text += hex;
    }
    return text;
}

// Takes digits alone: a sign, a space or an empty text fails. On failure value may hold the part
// read so far, so callers must test the result first.
bool parse_digits(const std::string &digits, int base, uint64_t &value) {
    if (digits.empty()) return false;
    value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        // Letters are decoded for every base and refused here, so 'a' is 10 in hexadecimal and an
        // error in decimal.
        if (digit < 0 || digit >= base) return false;
        // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. In
        // decimal, 1844674407370955161 may be followed by a 5, which gives UINT64_MAX, but not by
        // a 6.
        if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return true;
}

// Keeps empty parts and returns at least one, so callers may use front() and back() unchecked.
// "0,,3" gives "0", "" and "3"; parse_digits() then refuses the empty one.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::string quoted(const std::string &text) { return "'" + text + "'"; }

}  // namespace

// A prefix counts only with something after it: "0x" alone is tried as decimal and refused. A
// leading zero does not mean octal, so "010" is ten.
uint64_t parse_unsigned(const std::string &text, const std::string &what, uint64_t min, uint64_t max) {
    uint64_t value = 0;
    bool ok = false;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        ok = parse_digits(text.substr(2), 16, value);
    else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B'))
        ok = parse_digits(text.substr(2), 2, value);
    else
        ok = parse_digits(text, 10, value);
    // A number too large for 64 bits ends here too, because parse_digits() fails on it.
    if (!ok) throw UsageError(what + ": " + quoted(text) + " is not a whole number; accepted: " + range_text(min, max));
    if (value < min || value > max)
        throw UsageError(what + ": " + quoted(text) + " is out of range; accepted: " + range_text(min, max));
    return value;
}

double parse_seconds(const std::string &text, const std::string &what, bool zero_allowed) {
    // Units as whole factors or divisors, applied in long double: 10us is
    // 1e-05 s, the double nearest the decimal, not 10 * 1e-6.
    static const struct {
        const char *suffix;
        long double per_second, seconds;
    } kUnits[] = {{"us", 1e6L, 1}, {"ms", 1e3L, 1}, {"min", 1, 60}, {"s", 1, 1}, {"h", 1, 3600}};
    std::string number = text;
    long double per_second = 1, unit_seconds = 1;
    // The first match wins, so "us" and "ms" must stand before "s", which would match them as
    // well. A text that is only a suffix is not cut down to an empty number: "s" matches no unit
    // and fails as a number.
    for (const auto &unit : kUnits) {
        const std::string suffix = unit.suffix;
        if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
            number = text.substr(0, text.size() - suffix.size());
            per_second = unit.per_second;
            unit_seconds = unit.seconds;
            break;
        }
    }
    const std::string accepted =
        std::string("; accepted: seconds or a number with us, ms, s, min or h (0.05, 50ms, 2s, 5min)") +
        (zero_allowed ? "" : ", above 0");
    char *end = nullptr;
    errno = 0;
    const long double value =
        number.empty() || number[0] == '-' || number[0] == '+' ? NAN : std::strtold(number.c_str(), &end);
    // end is still null when strtold() was not called, and must point at the terminator when it
    // was, so "5 s" and "5x" fail. errno, cleared above, reports a value outside the range of long
    // double; isfinite() refuses a typed "inf".
    if (std::isnan(value) || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(value))
        throw UsageError(what + ": " + quoted(text) + " is not a time" + accepted);
    // Multiplied first, divided second, rounded to double once: 50ms is 50 * 1 / 1000 = 0.05, 5min
    // is 5 * 60 / 1 = 300.
    const double seconds = static_cast<double>(value * unit_seconds / per_second);
    // The limits apply to the converted seconds, not to the number as typed.
    if (seconds > 1e9 || (!zero_allowed && seconds <= 0.0))
        throw UsageError(what + ": " + quoted(text) + " is out of range" + accepted);
    return seconds;
}

std::vector<unsigned> parse_channel_list(const std::string &text, const std::string &what, unsigned last) {
    const std::string accepted = "; accepted: channels 0.." + std::to_string(last) + " as a list such as 0-7,12";
    std::vector<unsigned> channels;
    for (const std::string &part : split(text, ',')) {
        const std::vector<std::string> ends = split(part, '-');
        uint64_t first = 0, final = 0;
        // A single channel has one part, which front() and back() both read, so "12" becomes
        // 12..12. "3-" and "-3" fail on their empty part, "1-2-3" on its count.
        if (ends.size() > 2 || !parse_digits(ends.front(), 10, first) || !parse_digits(ends.back(), 10, final))
            throw UsageError(what + ": " + quoted(text) + " is no channel list" + accepted);
        // Must come before the loop below: it bounds how many channels are added and keeps the
        // cast to unsigned exact.
        if (first > last || final > last) throw UsageError(what + ": " + quoted(part) + " is out of range" + accepted);
        // Comparing with the last channel added covers order and duplicates together: "0-3,3" is
        // refused because 3 <= 3, "5-2" because its end is below its start.
        if (final < first || (!channels.empty() && first <= channels.back()))
            throw UsageError(what + ": " + quoted(text) + ": channels must ascend, each once" + accepted);
        for (uint64_t channel = first; channel <= final; ++channel) channels.push_back(static_cast<unsigned>(channel));
    }
    return channels;
}

// Codes are compared as text, so a number must be written just as to_string() writes it: "3"
// matches code 3, "03" and "0x3" do not. The list of accepted values grows during the search and
// is complete when nothing matched.
unsigned parse_named(const std::string &text, const std::string &what, const std::vector<NamedCode> &table) {
    std::string accepted;
    for (const NamedCode &entry : table) {
        if (text == entry.name) return entry.code;
        if (!text.empty() && text == std::to_string(entry.code)) return entry.code;
        accepted += (accepted.empty() ? "" : ", ") + std::string(entry.name) + " (" + std::to_string(entry.code) + ")";
    }
    throw UsageError(what + ": " + quoted(text) + " is not known; accepted: " + accepted);
}

// Names go first because some begin with a digit, such as "0..5V", and would fail as numbers.
uint64_t parse_name_or_number(const std::string &text, const std::string &what, const std::vector<NamedCode> &table,
                              uint64_t max) {
    for (const NamedCode &entry : table)
        if (text == entry.name) return entry.code;
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') return parse_unsigned(text, what, 0, max);
    // No name matched and the text starts with no digit, so this call can only throw, with the
    // names listed.
    return parse_named(text, what, table);
}

unsigned parse_ad_range(const std::string &text, const std::string &what) {
    std::vector<NamedCode> table;
    for (const AdRange &range : kAdRanges) table.push_back({range.code, range.name});
    return parse_named(text, what, table);
}

PortLine parse_port_line(const std::string &text, const std::string &what) {
    const std::vector<std::string> parts = split(text, '.');
    const std::string accepted = "; accepted: a port 0 or 1, or PORT.LINE with a line 0..7 (0.3)";
    uint64_t port = 0, line = 0;
    if (parts.size() > 2 || !parse_digits(parts[0], 10, port) ||
        (parts.size() == 2 && !parse_digits(parts[1], 10, line)))
        throw UsageError(what + ": " + quoted(text) + " is no port or line" + accepted);
    // Without a line part, line is still 0 here and passes.
    if (port > 1 || line > 7) throw UsageError(what + ": " + quoted(text) + " is out of range" + accepted);
    PortLine result{static_cast<unsigned>(port), std::nullopt};
    if (parts.size() == 2) result.line = static_cast<unsigned>(line);
    return result;
}

// Only the low eight bits are shown, here and in binary_byte(): 0x149 prints as 0x49.
std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xffu);
    return text;
}

std::string binary_byte(unsigned value) {
    std::string text;
    // Highest bit first: 0x49 gives 01001001.
    for (int bit = 7; bit >= 0; --bit) text += (value >> bit & 1) ? '1' : '0';
    return text;
}

std::string join(const std::vector<std::string> &words, const std::string &separator) {
    std::string text;
    // The separator depends on the text so far being non-empty, so empty words at the front add
    // none.
    for (const std::string &word : words) text += (text.empty() ? "" : separator) + word;
    return text;
}

}  // namespace dq76180b::tool
