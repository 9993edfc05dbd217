// SPDX-License-Identifier: MIT
// `service status`: what the card service that the library would use holds
// now (cards, clients, locks) and how its publishing jobs fare. The gRPC
// client is a module loaded for this command alone
// (tools/service_status/status_module.h).
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>

#include "DQ76180B.h"
#include "card_codes.h"
#include "clock.h"
#include "commands.h"
#include "document.h"
#include "errors.h"
#include "service_choice.h"
#include "tool_context.h"
#include "tool_module.h"

#ifdef DQ76180B_STATUS_MODULE_VERSION
#include "status_module.h"
#endif

namespace dq76180b::tool {
namespace {

using nlohmann::json;

// Asks the running card service for its state and prints it as text or JSON. run_status() finds
// the socket, loads the client module at run time and lets its query function fill a JSON
// document. name_resources() then rewrites that document in place, and both output forms are made
// from the result, so it has to run before text_of(). In a build without the module the command
// still exists, but ends in a CardError.
struct StatusOptions {
    bool json = false;
};

#ifdef DQ76180B_STATUS_MODULE_VERSION
// Gives the loader the names of the module's two functions to look up, and the version this tool
// was built for.
constexpr ToolModule kModule = {"service", "service status", "dq76180b_status_module_version",
                                "dq76180b_status_module_query", DQ76180B_STATUS_MODULE_VERSION};

// The module's header is used only for the function's type: decltype does not call or link to the
// function, so the tool builds without linking the module, while the call is still checked against
// the declared signature.
decltype(&dq76180b_status_module_query) load_module() {
    return load_module_beside<decltype(&dq76180b_status_module_query)>(kModule, DQ76180B_STATUS_MODULE_INSTALLED_PATH,
                                                                        DQ76180B_STATUS_MODULE_BUILD_PATH);
}

// Drops the fraction of a second, so 1.9 is shown as second 1, and converts to the machine's time
// zone. localtime_r fills the caller's own struct instead of a shared one.
std::string local_time(double unix_seconds) {
    const time_t whole = static_cast<time_t>(unix_seconds);
    tm local{};
    localtime_r(&whole, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Writes 768 as 0x300. The longest result, 0x and 16 digits, fits the buffer with room to spare.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The lock's resource by the names `lock hold` takes.
void name_resources(json &locks) {
    // Turns each lock's number into a string and must therefore run once per document: on a second
    // pass the resource would no longer convert to a number.
    for (json &lock : locks) {
        // Taken out before the field is overwritten, since the choice below still needs the
        // number.
        const unsigned kind = lock["resource"];
        const std::string name = kLockResources.name_of(kind);
        // The sampling lock stands for the whole card and keeps its bare name; the others get
        // their index appended, so index 1 adds a "1". The index field is then redundant and is
        // removed.
        lock["resource"] = kind == DQ76180B_LOCK_SAMPLING ? name : name + std::to_string(lock["index"].get<unsigned>());
        lock.erase("index");
    }
}

// Strings go through get<std::string>() because streaming a JSON string would print its quotes;
// numbers are streamed as they are. The document is const, so [] cannot create a missing key:
// every field read here has to be present.
std::string text_of(const json &status, const std::string &socket) {
    std::ostringstream text;
    text << "service: " << socket << ", version " << status["version"].get<std::string>() << ", since "
         << local_time(status["started"]) << '\n';
    text << "cards:\n";
    if (status["cards"].empty()) text << "  none\n";
    for (const json &card : status["cards"])
        text << "  card " << card["card"] << "  base " << hex(card["base_address"]) << "  TC " << hex(card["tc_address"])
             << "  interrupts " << (card["interrupts_enabled"].get<bool>() ? "on" : "off") << ", wanted by "
             << card["interrupt_clients"] << '\n';
    text << "clients:\n";
    if (status["clients"].empty()) text << "  none\n";
    for (const json &client : status["clients"])
        text << "  session " << client["session"] << "  " << client["program"].get<std::string>() << ", pid "
             << client["pid"] << ", user " << client["user"].get<std::string>() << ", "
             << client["address"].get<std::string>() << ", since " << local_time(client["since"]) << '\n';
    text << "locks:\n";
    if (status["locks"].empty()) text << "  none\n";
    for (const json &lock : status["locks"])
        text << "  card " << lock["card"] << " " << lock["resource"].get<std::string>() << ": "
             << lock["holder"].get<std::string>() << '\n';
    text << "jobs:\n";
    if (status["jobs"].empty()) text << "  none\n";
    for (const json &job : status["jobs"]) {
        text << "  " << job["name"].get<std::string>() << "  " << job["kind"].get<std::string>() << " card "
             << job["card"] << " to " << job["broker"].get<std::string>() << "  " << job["state"].get<std::string>()
             << "  sent " << job["sent"] << ", buffered " << job["buffered"] << ", dropped " << job["dropped"] << '\n';
        // An empty last_error means the job has none to show, and its time is then not read
        // either.
        if (!job["last_error"].get<std::string>().empty())
            text << "    last error at " << local_time(job["last_error_time"]) << ": "
                 << job["last_error"].get<std::string>() << '\n';
    }
    return text.str();
}
#endif

// Fails in steps that tell the user apart what is wrong: no socket chosen, then a service that
// does not answer, with the module's own error text.
int run_status(const StatusOptions &options, ToolContext &context) {
    const std::optional<std::string> socket = chosen_service_socket();
    if (!socket)
        throw CardError(std::string("service status: no card service is running (DQ76180B_SERVICE is none, or "
                                    "unset and there is no ") +
                        kDefaultServiceSocket + ")");
#ifdef DQ76180B_STATUS_MODULE_VERSION
    json status;
    std::string error;
    // The chosen socket is a bare path; the module wants it with the scheme in front.
    const std::string target = "unix:" + *socket;
    if (!load_module()(target.c_str(), status, error))
        throw CardError("service status: no card service answers at " + *socket + ": " + error);
    // Must come before text_of(), which reads the resource as a string.
    name_resources(status["locks"]);
    // Added so that the JSON output also says which service answered.
    status["socket"] = *socket;
    print(context, options.json, status, text_of(status, *socket));
    return kExitOk;
#else
    (void)options;
    (void)context;
    // Reached only after a socket was found, so a missing service is reported first in this build
    // too.
    throw CardError("service status: this build of the tool has no card service");
#endif
}

}  // namespace

void add_service_commands(CLI::App &app, ToolContext &context) {
    CLI::App *service = app.add_subcommand("service", "The card service dq76180bd that the library would use");
    // Makes a bare `service` a usage error instead of a command that silently does nothing.
    service->require_subcommand(1);
    CLI::App *status = service->add_subcommand(
        "status", "Show the service's cards, clients, locks and publishing jobs with their counters");
    // The flag below is bound to the object returned here, so this call has to come first.
    auto options = on_run(*status, context, run_status);
    status->add_flag("--json", options->json, "Print JSON");
}

}  // namespace dq76180b::tool
