// SPDX-License-Identifier: MIT
// The number syntax of the settings. std::from_chars reads numbers the same
// in every locale (a Qt program switches to the user's, where 2,5 may be
// two and a half).
#include "setting_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace dqsim {
namespace {

// Compares with the ASCII range directly: isdigit is undefined for a negative char, which a
// non-ASCII byte can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string hex(uint32_t value) {
    // The longest result is 0x and eight digits, so 11 bytes with the terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", value);
    return buffer;
}

// [+-] digits [. digits] [e [+-] digits], or with the digits after the point
// alone: what from_chars reads, minus its words (inf, nan) and hex.
bool real_syntax(std::string_view text) {
    size_t i = 0;
    // Moves i past a run of digits and returns how many there were; 0 means none stood there.
    const auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "+" are refused.
    if (mantissa == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        // An exponent mark must have digits after it; "1e" and "1e+" are refused here.
        if (digits() == 0) return false;
    }
    return i == text.size();
}

// Keeps empty fields, so "a,,b" gives three and an empty text gives one. The result therefore has
// at least one field, which parse_signal relies on when it reads fields[0]. The fields are views
// into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t end = text.find(separator);
        fields.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return fields;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::string shown(std::string_view text) {
    constexpr size_t kLongest = 60;
    std::string printable;
    // A text of 61 characters is cut to 57 and gets "...", so the result stays within 60. Each
    // byte outside printable ASCII becomes one '?', which keeps line breaks out of the one-line
    // messages.
    for (char c : text.substr(0, text.size() > kLongest ? kLongest - 3 : kLongest))
        printable += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (text.size() > kLongest) printable += "...";
    return printable;
}

std::string quoted(std::string_view text) {
    return "'" + shown(text) + "'";
}

// Writes value only when the whole text is accepted.
std::string parse_decimal(std::string_view text, uint32_t max, uint32_t &value) {
    if (text.empty()) return "is missing";
    for (char c : text)
        if (!is_digit(c)) return quoted(text) + " is not a decimal number";
    // A single "0" passes; "010" is refused, as it could be meant as octal 8 or decimal 10.
    if (text.size() > 1 && text[0] == '0') return quoted(text) + " has a leading zero (numbers are decimal)";
    uint64_t number = 0;
    for (char c : text) {
        number = number * 10 + static_cast<unsigned>(c - '0');
        // Checked after every digit, so number is at most max, a 32-bit value, before the next
        // multiplication, and the 64-bit sum cannot overflow however long the text is.
        if (number > max) return shown(text) + " is above " + std::to_string(max);
    }
    value = static_cast<uint32_t>(number);
    return {};
}

std::string parse_address(std::string_view text, uint32_t &address) {
    uint32_t value = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string_view digits = text.substr(2);
        if (digits.empty()) return quoted(text) + " has no hex digits";
        // from_chars does not read a 0x prefix in base 16, hence the substr above. For an unsigned
        // value it takes no minus sign either.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        // Tested before the error: on overflow from_chars still moves end past all the digits, so
        // "0x1ffffffff" is reported as too large and "0x12g" as not hex.
        if (end != digits.data() + digits.size()) return quoted(text) + " is not a hex number";
        if (error != std::errc{} || value > kMaxAddress) return quoted(text) + " is above " + hex(kMaxAddress);
    } else {
        // The limit here is wider than the address range so that 70000 gets past it and is refused
        // below with the limit shown in hex.
        const std::string why = parse_decimal(text, UINT32_MAX, value);
        if (!why.empty()) return why;
        if (value > kMaxAddress) return quoted(text) + " is above " + hex(kMaxAddress);
    }
    if (value == 0) return "0 is no window address (0x1 to " + hex(kMaxAddress) + ")";
    address = value;
    return {};
}

std::string parse_real(std::string_view text, double &value) {
    if (text.empty()) return "is missing";
    // Run before from_chars, which would otherwise accept words such as "inf" and "nan".
    if (!real_syntax(text)) return quoted(text) + " is not a decimal number";
    // from_chars takes no plus sign.
    const std::string_view digits = text[0] == '+' ? text.substr(1) : text;
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // Catches numbers of valid syntax that a double cannot hold, such as 1e999.
    if (error != std::errc{} || end != digits.data() + digits.size() || !std::isfinite(parsed))
        return quoted(text) + " is out of range";
    value = parsed;
    return {};
}

std::string parse_signal(std::string_view text, Signal &signal) {
    const std::vector<std::string_view> fields = split(text, ',');
    const std::string_view kind = fields[0];
    // The fields after the waveform's name.
    const size_t numbers = fields.size() - 1;
    static const char *const kDcNames[] = {"VOLTS"};
    static const char *const kWaveNames[] = {"AMPLITUDE", "OFFSET", "HZ", "PHASE"};
    Signal parsed;
    // targets[i] and names[i] belong to the same number, field i + 1 of the text. Only the entries
    // the waveform uses are set, so the count must be checked before the loop below.
    double *targets[4];
    const char *const *names;
    if (kind == "dc") {
        if (numbers != 1) return "dc takes 1 number, VOLTS, not " + std::to_string(numbers);
        parsed.waveform = Waveform::Dc;
        // A constant voltage is kept as the offset.
        targets[0] = &parsed.offset;
        names = kDcNames;
    } else if (kind == "sine" || kind == "ramp") {
        if (numbers != 3 && numbers != 4)
            return std::string(kind) + " takes 3 or 4 numbers, AMPLITUDE,OFFSET,HZ[,PHASE], not " +
                   std::to_string(numbers);
        parsed.waveform = kind == "sine" ? Waveform::Sine : Waveform::Ramp;
        targets[0] = &parsed.amplitude;
        targets[1] = &parsed.offset;
        targets[2] = &parsed.frequency;
        // Set even when PHASE is left out: "sine,1,0,50" has three numbers, so the loop stops
        // before this entry and the phase keeps the default of Signal.
        targets[3] = &parsed.phase;
        names = kWaveNames;
    } else {
        return "waveform " + (kind.empty() ? std::string("is missing") : quoted(kind) + " is not dc, sine or ramp");
    }
    for (size_t i = 0; i < numbers; ++i) {
        const std::string why = parse_real(fields[i + 1], *targets[i]);
        if (!why.empty()) return std::string(names[i]) + " " + why;
    }
    // Numbers that are each well formed may still not make an acceptable signal, so the whole is
    // checked before the caller's signal is overwritten.
    if (const char *problem = signal_problem(parsed)) return problem;
    signal = parsed;
    return {};
}

}  // namespace dqsim
