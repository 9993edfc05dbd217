// SPDX-License-Identifier: MIT
// The frame of a command on one card: the stop signal (so that a Ctrl-C
// waits for the card's calls to finish), the library from start to close,
// and the card asked for or else the lowest one found.
#pragma once

#include "library_session.h"
#include "stop_signal.h"
#include "tool_context.h"

namespace dq76180b::tool {

template <typename Body>
int with_card(const CardOptions &options, ToolContext &context, Body body) {
    const std::optional<unsigned> asked = options.card_number();
    StopSignal stop;
    LibrarySession session(context.verbose, context.err);
    body(session.card_or_lowest(asked));
    session.close();
    return 0;
}

}  // namespace dq76180b::tool
