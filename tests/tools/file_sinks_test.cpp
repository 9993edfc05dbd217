// SPDX-License-Identifier: MIT
// The file sinks: a row written from its numbers is byte for byte the row
// written from its JSON object, as the commands' streams once were.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "file_sinks.h"

namespace {

using dq76180b::tool::CsvSink;
using dq76180b::tool::JsonLinesSink;
using dq76180b::tool::NumberRow;
using dq76180b::tool::RecordSink;
using nlohmann::json;

const json kHeader{{"type", "header"}, {"command", "ad stream"}, {"columns", {"ch0", "ch1", "ch10", "ch2_raw"}}};

json object_of(const NumberRow &row) {
    json object{{"type", "sample"}, {"sample", row.sample}, {"monotonic", row.monotonic}, {"realtime", row.realtime}};
    for (size_t i = 0; i < row.values.size(); ++i) {
        const std::string name = kHeader["columns"][i];
        if (row.whole)
            object[name] = static_cast<uint64_t>(row.values[i]);
        else
            object[name] = row.values[i];
    }
    return object;
}

template <typename Sink>
std::string written(const std::vector<NumberRow> &rows, bool as_numbers) {
    std::ostringstream out;
    Sink sink(out, "test");
    sink.begin(kHeader);
    for (const NumberRow &row : rows)
        if (!as_numbers || !sink.record_numbers(row)) sink.record(object_of(row));
    return out.str();
}

TEST(FileSinks, RowsFromNumbersAreTheRowsOfTheirObjects) {
    // Volts of every range's ends and halves, a value that is a tie at the
    // sixth decimal (0.0390625), times of the monotonic and the real clock,
    // what JSON cannot hold.
    const std::vector<NumberRow> rows = {
        {0, 12798.912369125, 1798947583.4907992, {-10.0, 9.999694824, 0.0390625, -0.0390625}, false},
        {1, 0.0000005, 1e9, {0.0, -0.0, 4.99992370605, -5.0}, false},
        {2, 3.0e-07, 1798947583.0, {1e-7, 123456.789, std::numeric_limits<double>::quiet_NaN(), 1e300}, false},
        {3, 12.5, 0.0, {65535, 0, 606, 4294967295.0}, true},
    };
    EXPECT_EQ(written<CsvSink>(rows, true), written<CsvSink>(rows, false));
    EXPECT_EQ(written<JsonLinesSink>(rows, true), written<JsonLinesSink>(rows, false));
}

}  // namespace
