// SPDX-License-Identifier: MIT
#include "hdf5_recording.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>


namespace dq76180b::hdf5 {
namespace {

// The layout's version, in the file: a reader (the simulator's replay)
// refuses a file of another.
constexpr int kFormatVersion = 1;
// Chunks of about this size, whatever the row: what is buffered, written and
// read at once.
constexpr size_t kChunkBytes = 64 * 1024;
// Rows above 1 KiB would get fewer than this many to a chunk from kChunkBytes alone; this is the
// floor that start() applies.
constexpr size_t kMinChunkRows = 64;
// A buffered row reaches the file within this time: the next row would
// come later, so the rows go now.
constexpr double kFlushSeconds = 1.0;
// The least time append() assumes until the next row, even where the header gives an interval of
// 0.
constexpr double kShortestWait = 0.1;
// Room that a flush needs beyond its chunks, and the close after it: the
// chunk index and the object header.
constexpr uint64_t kMetadataRoom = 64 * 1024;

// What went wrong, from the library's error stack: the system's reason
// ("File too large") where the stack has one, else its outermost message.
herr_t collect_error(unsigned, const H5E_error2_t *error, void *data) {
    // `data` is the pair from library_reason(): first the system's reason, second the latest
    // description seen.
    auto &found = *static_cast<std::pair<std::string, std::string> *>(data);
    const std::string description = error->desc != nullptr ? error->desc : "";
    const std::string marker = "error message = '";
    // The walk starts at the innermost error, so the empty() test keeps the deepest system reason
    // when several entries carry one.
    if (const size_t at = description.find(marker); at != std::string::npos && found.first.empty()) {
        const size_t end = description.find('\'', at + marker.size());
        found.first = description.substr(at + marker.size(), end == std::string::npos ? end : end - at - marker.size());
    }
    found.second = description;  // walked inwards to out: the last is the outermost
    return 0;
}

// Must run before any other HDF5 call, cleanup included, because such a call can clear the stack
// it reads. It clears the stack itself once the text is copied out.
std::string library_reason() {
    std::pair<std::string, std::string> found;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, collect_error, &found);
    H5Eclear2(H5E_DEFAULT);
    if (!found.first.empty()) return found.first;
    return found.second.empty() ? "the HDF5 library failed" : found.second;
}

// Variable-length UTF-8 strings, as h5py reads them into str.
hid_t string_type() {
    // The caller owns the returned type and closes it with H5Tclose. With a variable-length type,
    // H5Awrite takes an array of char pointers, not the characters.
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    return type;
}

}  // namespace

// Creates the first file at once, so a bad path throws here and not at the first row. The calls
// then go in order: start() fixes the row layout, append() takes the rows, and end() writes what
// is still buffered and reports a failed close.
std::unique_ptr<Recording> Recording::open(const RecordingOptions &options) {
    // The library's own printing would repeat each failure on stderr; its
    // messages come back through fail().
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    std::unique_ptr<Recording> recording(new Recording(options));
    recording->create_file();
    return recording;
}

Recording::Recording(const RecordingOptions &options) : options_(options) {}

// Closes the handles without writing buffered rows and without reporting errors; end() does both.
Recording::~Recording() { close_file(); }

// Without rotation the path is used unchanged. With it, the number is padded to four digits and
// simply grows wider past 9999.
std::string Recording::file_name(unsigned sequence) const {
    if (options_.rotate_bytes == 0 && options_.rotate_seconds == 0) return options_.path;
    // run.h5 -> run-0001.h5, run-0002.h5, ...
    const std::filesystem::path path(options_.path);
    char number[16];
    std::snprintf(number, sizeof number, "-%04u", sequence);
    std::filesystem::path named = path.parent_path() / (path.stem().string() + number + path.extension().string());
    return named.string();
}

// Does not return. The flag is set before the throw, so that the destructor, perhaps run by this
// very exception, and a later end() leave the file alone.
void Recording::fail(const std::string &what, const std::string &reason) {
    // No further call touches the file (see check_room).
    broken_ = true;
    throw std::runtime_error("cannot write " + name_ + ": " + what + ": " + reason);
}

// Runs for the first file and again at each rotation. The dataset is not made here: clearing
// started_ makes the next append() call start_dataset(), which needs the first row's times.
void Recording::create_file() {
    ++sequence_;
    name_ = file_name(sequence_);
    // The newest format: SWMR needs it.
    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_libver_bounds(access, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    // H5F_ACC_TRUNC replaces an existing file of the same name.
    file_ = H5Fcreate(name_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
    // Each call of the library clears its error stack: the reason first.
    const std::string reason = file_ < 0 ? library_reason() : "";
    H5Pclose(access);
    if (file_ < 0) throw std::runtime_error("cannot create " + name_ + ": " + reason);
    started_ = false;
    written_ = 0;
}

// Works out the row layout from the header, once for the whole run: type_, the offsets and the
// buffer are reused for each rotated file. It must come before the first append() or end(), which
// rely on type_ and chunk_rows_.
void Recording::start(const nlohmann::json &header) {
    header_ = header;
    interval_ = header.value("interval_s", 0.0);
    // Codes are stored only when there is a function to convert them, since append() then computes
    // the volts itself.
    const bool raw = header.value("raw", false) && options_.volts != nullptr;
    const nlohmann::json channels = header.value("channels", nlohmann::json::array());
    // sample, monotonic_s, realtime_s, the volts, then the codes: each at
    // its natural alignment.
    size_t offset = 8 + 8 + 8;
    // SIZE_MAX as code_at marks a field without a raw code. With two channels, raw codes and one
    // extra column, the volts lie at 24 and 32, the codes at 40 and 42, the extra at 44, and a row
    // takes 52 bytes.
    for (size_t i = 0; i < channels.size(); ++i, offset += 8)
        fields_.push_back({i, offset, SIZE_MAX, channels[i].value("range_code", 0u)});
    if (raw)
        for (Field &field : fields_) {
            field.code_at = offset;
            offset += 2;
        }
    // Columns of the header beyond the channels (a capture's number and its
    // trigger mark) as whole numbers after them.
    const nlohmann::json columns = header.value("columns", nlohmann::json::array());
    // The index i counts from the start of `columns`, channels included, and append() uses the
    // same index into its values.
    for (size_t i = channels.size(); i < columns.size(); ++i, offset += 8) extras_.push_back({i, offset});
    row_bytes_ = std::max<size_t>(offset, 1);
    type_ = H5Tcreate(H5T_COMPOUND, row_bytes_);
    H5Tinsert(type_, "sample", 0, H5T_NATIVE_UINT64);
    H5Tinsert(type_, "monotonic_s", 8, H5T_NATIVE_DOUBLE);
    H5Tinsert(type_, "realtime_s", 16, H5T_NATIVE_DOUBLE);
    const auto name = [&](size_t i) { return "ch" + std::to_string(channels[i].value("channel", 0u)); };
    for (size_t i = 0; i < fields_.size(); ++i) H5Tinsert(type_, name(i).c_str(), fields_[i].volts_at, H5T_NATIVE_DOUBLE);
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].code_at != SIZE_MAX)
            H5Tinsert(type_, (name(i) + "_raw").c_str(), fields_[i].code_at, H5T_NATIVE_UINT16);
    for (const Extra &extra : extras_)
        H5Tinsert(type_, columns[extra.value].get<std::string>().c_str(), extra.at, H5T_NATIVE_UINT64);
    // A row of 24 channels without codes takes 216 bytes, so a chunk holds 65536 / 216 = 303 rows.
    // The buffer is exactly one chunk; append() writes it out when full, so the next row has a
    // place.
    chunk_rows_ = std::max(kMinChunkRows, kChunkBytes / row_bytes_);
    rows_.resize(row_bytes_ * chunk_rows_);
}

// Makes the empty dataset, stores the run's settings as its attributes and then opens the file to
// concurrent readers. Each file of a rotated run gets the full set, so it can be read alone.
void Recording::start_dataset(double start_monotonic, double start_realtime) {
    // The dataset starts with no rows and no upper limit; HDF5 allows such growth only with
    // chunked storage.
    const hsize_t none = 0, unlimited = H5S_UNLIMITED, chunk = chunk_rows_;
    const hid_t space = H5Screate_simple(1, &none, &unlimited);
    const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(create, 1, &chunk);
    dataset_ = H5Dcreate2(file_, "samples", type_, space, H5P_DEFAULT, create, H5P_DEFAULT);
    const std::string reason = dataset_ < 0 ? library_reason() : "";
    H5Pclose(create);
    H5Sclose(space);
    if (dataset_ < 0) fail("cannot create the dataset", reason);

    // The run's settings, before SWMR: attributes cannot be added after.
    const auto put_number = [&](const char *key, hid_t type, const void *value) {
        const hid_t scalar = H5Screate(H5S_SCALAR);
        const hid_t attribute = H5Acreate2(dataset_, key, type, scalar, H5P_DEFAULT, H5P_DEFAULT);
        const herr_t written = attribute < 0 ? -1 : H5Awrite(attribute, type, value);
        // The reason is taken before the closes below, which could clear the error stack.
        const std::string reason = written < 0 ? library_reason() : "";
        if (attribute >= 0) H5Aclose(attribute);
        H5Sclose(scalar);
        if (written < 0) fail(std::string("cannot write the attribute ") + key, reason);
    };
    const auto put_strings = [&](const char *key, const std::vector<std::string> &values, bool scalar) {
        // The pointers borrow from `values`, which outlives the write. With `scalar` set, the
        // vector must hold one string.
        std::vector<const char *> pointers;
        for (const std::string &value : values) pointers.push_back(value.c_str());
        const hsize_t count = values.size();
        const hid_t space = scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr);
        const hid_t type = string_type();
        const hid_t attribute = H5Acreate2(dataset_, key, type, space, H5P_DEFAULT, H5P_DEFAULT);
        const herr_t written = attribute < 0 ? -1 : H5Awrite(attribute, type, pointers.data());
        const std::string reason = written < 0 ? library_reason() : "";
        if (attribute >= 0) H5Aclose(attribute);
        H5Tclose(type);
        H5Sclose(space);
        if (written < 0) fail(std::string("cannot write the attribute ") + key, reason);
    };
    // A string is stored without JSON quotes and anything else as its JSON text, so a mode of 3
    // becomes "3".
    const auto text = [](const nlohmann::json &value) { return value.is_string() ? value.get<std::string>() : value.dump(); };

    const int format = kFormatVersion;
    put_number("format_version", H5T_NATIVE_INT, &format);
    put_strings("command", {header_.value("command", std::string())}, true);
    const unsigned card = header_.value("card", 0u);
    put_number("card", H5T_NATIVE_UINT, &card);
    put_strings("card_kind", {options_.card_kind}, true);
    std::vector<std::string> names, ranges, dates;
    std::vector<unsigned> numbers;
    for (const nlohmann::json &channel : header_.value("channels", nlohmann::json::array())) {
        numbers.push_back(channel.value("channel", 0u));
        names.push_back("ch" + std::to_string(numbers.back()));
        ranges.push_back(channel.value("range", std::string()));
        const nlohmann::json entry = channel.value("calibration", nlohmann::json());
        // An entry that is an object without a date gives an empty string, not "none".
        dates.push_back(entry.is_object() ? entry.value("date", std::string()) : "none");
    }
    put_strings("channels", names, false);
    put_strings("ranges", ranges, false);
    put_strings("mode", {text(header_.value("mode", nlohmann::json("single")))}, true);
    put_number("interval_s", H5T_NATIVE_DOUBLE, &interval_);
    // The first field speaks for the rest, as start() gives codes to all channels or to none.
    const unsigned char raw = fields_.empty() || fields_[0].code_at == SIZE_MAX ? 0 : 1;
    put_number("raw", H5T_NATIVE_UCHAR, &raw);
    // The calibration table the rows were converted with, and the date of
    // each channel's entry ("none" where none applied).
    const nlohmann::json calibration = header_.value("calibration", nlohmann::json());
    const nlohmann::json table = calibration.is_object() ? calibration.value("table", nlohmann::json()) : calibration;
    put_strings("calibration", {table.is_string() ? table.get<std::string>() : "none"}, true);
    put_strings("calibration_dates", dates, false);
    put_strings("version", {options_.version}, true);
    put_strings("start", {options_.iso8601 != nullptr ? options_.iso8601(start_realtime) : ""}, true);
    put_number("start_realtime_s", H5T_NATIVE_DOUBLE, &start_realtime);
    put_number("start_monotonic_s", H5T_NATIVE_DOUBLE, &start_monotonic);
    put_number("sequence", H5T_NATIVE_UINT, &sequence_);

    if (H5Fstart_swmr_write(file_) < 0) fail("cannot start writing for concurrent readers", library_reason());
    started_ = true;
    // Rotation by time counts from the file's first row, not from when the file was created.
    file_start_ = start_monotonic;
}

// Buffers one row, rotating first if the row belongs in a new file. In a raw run `values` carries
// the codes, which are converted here; otherwise it carries volts.
void Recording::append(uint64_t sample, double monotonic, double realtime, const double *values, size_t count) {
    if (started_) {
        const bool by_time = options_.rotate_seconds > 0 && monotonic - file_start_ >= options_.rotate_seconds;
        // Counts row bytes only, not HDF5's own. With a limit of 1000 and rows of 100 bytes, the
        // tenth row still fits and the eleventh opens a new file. As started_ is false in a fresh
        // file, each file takes at least one row, even one larger than the limit.
        const bool by_size = options_.rotate_bytes > 0 && (written_ + buffered_ + 1) * row_bytes_ > options_.rotate_bytes;
        if (by_time || by_size) {
            // The buffered rows belong to the old file, so they are written before it is closed.
            write_rows();
            close_file();
            create_file();
        }
    }
    if (!started_) start_dataset(monotonic, realtime);
    if (buffered_ == 0) oldest_ = monotonic;
    unsigned char *at = rows_.data() + buffered_ * row_bytes_;
    std::memcpy(at, &sample, 8);
    std::memcpy(at + 8, &monotonic, 8);
    std::memcpy(at + 16, &realtime, 8);
    for (const Field &field : fields_) {
        // A value the caller did not supply is stored as 0.
        const double value = field.value < count ? values[field.value] : 0.0;
        if (field.code_at == SIZE_MAX) {
            std::memcpy(at + field.volts_at, &value, 8);
            continue;
        }
        // The cast drops any fraction; the value must lie within 0..65535 to be converted.
        const uint16_t code = static_cast<uint16_t>(value);
        const double volts = options_.volts(field.range_code, code);
        std::memcpy(at + field.code_at, &code, 2);
        std::memcpy(at + field.volts_at, &volts, 8);
    }
    for (const Extra &extra : extras_) {
        const uint64_t value = extra.value < count ? static_cast<uint64_t>(values[extra.value]) : 0;
        std::memcpy(at + extra.at, &value, 8);
    }
    ++buffered_;
    // Adds the expected wait to the age of the oldest row. At an interval of 0.25 s the rows go
    // once the oldest is 0.75 s old; at 1 s or more each row is written as it comes.
    if (buffered_ == chunk_rows_ || monotonic - oldest_ + std::max(interval_, kShortestWait) >= kFlushSeconds)
        write_rows();
}

// HDF5 does not recover from a failed write (a later call may crash, and
// the file is left unreadable): the room is checked before each write, so
// that a full disk or the file size limit ends the file whole, at its last
// flush.
void Recording::check_room() {
    const uint64_t chunk_bytes = chunk_rows_ * row_bytes_;
    // Counts the chunks the buffer fills, plus two. For chunks of 303 rows of 216 bytes (65448
    // bytes), a part-filled buffer needs 2 * 65448 + 65536 = 196432 bytes and a full one 261880.
    const uint64_t need = (buffered_ / chunk_rows_ + 2) * chunk_bytes + kMetadataRoom;
    struct stat file_stat {};
    hsize_t size = 0;
    H5Fget_filesize(file_, &size);
    // Takes the larger of HDF5's figure and the size on disk, so the limit is tested against the
    // more cautious one.
    if (stat(name_.c_str(), &file_stat) == 0) size = std::max<hsize_t>(size, static_cast<hsize_t>(file_stat.st_size));
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size + need > static_cast<uint64_t>(limit.rlim_cur))
        stop_full("the file size limit (" + std::to_string(limit.rlim_cur) + " bytes) is reached");
    struct statvfs disk {};
    // A bare file name has an empty parent path, which statvfs cannot look up; "." stands for the
    // current directory.
    const std::string directory = std::filesystem::path(name_).parent_path().empty()
                                      ? std::string(".")
                                      : std::filesystem::path(name_).parent_path().string();
    // f_bavail counts the blocks open to unprivileged users, leaving out the reserved ones. If
    // statvfs fails, this test is passed over.
    if (statvfs(directory.c_str(), &disk) == 0 && static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < need)
        stop_full("the disk is full (" + std::to_string(static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize) +
                  " bytes free)");
}

// Unlike fail(), leaves broken_ unset: no write has failed, so the file can still be closed
// properly. The buffered rows are dropped first, so a later end() finds nothing to write.
void Recording::stop_full(const std::string &reason) {
    const hsize_t rows = written_;
    buffered_ = 0;
    close_file();
    throw std::runtime_error("cannot write " + name_ + ": " + reason + "; it holds the first " + std::to_string(rows) +
                             " rows");
}

void Recording::write_rows() {
    if (buffered_ == 0) return;
    check_room();
    // With 303 rows written and 10 buffered, the dataset grows to 313 and the selection covers
    // rows 303 to 312.
    const hsize_t start = written_, count = buffered_, size = written_ + buffered_;
    if (H5Dset_extent(dataset_, &size) < 0) fail("cannot extend the dataset", library_reason());
    // Fetched after the extent has grown, because a space taken earlier would have the old size
    // and the selection would fall outside it.
    const hid_t space = H5Dget_space(dataset_);
    const hid_t memory = H5Screate_simple(1, &count, nullptr);
    H5Sselect_hyperslab(space, H5S_SELECT_SET, &start, nullptr, &count, nullptr);
    const herr_t written = H5Dwrite(dataset_, type_, memory, space, H5P_DEFAULT, rows_.data());
    const std::string reason = written < 0 ? library_reason() : "";
    H5Sclose(memory);
    H5Sclose(space);
    if (written < 0) fail("cannot write the rows", reason);
    // Readers see the rows from here on.
    if (H5Dflush(dataset_) < 0) fail("cannot flush the rows", library_reason());
    // Moved on only after the flush succeeded, so written_ counts rows that readers can see.
    written_ = size;
    buffered_ = 0;
}

// The handles are reset, so a second call does nothing. The dataset goes before the file, since
// HDF5 keeps a file open while objects in it are.
void Recording::close_file() {
    if (broken_) return;
    if (dataset_ >= 0) H5Dclose(dataset_);
    dataset_ = H5I_INVALID_HID;
    if (file_ >= 0) H5Fclose(file_);
    file_ = H5I_INVALID_HID;
    started_ = false;
}

// Finishes the run and, unlike close_file(), throws when a close fails.
void Recording::end() {
    if (broken_) return;
    // No row has reached this file: the dataset is still made, with the header's start times, so
    // the file is a readable recording of zero rows.
    if (file_ >= 0 && !started_) start_dataset(header_.value("start", nlohmann::json::object()).value("monotonic", 0.0),
                                               header_.value("start", nlohmann::json::object()).value("realtime", 0.0));
    write_rows();
    if (dataset_ >= 0 && H5Dclose(dataset_) < 0) {
        // The handle is given up even on failure, so that it is not closed twice.
        dataset_ = H5I_INVALID_HID;
        fail("cannot close the dataset", library_reason());
    }
    dataset_ = H5I_INVALID_HID;
    if (file_ >= 0 && H5Fclose(file_) < 0) {
        file_ = H5I_INVALID_HID;
        fail("cannot close the file", library_reason());
    }
    file_ = H5I_INVALID_HID;
    // The row type serves all files of the run, so it is released here and not at a rotation.
    if (type_ >= 0) H5Tclose(type_);
    type_ = H5I_INVALID_HID;
}

}  // namespace dq76180b::hdf5
