// SPDX-License-Identifier: MIT
// Calibration tables: loading with whole refusal, the conversions, and the
// atomic write. The file format is described in docs/calibration.md.
#include "DQ76180B_calibration.h"

#include "calibration_table.h"
#include "card_codes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "config_faults.h"

using dq76180b::calibration::Table;
using dq76180b::calibration::Unit;

// Loads per-card calibration tables from TOML files, applies them to A/D readings and writes
// updated tables back. A file goes through load(), which reads and parses it and passes the root
// to Reader; Reader fills the table and collects faults, and the table reaches the caller only if
// there are none. A nonzero entry_line or Unit::line marks a slot as filled, and lookups test that
// mark before they use the slot. The C functions at the end convert through correct(), and
// DQ76180B_cal_write loads the old file, merges the updates, and replaces the file with the output
// of serialize(). A table handed out belongs to the caller until DQ76180B_cal_free.
struct DQ76180B_Calibration : Table {};

namespace dq76180b::calibration {
namespace {

// Far beyond any table: a larger file is not one.
constexpr off_t kMaxFileSize = 1 << 20;

// A null buffer or a size of 0 means that the caller wants no message. A longer text is cut to fit
// and still ends in a zero byte.
void set_why(char *why, std::size_t size, const std::string &text) {
    if (why != nullptr && size > 0) std::snprintf(why, size, "%s", text.c_str());
}

// The name "off" gives null like an unknown name, since a stopped channel has no readings to
// correct.
const AdRange *range_by_name(std::string_view name) {
    for (const AdRange &range : kAdRanges)
        if (range.code != kAdRangeOff && name == range.name) return &range;
    return nullptr;
}

// The bound comes first because find_ad_range also knows code 255 (off), which must not be used as
// an index into a table's entries.
const AdRange *measuring_range(unsigned char code) {
    return code < kRanges ? find_ad_range(code) : nullptr;
}

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// The day table allows 29 February, and the last line takes it away outside leap years: 2000 and
// 2024 have it, 1900 and 2023 do not. The month is checked before it indexes kDays. Years stay at
// four digits, so dates written as text also sort by time.
bool valid_date(int year, int month, int day) {
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1000 || year > 9999 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day < 29 || leap;
}

// The text must be exactly 10 characters and give three numbers with nothing after them.
// "2024-1-015" is refused because the last 5 is left over as a fourth conversion. The numbers are
// written to the arguments even when the result is false.
bool parse_date(const char *text, int &year, int &month, int &day) {
    char rest = 0;
    if (std::strlen(text) != 10 || std::sscanf(text, "%4d-%2d-%2d%c", &year, &month, &day, &rest) != 3)
        return false;
    // The dashes are checked by position because sscanf skips leading blanks: " 2024-1-15" has 10
    // characters and three numbers, but no dash at index 4.
    return text[4] == '-' && text[7] == '-' && valid_date(year, month, day);
}

// The service's configuration and the tables report faults alike.
class Reader : public dq76180b::ConfigFaults {
public:
    // Only a reference to the table is kept, so the table must outlive the reader; load() owns
    // both.
    Reader(const std::string &path, Table &table) : ConfigFaults(path), table_(table) {}

    // The first fault in the file's order, or empty: a table is taken whole or not at all.
    std::string first_fault() {
        std::vector<std::string> faults;
        return report(faults) ? std::string() : faults.front();
    }

    void read(const toml::table &root, unsigned card, unsigned base_address) {
        // Each flag records that the key was seen, not that its value was good, so a wrong value
        // is not reported a second time as missing.
        bool has_format = false, has_card = false, has_base = false;
        for (const auto &[name, item] : root) {
            const std::string key(name.str());
            if (key == "format") {
                has_format = true;
                const auto *value = item.as_integer();
                if (value == nullptr)
                    fault(item, "format must be an integer");
                else if (value->get() != kFormat)
                    fault(item, "format " + std::to_string(value->get()) + " is not known: this library reads format " +
                                    std::to_string(kFormat));
            } else if (key == "card") {
                has_card = true;
                // An empty result is not compared, so a card that could not be read adds no
                // mismatch message here.
                const auto value = integer(item, "card", 0, 15);
                if (value && *value != card)
                    fault(item, "the table is for card " + std::to_string(*value) + ", not card " + std::to_string(card));
            } else if (key == "base_address") {
                has_base = true;
                // The value is compared in 64 bits and bounded to 32 first, so the cast to
                // unsigned in the message cannot change the number shown.
                const auto *value = item.as_integer();
                if (value == nullptr || value->get() < 0 || value->get() > 0xffffffffLL)
                    fault(item, "base_address must be an integer such as 0xe000");
                else if (value->get() != base_address)
                    fault(item, "the table is for the card at base address " + hex(unsigned(value->get())) +
                                    ", not " + hex(base_address));
            } else if (key == "entry" || key == "unit") {
                // The check that the array holds tables is what allows as_table() to be
                // dereferenced below without a test of its own.
                const auto *list = item.as_array();
                if (list == nullptr || !list->is_array_of_tables()) {
                    fault(item, key + " must be an array of tables: [[" + key + "]]");
                    continue;
                }
                for (const auto &element : *list) {
                    if (key == "entry")
                        entry(*element.as_table());
                    else
                        unit(*element.as_table());
                }
            } else {
                // An unknown key refuses the table, so a misspelt key cannot be passed over
                // unnoticed.
                fault(item, "unknown key " + key);
            }
        }
        if (!has_format) fault_at(1, "the table names no format (format = 1)");
        if (!has_card) fault_at(1, "the table names no card (card = 0..15)");
        if (!has_base) fault_at(1, "the table names no base address (base_address = 0x...)");
        // These are the caller's values, which equal the file's if no fault was found. With a
        // fault, load() discards the whole table.
        table_.card = card;
        table_.base_address = base_address;
    }

private:
    // The bounds make the result fit to index the table's per-channel arrays.
    std::optional<int> channel(const toml::node &item) {
        const auto value = integer(item, "channel", 0, kChannels - 1);
        return value ? std::optional<int>(int(*value)) : std::nullopt;
    }

    // Integers are taken as well as reals, so [0, 1] reads like [0.0, 1.0]. TOML also has inf and
    // nan, which are refused because later arithmetic would carry them into each result.
    std::optional<double> number(const toml::node &item, const std::string &what) {
        std::optional<double> value;
        if (const auto *real = item.as_floating_point())
            value = real->get();
        else if (const auto *whole = item.as_integer())
            value = double(whole->get());
        if (!value || !std::isfinite(*value)) {
            fault(item, what + " must be a finite number");
            return std::nullopt;
        }
        return value;
    }

    // Writes 10 characters and the terminating zero, which fill out exactly. The zero padding
    // matters: 7 March 2025 becomes "2025-03-07", and entry_fault() compares such texts to order
    // the dates. On a fault, out is left as it was.
    bool date(const toml::node &item, const std::string &key, char (&out)[11]) {
        const auto *value = item.as_date();
        if (value == nullptr || !valid_date(value->get().year, value->get().month, value->get().day)) {
            fault(item, key + " must be a date: YYYY-MM-DD, unquoted");
            return false;
        }
        const toml::date when = value->get();
        char text[16];  // valid_date bounds the numbers: 10 characters
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(when.year) % 10000u, unsigned(when.month) % 100u,
                      unsigned(when.day) % 100u);
        std::memcpy(out, text, sizeof out);
        return true;
    }

    // The limit is 63 bytes, as the last one is for the terminating zero. A zero byte inside the
    // text is refused because the copy would end there and lose the rest.
    bool text(const toml::node &item, const std::string &key, char (&out)[64]) {
        const auto *value = item.as_string();
        if (value == nullptr || value->get().size() >= sizeof out || value->get().find('\0') != std::string::npos) {
            fault(item, key + " must be a text of at most " + std::to_string(sizeof out - 1) + " bytes");
            return false;
        }
        std::snprintf(out, sizeof out, "%s", value->get().c_str());
        return true;
    }

    // Collects one [[entry]] in a local copy and stores it only after the last check. The order
    // is: faults in single keys, missing keys, a duplicate slot, then the entry as a whole. A
    // refused entry therefore leaves its slot in the table empty.
    void entry(const toml::table &item) {
        DQ76180B_CalEntry read{};
        std::optional<int> chan;
        const AdRange *range = nullptr;
        // fine turns false once a fault of this entry has been reported; the remaining keys are
        // still read so that their faults are collected too.
        bool has_coefficients = false, has_date = false, has_due = false, fine = true;
        for (const auto &[name, node] : item) {
            const std::string key(name.str());
            if (key == "channel") {
                chan = channel(node);
                fine &= bool(chan);
            } else if (key == "range") {
                const auto *value = node.as_string();
                range = value != nullptr ? range_by_name(value->get()) : nullptr;
                if (range == nullptr) {
                    fault(node, "range must be one of the card's: 0..5V, +-5V, 0..10V, +-10V");
                    fine = false;
                }
            } else if (key == "coefficients") {
                has_coefficients = true;
                const auto *list = node.as_array();
                if (list == nullptr || list->size() < 2 || list->size() > 4) {
                    fault(node, "coefficients must be 2 to 4 numbers: [offset, gain, ...]");
                    fine = false;
                    continue;
                }
                // Coefficients are listed from the constant up, so the order is one less than
                // their number: [0.01, 1.002] is order 1, a straight line. The size check above
                // keeps the index within the four places.
                read.order = int(list->size()) - 1;
                for (std::size_t i = 0; i < list->size(); ++i) {
                    const auto value = number(*list->get(i), "coefficients[" + std::to_string(i) + "]");
                    fine &= bool(value);
                    if (value) read.coefficients[i] = *value;
                }
            } else if (key == "date") {
                has_date = date(node, key, read.date);
                fine &= has_date;
            } else if (key == "due") {
                has_due = date(node, key, read.due);
                fine &= has_due;
            } else if (key == "reference" || key == "by") {
                fine &= text(node, key, key == "by" ? read.by : read.reference);
            } else {
                fault(node, "unknown key entry." + key);
                fine = false;
            }
        }
        // The faults are already reported. Going on would also call a key with a bad value
        // missing.
        if (!fine) return;
        std::string missing;
        // Joins the names of the absent keys: without channel and due the message ends in
        // "channel, due".
        for (const auto &[has, key] : {std::pair{bool(chan), "channel"}, std::pair{range != nullptr, "range"},
                                       std::pair{has_coefficients, "coefficients"}, std::pair{has_date, "date"},
                                       std::pair{has_due, "due"}})
            if (!has) missing += missing.empty() ? key : std::string(", ") + key;
        if (!missing.empty()) {
            fault(item, "an [[entry]] lacks " + missing);
            return;
        }
        const int line = int(item.source().begin.line);
        // A reference into the table, where 0 means that no entry is stored yet. Channel and range
        // are both known here, since a missing one has returned above.
        int &first = table_.entry_line[*chan][range->code];
        if (first != 0) {
            fault(item, "a second entry for channel " + std::to_string(*chan) + " in range " + range->name +
                            " (the first is at line " + std::to_string(first) + ")");
            return;
        }
        // DQ76180B_cal_write puts its updates through the same check, so entries from a file and
        // from a program obey one rule.
        const std::string bad = entry_fault(read, *range);
        if (!bad.empty()) {
            fault(item, bad);
            return;
        }
        // The slot is marked only now, together with its data, because a nonzero line is what
        // DQ76180B_cal_applies() takes as proof of a usable entry.
        first = line;
        table_.entries[*chan][range->code] = read;
    }

    // Works like entry(): the unit is built in a local copy and moved into its slot once the keys
    // are good, complete and not a duplicate.
    void unit(const toml::table &item) {
        Unit read;
        std::optional<int> chan;
        bool has_name = false, has_points = false, fine = true;
        for (const auto &[name, node] : item) {
            const std::string key(name.str());
            if (key == "channel") {
                chan = channel(node);
                fine &= bool(chan);
            } else if (key == "name") {
                const auto *value = node.as_string();
                has_name = true;
                // The length 6 of the forbidden set is given because the set begins with a zero
                // byte. Without it the string would end there and the search would look for
                // nothing.
                if (value == nullptr || value->get().empty() || value->get().size() > 31 ||
                    value->get().find_first_of(std::string("\0,\n\r\t\"", 6)) != std::string::npos) {
                    fault(node, "name must be a text of 1 to 31 bytes without commas, quotes or control characters");
                    fine = false;
                } else {
                    read.name = value->get();
                }
            } else if (key == "points") {
                has_points = true;
                fine &= points(node, read);
            } else {
                fault(node, "unknown key unit." + key);
                fine = false;
            }
        }
        if (!fine) return;
        if (!chan || !has_name || !has_points) {
            fault(item, "a [[unit]] needs channel, name and points");
            return;
        }
        Unit &slot = table_.units[*chan];
        if (slot.line != 0) {
            fault(item, "a second unit for channel " + std::to_string(*chan) + " (the first is at line " +
                            std::to_string(slot.line) + ")");
            return;
        }
        // The line has to be set before the move, since a unit whose line is 0 counts as absent.
        read.line = int(item.source().begin.line);
        slot = std::move(read);
    }

    // Reads [[volts, value], [volts, value]] into the unit and reports its own faults. The unit is
    // changed only when both pairs are good.
    bool points(const toml::node &node, Unit &read) {
        static const std::string kShape = "points must be two [volts, value] pairs of numbers";
        const auto *list = node.as_array();
        if (list == nullptr || list->size() != 2) {
            fault(node, kShape);
            return false;
        }
        double values[2][2] = {};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto *pair = list->get(i)->as_array();
            if (pair == nullptr || pair->size() != 2) {
                fault(node, kShape);
                return false;
            }
            for (std::size_t j = 0; j < 2; ++j) {
                const auto value = number(*pair->get(j), "points[" + std::to_string(i) + "][" + std::to_string(j) + "]");
                if (!value) return false;
                values[i][j] = *value;
            }
        }
        // DQ76180B_cal_to_unit divides by the difference of the two volts, so it must not be 0.
        // Equal values are allowed and give a constant.
        if (values[0][0] == values[1][0]) {
            fault(node, "the two points of a unit need different volts");
            return false;
        }
        read.volts[0] = values[0][0];
        read.value[0] = values[0][1];
        read.volts[1] = values[1][0];
        read.value[1] = values[1][1];
        return true;
    }

    Table &table_;
};

// Returns 0 with a table in *out, 1 if the file does not exist and missing_is_none is set, or -1
// with the reason in why. *out is null unless the result is 0, and why is not written for 1.
// std::bad_alloc passes through, so the C functions catch it.
int load(const std::string &path, unsigned card, unsigned base_address, DQ76180B_Calibration **out, char *why,
         std::size_t why_size, bool missing_is_none) {
    *out = nullptr;
    if (card > 15) {
        set_why(why, why_size, "card " + std::to_string(card) + " is not a card number 0..15");
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR counts as missing too: a part of the path is a file, so the table cannot exist.
        // Other errors, such as a lack of permission, stay failures, so that DQ76180B_cal_find
        // does not pass over a table that is there.
        if (missing_is_none && (errno == ENOENT || errno == ENOTDIR)) return 1;
        set_why(why, why_size, path + ": cannot read: " + std::strerror(errno));
        return -1;
    }
    std::string text;
    struct stat status {};
    std::string problem;
    // The checks use the open descriptor and not the path, so they concern the same file that is
    // read below.
    if (::fstat(fd, &status) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(status.st_mode))
        problem = "not a regular file";
    else if (status.st_size > kMaxFileSize)
        problem = "larger than a table can be";
    else {
        // One byte more than the file's size is provided to notice growth. A file of 100 bytes
        // gets 101: the read after the 100th byte returns 0 and ends the loop. If the extra byte
        // is filled, the file has grown since fstat and is refused.
        text.resize(std::size_t(status.st_size) + 1);
        std::size_t have = 0;
        for (;;) {
            const ssize_t got = ::read(fd, text.data() + have, text.size() - have);
            // A signal that interrupts the read is no error; the read is repeated at the same
            // place.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                problem = std::strerror(errno);
                break;
            }
            if (got == 0) break;
            have += std::size_t(got);
            if (have == text.size()) {
                problem = "larger than a table can be";
                break;
            }
        }
        // Drops the spare byte, which would otherwise reach the parser as a zero byte.
        text.resize(have);
    }
    ::close(fd);
    if (!problem.empty()) {
        set_why(why, why_size, path + ": cannot read: " + problem);
        return -1;
    }
    // The smart pointer frees the table on each failing return below and when an allocation
    // throws; release() hands it over at the end.
    auto table = std::make_unique<DQ76180B_Calibration>();
    table->path = path;
    toml::table root;
    // toml::parse reports bad syntax by an exception. It becomes a "path:line: reason" message
    // here.
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error &error) {
        set_why(why, why_size,
                path + ":" + std::to_string(error.source().begin.line) + ": " + std::string(error.description()));
        return -1;
    }
    Reader reader(path, *table);
    reader.read(root, card, base_address);
    const std::string fault = reader.first_fault();
    if (!fault.empty()) {
        set_why(why, why_size, fault);
        return -1;
    }
    *out = table.release();
    return 0;
}

std::string system_path(unsigned card) {
    return std::string(DQ76180B_CAL_SYSTEM_DIR "/card") + std::to_string(card) + ".toml";
}

// Syncs the directory itself, which is what makes a rename in it last through a power failure.
// Returns an empty text on success, else the reason.
std::string fsync_dir(const std::string &dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    const int failed = ::fsync(fd);
    // errno is saved first, as close() may overwrite it.
    const int error = errno;
    ::close(fd);
    return failed != 0 ? std::strerror(error) : std::string();
}

// Makes dir and its missing parents, 0755 (less the umask).
std::string make_dirs(const std::string &dir) {
    // Each turn takes the path up to the next slash, and the last one takes all of it: "/a/b"
    // makes "/a", then "/a/b". A part that already exists is passed over.
    for (std::size_t slash = 1; slash != std::string::npos;) {
        slash = dir.find('/', slash + 1);
        const std::string part = dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return part + ": " + std::strerror(errno);
    }
    return {};
}

// Writes text to path through a temporary file beside it: the old file stays
// whole until the rename, and the rename is synced into the directory.
std::string replace_file(const std::string &path, const std::string &text) {
    const std::size_t slash = path.rfind('/');
    // "card0.toml" gives ".", "/card0.toml" gives "/", and "/a/card0.toml" gives "/a". The first
    // two directories exist, so they are not made below.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (slash != std::string::npos && slash != 0) {
        const std::string failed = make_dirs(dir);
        if (!failed.empty()) return "cannot make " + failed;
    }
    // The temporary file is in the target's own directory because rename() works only within one
    // file system. mkstemp puts the actual name in place of the X characters, so the string must
    // be writable.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return "cannot write in " + dir + ": " + std::strerror(errno);
    struct stat old {};
    // mkstemp makes the file readable by its owner alone. The old file's permissions are carried
    // over, or 0644 is used for a new one, so that other users do not lose access by an update.
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    std::string problem;
    // write() may take only part of the text, so the loop goes on from where it stopped.
    for (std::size_t done = 0; problem.empty() && done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0)
            problem = std::strerror(errno);
        else
            done += std::size_t(wrote);
    }
    // The order matters: permissions and data are on disk before the rename gives the file its
    // final name. With the rename first, a crash could leave an incomplete table under that name.
    // Each step runs only if none before it failed.
    if (problem.empty() && ::fchmod(fd, mode) != 0) problem = std::strerror(errno);
    if (problem.empty() && ::fsync(fd) != 0) problem = std::strerror(errno);
    // The descriptor is closed even after a failure, but the first problem is the one that is
    // kept.
    if (::close(fd) != 0 && problem.empty()) problem = std::strerror(errno);
    if (problem.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) problem = std::strerror(errno);
    if (!problem.empty()) {
        ::unlink(temporary.c_str());
        return "cannot write " + path + ": " + problem;
    }
    // The new file is already in place here. A failure means only that the rename may not last
    // through a crash, and it is still reported.
    problem = fsync_dir(dir);
    return problem.empty() ? problem : "cannot sync " + dir + ": " + problem;
}

// The TOML library does the quoting and escaping of texts and writes reals in a form that reads
// back as reals. decay_t is needed because T is a reference type when a variable is passed.
template <typename T> std::string toml_text(T &&value) {
    std::ostringstream out;
    out << toml::value<std::decay_t<T>>(std::forward<T>(value));
    return out.str();
}

// The result of parse_date is not looked at, so the text must already have passed entry_fault(),
// as the entries of a table have.
toml::date to_date(const char *text) {
    int year = 0, month = 0, day = 0;
    parse_date(text, year, month, day);
    return toml::date(year, month, day);
}

}  // namespace

// Returns an empty text for a usable entry, else the reason for its refusal.
std::string entry_fault(const DQ76180B_CalEntry &entry, const AdRange &range) {
    // The order is checked first because it bounds the loops over the four coefficients here and
    // in correct().
    if (entry.order < 1 || entry.order > 3) return "the order must be 1 to 3";
    for (int i = 0; i <= entry.order; ++i)
        if (!std::isfinite(entry.coefficients[i])) return "the coefficients must be finite numbers";
    // The correction must rise across the whole range, or codes would not map
    // back to one level: a gain of 0 or below, or a curve that turns, is no calibration.
    double previous = -HUGE_VAL;
    // For a straight line the two ends decide, so the loop sees only the indexes 0 and 65535.
    // Curves of order 2 and 3 may turn anywhere, so all 65536 codes are tried.
    const unsigned step = entry.order == 1 ? 65535 : 1;
    for (unsigned i = 0; i <= 65535; i += step) {
        const double volts = correct(entry, ad_volts(range, code_at(range, i)));
        // Written as a negation so that a result that is not a number is refused as well. With [0,
        // -1] on 0..5V the first value is 0 and the second about -5, which fails.
        if (!(volts > previous)) return "the correction does not rise across the range: a gain above 0 is needed";
        previous = volts;
    }
    int year, month, day;
    if (!parse_date(entry.date, year, month, day)) return "date must be YYYY-MM-DD";
    if (!parse_date(entry.due, year, month, day)) return "due must be YYYY-MM-DD";
    // Comparing the texts orders the dates, as both have the form YYYY-MM-DD. A due date on the
    // day of the calibration is accepted.
    if (std::strcmp(entry.due, entry.date) < 0) return std::string("due ") + entry.due + " is before date " + entry.date;
    // serialize() makes strings of these fields, so each needs a zero byte within its own array.
    if (memchr(entry.reference, 0, sizeof entry.reference) == nullptr || memchr(entry.by, 0, sizeof entry.by) == nullptr)
        return "reference and by must be texts of at most 63 bytes";
    return {};
}

// Writes the table by channel, then by range code, entries before units. Only the table's contents
// are written, so comments and the order of a file edited by hand do not survive an update.
std::string serialize(const Table &table) {
    std::ostringstream out;
    out << "# Calibration table of card " << table.card << ", written by dq76180b.\n"
        << "format = " << kFormat << "\ncard = " << table.card << "\nbase_address = " << hex(table.base_address)
        << "\n";
    for (unsigned channel = 0; channel < kChannels; ++channel)
        for (unsigned code = 0; code < kRanges; ++code) {
            if (table.entry_line[channel][code] == 0) continue;
            const DQ76180B_CalEntry &entry = table.entries[channel][code];
            out << "\n[[entry]]\nchannel = " << channel << "\nrange = " << toml_text(std::string(find_ad_range(code)->name))
                << "\ncoefficients = [";
            for (int i = 0; i <= entry.order; ++i) out << (i ? ", " : "") << toml_text(entry.coefficients[i]);
            out << "]\ndate = " << to_date(entry.date) << "\ndue = " << to_date(entry.due);
            // Empty texts are left out; reading the file back gives empty fields again, because
            // entry() starts from a zeroed entry.
            if (entry.reference[0] != 0) out << "\nreference = " << toml_text(std::string(entry.reference));
            if (entry.by[0] != 0) out << "\nby = " << toml_text(std::string(entry.by));
            out << "\n";
        }
    for (unsigned channel = 0; channel < kChannels; ++channel) {
        const Unit &unit = table.units[channel];
        if (unit.line == 0) continue;
        out << "\n[[unit]]\nchannel = " << channel << "\nname = " << toml_text(unit.name) << "\npoints = [["
            << toml_text(unit.volts[0]) << ", " << toml_text(unit.value[0]) << "], [" << toml_text(unit.volts[1])
            << ", " << toml_text(unit.value[1]) << "]]\n";
    }
    return out.str();
}

// Index 0 is the lowest voltage of the range and 65535 the highest. On +-5V index 0 is code
// 0x8000, which is -5 V, and index 32768 is code 0, which is 0 V. This order lets entry_fault()
// test for a rise and DQ76180B_cal_volts_to_code search by halves.
unsigned short code_at(const AdRange &range, unsigned index) {
    // Bipolar codes are two's complement: the lowest level is 0x8000.
    return static_cast<unsigned short>(range.bipolar ? index ^ 0x8000u : index);
}

// Evaluates the polynomial from the highest power down. It takes the nominal volts, not the code:
// with [0.01, 1.002] at 2 V the sum is 1.002, then 1.002 * 2 + 0.01 = 2.014.
double correct(const DQ76180B_CalEntry &entry, double volts) {
    double sum = 0.0;
    for (int i = entry.order; i >= 0; --i) sum = sum * volts + entry.coefficients[i];
    return sum;
}

}  // namespace dq76180b::calibration

using namespace dq76180b::calibration;

extern "C" {

// A file named by the caller has to exist, so here a missing one is a failure with a message.
// Running out of memory becomes -1, so that this exception does not reach a C caller.
int DQ76180B_cal_load_file(const char *path, unsigned char card, unsigned int base_address,
                           DQ76180B_Calibration **table, char *why, size_t why_size) {
    if (table == nullptr) return -1;
    *table = nullptr;
    if (path == nullptr || *path == 0) {
        set_why(why, why_size, "no file named");
        return -1;
    }
    try {
        return load(path, card, base_address, table, why, why_size, false);
    } catch (const std::bad_alloc &) {
        set_why(why, why_size, std::string(path) + ": out of memory");
        return -1;
    }
}

// The user's table goes before the system's. Only a missing user file leads on to the system file;
// a faulty one returns -1, so its faults are not hidden by another table. The result is 1 if
// neither exists.
int DQ76180B_cal_find(unsigned char card, unsigned int base_address, DQ76180B_Calibration **table, char *why,
                      size_t why_size) {
    if (table == nullptr) return -1;
    *table = nullptr;
    try {
        char user[4096];
        if (DQ76180B_cal_user_path(card, user, sizeof user) == 0) {
            const int found = load(user, card, base_address, table, why, why_size, true);
            if (found != 1) return found;
        }
        return load(system_path(card), card, base_address, table, why, why_size, true);
    } catch (const std::bad_alloc &) {
        set_why(why, why_size, "out of memory");
        return -1;
    }
}

// Null is allowed, as delete ignores it.
void DQ76180B_cal_free(DQ76180B_Calibration *table) { delete table; }

// The text belongs to the table and is gone once the table is freed.
const char *DQ76180B_cal_path(const DQ76180B_Calibration *table) {
    return table != nullptr ? table->path.c_str() : nullptr;
}

// The bounds are tested before the array is indexed, and a null table gives 0, so other functions
// can call this without checks of their own.
int DQ76180B_cal_applies(const DQ76180B_Calibration *table, unsigned char channel, unsigned char range) {
    return table != nullptr && channel < kChannels && range < kRanges && table->entry_line[channel][range] != 0;
}

// Without an entry for the channel and range, or without a table at all, the nominal volts are
// returned. An unknown range, or off, gives 0.
double DQ76180B_cal_code_to_volts(const DQ76180B_Calibration *table, unsigned char channel, unsigned char range,
                                  unsigned short code) {
    const dq76180b::AdRange *nominal = measuring_range(range);
    if (nominal == nullptr) return 0.0;
    const double volts = dq76180b::ad_volts(*nominal, code);
    if (!DQ76180B_cal_applies(table, channel, range)) return volts;
    return correct(table->entries[channel][range], volts);
}

// The inverse of DQ76180B_cal_code_to_volts: finds the code whose value is nearest to volts. It
// works with a null table too, then on the nominal scale. The search relies on the rise that
// entry_fault() demands of each entry.
int DQ76180B_cal_volts_to_code(const DQ76180B_Calibration *table, unsigned char channel, unsigned char range,
                               double volts, unsigned short *code) {
    const dq76180b::AdRange *nominal = measuring_range(range);
    if (nominal == nullptr || code == nullptr || std::isnan(volts)) return -1;
    // The values rise with the index of the code from the lowest level up.
    const auto value = [&](unsigned index) {
        return DQ76180B_cal_code_to_volts(table, channel, range, code_at(*nominal, index));
    };
    const double low = value(0), high = value(65535);
    // Half a step beyond either end still counts as the end code. On the nominal 0..5V a step is
    // about 0.000076 V, so -0.00003 V gives code 0 and -0.00005 V is refused.
    if (volts < low - (value(1) - low) / 2 || volts > high + (high - value(65534)) / 2) return -1;
    unsigned first = 0, last = 65535;  // the first index whose value is at least volts
    // Halving finds the place in 16 steps. For volts slightly above the highest value no index
    // qualifies, and the search ends at 65535, which is the code wanted.
    while (first < last) {
        const unsigned middle = (first + last) / 2;
        if (value(middle) < volts)
            first = middle + 1;
        else
            last = middle;
    }
    // The level below may be nearer than the one found; at equal distance the lower one is taken.
    if (first > 0 && volts - value(first - 1) <= value(first) - volts) --first;
    *code = code_at(*nominal, first);
    return 0;
}

int DQ76180B_cal_entry(const DQ76180B_Calibration *table, unsigned char channel, unsigned char range,
                       DQ76180B_CalEntry *entry) {
    if (!DQ76180B_cal_applies(table, channel, range) || entry == nullptr) return -1;
    *entry = table->entries[channel][range];
    return 0;
}

// The entry falls due at 00:00 UTC of its due date: with due 2025-03-01 the result is 1 from that
// second on and 0 one second before. now is in seconds since 1970. Without an entry the result is
// -1, so callers must not test for nonzero alone.
int DQ76180B_cal_is_due(const DQ76180B_Calibration *table, unsigned char channel, unsigned char range,
                        long long now) {
    if (!DQ76180B_cal_applies(table, channel, range)) return -1;
    int year = 0, month = 0, day = 0;
    parse_date(table->entries[channel][range].due, year, month, day);
    std::tm due{};
    // std::tm counts years from 1900 and months from 0, so March 2025 is 125 and 2. timegm reads
    // the fields as UTC, whatever the local time zone is.
    due.tm_year = year - 1900;
    due.tm_mon = month - 1;
    due.tm_mday = day;
    return now >= static_cast<long long>(timegm(&due)) ? 1 : 0;
}

// Follows the straight line through the unit's two points, also beyond them: with [[0, 0], [10,
// 200]], 2.5 V gives 50. Either output may be null. The result is 0, with both outputs untouched,
// if the channel has no unit. The name belongs to the table.
int DQ76180B_cal_to_unit(const DQ76180B_Calibration *table, unsigned char channel, double volts, double *value,
                         const char **unit) {
    if (table == nullptr || channel >= kChannels || table->units[channel].line == 0) return 0;
    const Unit &scale = table->units[channel];
    if (value != nullptr)
        *value = scale.value[0] + (volts - scale.volts[0]) * (scale.value[1] - scale.value[0]) /
                                      (scale.volts[1] - scale.volts[0]);
    if (unit != nullptr) *unit = scale.name.c_str();
    return 1;
}

int DQ76180B_cal_user_path(unsigned char card, char *path, size_t path_size) {
    if (path == nullptr || path_size == 0 || card > 15) return -1;
    std::string base;
    const char *config = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    // Only an absolute path is accepted here and for HOME, so the place of the table does not
    // depend on the working directory. When HOME is unusable, the user's entry in the password
    // database is asked.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        if (home == nullptr || home[0] != '/') {
            const passwd *user = getpwuid(getuid());
            home = user != nullptr ? user->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] != '/') return -1;
        base = std::string(home) + "/.config";
    }
    const int length = std::snprintf(path, path_size, "%s/dq76180b/calibration/card%u.toml", base.c_str(), card);
    // snprintf returns the length that the whole path needs, so a path cut short by the buffer is
    // reported as -1.
    return length > 0 && std::size_t(length) < path_size ? 0 : -1;
}

// Merges the updates into the table at path, or into a new one, and replaces the file. Entries and
// units not named in the updates are kept.
int DQ76180B_cal_write(const char *path, unsigned char card, unsigned int base_address,
                       const DQ76180B_CalUpdate *updates, size_t count, char *why, size_t why_size) {
    if (path == nullptr || *path == 0 || (updates == nullptr && count > 0)) {
        set_why(why, why_size, "no file or no entries named");
        return -1;
    }
    try {
        DQ76180B_Calibration *old = nullptr;
        const int found = load(path, card, base_address, &old, why, why_size, true);
        // An existing file that does not load, or that is for another card or base address, stops
        // the write and is not overwritten.
        if (found < 0) return -1;
        std::unique_ptr<DQ76180B_Calibration> table(old != nullptr ? old : new DQ76180B_Calibration());
        table->card = card;
        table->base_address = base_address;
        // One refused update ends the call before the file is touched, so either all of them are
        // written or none. If two name the same channel and range, the later one wins.
        for (std::size_t i = 0; i < count; ++i) {
            const DQ76180B_CalUpdate &update = updates[i];
            const dq76180b::AdRange *range = measuring_range(update.range);
            std::string bad;
            if (update.channel >= kChannels)
                bad = "channel " + std::to_string(update.channel) + " is not a channel 0..23";
            else if (range == nullptr)
                bad = "range code " + std::to_string(update.range) + " is not a range 0..3";
            else
                bad = entry_fault(update.entry, *range);
            if (!bad.empty()) {
                set_why(why, why_size, "the entry of channel " + std::to_string(update.channel) + " is refused: " + bad);
                return -1;
            }
            table->entries[update.channel][update.range] = update.entry;
            // Clears the places above the order, so that the table keeps nothing the caller left
            // there: order 1 clears the indexes 2 and 3.
            for (int c = update.entry.order + 1; c < 4; ++c) table->entries[update.channel][update.range].coefficients[c] = 0;
            // The entry comes from no line of a file. Any nonzero value marks it as present, which
            // is all that serialize() looks at.
            table->entry_line[update.channel][update.range] = 1;
        }
        const std::string failed = replace_file(path, serialize(*table));
        if (!failed.empty()) {
            set_why(why, why_size, failed);
            return -1;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        set_why(why, why_size, std::string(path) + ": out of memory");
        return -1;
    }
}

}  // extern "C"
