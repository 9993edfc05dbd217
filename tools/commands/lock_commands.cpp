// SPDX-License-Identifier: MIT
// `lock hold|show`: locks on the card's resources, through the card
// service. `hold` keeps its locks until a timeout or Ctrl-C (the locks end
// with the tool's session, however it ends); `show` names each holder.
#include <cerrno>
#include <cstring>
#include <sstream>

#include "card_codes.h"
#include "card_command.h"
#include "clock.h"
#include "commands.h"
#include "document.h"
#include "errors.h"
#include "library_session.h"
#include "stop_signal.h"
#include "tool_context.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

using nlohmann::json;

// The codes in kLockResources are passed to the library as they are. If the header were
// renumbered, a name would select another resource, so the build stops instead.
static_assert(DQ76180B_LOCK_TTL_PORT == 0 && DQ76180B_LOCK_TC_CHANNEL == 1 && DQ76180B_LOCK_AD_CHANNEL == 2 &&
                  DQ76180B_LOCK_SAMPLING == 3,
              "kLockResources names the header's resources by number");

// A resource as the library counts them: a kind code and a port or channel number. Sampling exists
// once per card and uses index 0.
struct Resource {
    unsigned kind;
    unsigned index;
};

// The reverse of parse_resource(): kind 2 with index 17 gives "ad17", while sampling gets no
// number. The kind must be one of the codes in kLockResources.
std::string resource_name(const Resource &resource) {
    const char *kind = kLockResources.name_of(resource.kind);
    return resource.kind == DQ76180B_LOCK_SAMPLING ? kind : kind + std::to_string(resource.index);
}

// "ttl1", "tc0", "ad17", "sampling".
Resource parse_resource(const std::string &text) {
    // Each kind's name is tried as a prefix and the rest is read as the number: "ad17" matches
    // "ad" and leaves "17". A bare "ttl" or a "sampling1" satisfies neither return and ends in the
    // usage error.
    for (const CodeName &kind : kLockResources) {
        const std::string name = kind.name;
        if (text.compare(0, name.size(), name) != 0) continue;
        const std::string rest = text.substr(name.size());
        // The library refuses a number the card does not have.
        if (kind.code == DQ76180B_LOCK_SAMPLING && rest.empty()) return {kind.code, 0};
        // The limit of 255 is what fits the unsigned char that holds an index in library calls,
        // not what the card has: "ad99" passes here and is left for the library to refuse.
        if (kind.code != DQ76180B_LOCK_SAMPLING && !rest.empty())
            return {kind.code, static_cast<unsigned>(parse_unsigned(rest, "RESOURCE '" + text + "' (its number)", 0, 255))};
    }
    throw UsageError("RESOURCE: '" + text + "' is no resource; accepted: ttl0, ttl1, tc0, tc1, ad0..ad23, sampling");
}

// The timeout is kept as text so that an empty string can mean that none was given.
struct HoldOptions : CardOptions {
    std::vector<std::string> resources;
    std::string timeout;
};

// All resources and the timeout are parsed before with_card() is entered, so a mistyped last
// argument is reported without any lock having been taken.
int run_hold(const HoldOptions &options, ToolContext &context) {
    std::vector<Resource> resources;
    for (const std::string &text : options.resources) resources.push_back(parse_resource(text));
    std::optional<double> timeout;
    if (!options.timeout.empty()) timeout = parse_seconds(options.timeout, "--timeout", false);
    return with_card(options, context, [&](Card card) {
        // Constructed ahead of the first lock and handed to the wait below, so it is in place for
        // as long as locks are held.
        const StopSignal stop;
        std::string names;
        // Locks are taken in the order given on the command line, and the list of names grows with
        // them. The line naming them is printed only once the last call has returned.
        for (const Resource &resource : resources) {
            card.lock(resource.kind, resource.index);
            names += (names.empty() ? "" : ", ") + resource_name(resource);
        }
        // std::endl flushes. With a plain newline, a script reading through a pipe might not see
        // the line until the command ends, too late to use the locks.
        context.out << "card " << card.number() << ": holding " << names << std::endl;
        // The time counts from here, after the locks are taken; -1 stands for no deadline. The
        // result is ignored because a signal and a timeout end the command in the same way.
        wait_until(stop, timeout ? monotonic_seconds() + *timeout : -1);
    });
}

struct ShowOptions : CardOptions {};

// Asks the library for the holder of one resource after another and collects the answers as JSON
// and as text side by side.
int run_show(const ShowOptions &options, ToolContext &context) {
    return with_card(options, context, [&](Card card) {
        json locks = json::array();
        std::ostringstream text;
        for (const CodeName &kind : kLockResources) {
            // Each port or channel the library knows, up to its first refusal.
            for (unsigned index = 0; index < 256; ++index) {
                // Zeroed for each query, so nothing of the previous holder can show up under this
                // resource.
                DQ76180B_Lock_Holder holder{};
                const int result = DQ76180B_lock_holder(static_cast<unsigned char>(card.number()),
                                                        static_cast<unsigned char>(kind.code),
                                                        static_cast<unsigned char>(index), &holder);
                // This code marks the end of the kind's numbers and only leaves the inner loop;
                // the next kind starts again at index 0. Other nonzero results are real failures
                // and end the command.
                if (result == DQ76180B_ERR_VALUE) break;
                if (result != 0) throw LibraryError(card.number(), "DQ76180B_lock_holder", result, errno);
                // A pid of 0 means that nobody holds the resource, so it is left out of the
                // listing.
                if (holder.pid == 0) continue;
                const std::string name = resource_name({kind.code, index});
                // The length is bounded by the array, because a name that fills it completely
                // would have no terminating zero.
                const std::string program(holder.program, strnlen(holder.program, sizeof holder.program));
                const std::string user(holder.user, strnlen(holder.user, sizeof holder.user));
                locks.push_back({{"card", card.number()}, {"resource", name}, {"program", program},
                                 {"pid", holder.pid}, {"uid", holder.uid}, {"user", user}});
                text << "card " << card.number() << " " << name << ": " << program << ", pid " << holder.pid << ", user "
                     << user << '\n';
            }
        }
        // With --json the same situation appears as an empty array.
        if (locks.empty()) text << "card " << card.number() << ": no resource is locked\n";
        print(context, options.json, locks, text.str());
    });
}

}  // namespace

void add_lock_commands(CLI::App &app, ToolContext &context) {
    CLI::App *lock = app.add_subcommand("lock", "Locks on the card's outputs, through the card service");
    // "lock" alone does nothing, so the parser demands one of its subcommands.
    lock->require_subcommand(1);

    CLI::App *hold = lock->add_subcommand(
        "hold", "Lock the resources against other programs' writes until a timeout or Ctrl-C");
    auto hold_options = on_run<HoldOptions>(*hold, context, run_hold);
    add_card_options(*hold, *hold_options, context, false);
    // Bound to a vector, so several resources can be named in one call; required() rejects a call
    // with none.
    hold->add_option("RESOURCE", hold_options->resources, "ttl0, ttl1, tc0, tc1, ad0..ad23 or sampling")->required();
    // Stored as text and checked by run_hold(), not by the parser.
    hold->add_option("--timeout", hold_options->timeout, "Give the locks up after this many seconds")
        ->type_name("SECONDS");

    CLI::App *show = lock->add_subcommand("show", "Name the program, pid and user holding each locked resource");
    auto show_options = on_run<ShowOptions>(*show, context, run_show);
    add_card_options(*show, *show_options, context);
}

}  // namespace dq76180b::tool
