// SPDX-License-Identifier: MIT
// One library call of a client, run on the service's own (direct) library.
#pragma once

#include <string>

#include "dq76180b.pb.h"

namespace dq76180bd {

// Checks the request's shape (argument and output counts, each value within
// its C parameter's type) and runs the call, filling the reply's result,
// errno and outputs. False, with what is wrong in `error`, for a request
// that names no function or does not fit its parameters: nothing is run.
// The interrupt functions and the close are the session's business and are
// not run here.
bool run_card_call(const dq76180b::v1::CallRequest &request, dq76180b::v1::CallReply &reply, std::string &error);

// The number of arguments and outputs a function takes, for the checks of
// the session's own functions. False for a function this file does not know.
bool call_shape(dq76180b::v1::Function function, unsigned &args, unsigned &outputs);

}  // namespace dq76180bd
