// SPDX-License-Identifier: MIT
// Outputs of streams and watches beyond the files (a broker, say): each
// extension adds its options to `ad stream`, `irq watch` and `tc watch`,
// and makes a sink when its options ask for one. The list is in
// sink_extensions.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "record_sink.h"

namespace dq76180b::tool {

class SinkExtension {
public:
    virtual ~SinkExtension() = default;
    // `command` is "ad stream", "irq watch" or "tc watch".
    virtual void add_options(CLI::App &command) = 0;
    // Called after parsing, before the card is touched: the sink the options
    // ask for, or null. May throw UsageError.
    virtual std::unique_ptr<RecordSink> make_sink(const std::string &command) = 0;
};

std::vector<std::unique_ptr<SinkExtension>> make_sink_extensions();

}  // namespace dq76180b::tool
