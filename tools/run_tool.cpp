// SPDX-License-Identifier: MIT
// The command line: CLI11 parses it into one subcommand's options, then the
// chosen action runs. Usage errors are found before the card is touched.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "DQ76180B.h"
#include "commands.h"
#include "completion.h"
#include "errors.h"
#include "file_sinks.h"
#include "tool.h"
#include "service_choice.h"
#include "tool_context.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

// Builds the parser for the whole command line, runs it and maps the outcome to an exit status.
// The command groups are registered against one shared context, which also carries the output
// streams; after a successful parse the context's action runs and its return value becomes the
// status. Parse failures go through a formatter that names the subcommand reached, and exceptions
// from the action become a line on the error stream.
constexpr char kToolVersion[] = DQ76180B_TOOL_VERSION;

std::string version_text() {
    return std::string("dq76180b ") + kToolVersion + " (lib76180B " + DQ76180B_version() + ")";
}

// The subcommand that the parser was in when it failed.
const CLI::App *deepest(const CLI::App *app) {
    while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
    return app;
}

// "dq76180b ad stream"
std::string command_path(const CLI::App *app) {
    std::string path = app->get_name();
    for (const CLI::App *sub = app; !sub->get_subcommands().empty();) {
        sub = sub->get_subcommands().front();
        path += " " + sub->get_name();
    }
    return path;
}

// Edits (insert, delete, change, swap two neighbours) from `a` to `b`.
size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The one name close to a mistyped word, if any.
std::optional<std::string> closest(const std::string &word, const std::vector<std::string> &names) {
    std::optional<std::string> best;
    size_t best_distance = std::min<size_t>(2, word.size() / 3) + 1;
    for (const std::string &name : names) {
        const size_t distance = edit_distance(word, name);
        if (distance < best_distance) {
            best = name;
            best_distance = distance;
        }
    }
    return best;
}

std::vector<std::string> option_names(const CLI::App *in) {
    std::vector<std::string> names;
    for (const CLI::App *app = in; app != nullptr; app = app->get_parent())
        for (const CLI::Option *option : app->get_options()) {
            for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
            for (const std::string &name : option->get_snames()) names.push_back("-" + name);
        }
    return names;
}

// The words the parser left, in the order they were typed.
std::vector<std::string> in_typed_order(std::vector<std::string> words, const std::vector<std::string> &typed) {
    std::vector<std::string> ordered;
    for (const std::string &word : typed) {
        const auto found = std::find(words.begin(), words.end(), word);
        if (found == words.end()) continue;
        ordered.push_back(word);
        words.erase(found);
    }
    ordered.insert(ordered.end(), words.begin(), words.end());
    return ordered;
}

// "'raed' is no subcommand of dq76180b ad; did you mean read? choose read,
// range, stream", "--rnage: did you mean --range?"
std::string failure_text(const CLI::App *failed, const CLI::Error &error, const std::vector<std::string> &typed) {
    const CLI::App *in = deepest(failed);
    std::vector<std::string> names;
    for (const CLI::App *sub : in->get_subcommands([](const CLI::App *sub) { return !sub->get_group().empty(); }))
        names.push_back(sub->get_name());
    const std::vector<std::string> left = in_typed_order(failed->remaining(true), typed);
    if (!names.empty() && !left.empty() && left.front().rfind('-', 0) != 0) {
        const std::optional<std::string> meant = closest(left.front(), names);
        return "'" + left.front() + "' is no subcommand of " + command_path(failed) + "; " +
               (meant ? "did you mean " + *meant + "? " : std::string()) + "choose " + join(names, ", ");
    }
    if (dynamic_cast<const CLI::ExtrasError *>(&error) == nullptr || left.empty()) return error.what();
    std::string text = std::string(left.size() > 1 ? "The following arguments were not expected: "
                                                   : "The following argument was not expected: ") +
                       join(left, " ");
    for (const std::string &word : left) {
        if (word.rfind('-', 0) != 0) continue;
        const std::string option = word.substr(0, word.find('='));
        if (const std::optional<std::string> meant = closest(option, option_names(in)))
            text += "\n" + option + ": did you mean " + *meant + "?";
    }
    return text;
}

// The options every command of a card takes, also when given before the
// subcommand (dq76180b -c 0 info): moved after it, where they belong.
std::vector<std::string> with_global_options_last(const std::vector<std::string> &typed) {
    std::vector<std::string> moved, rest;
    size_t at = 0;
    while (at < typed.size()) {
        const std::string &word = typed[at];
        if (word == "-c" || word == "--card") {
            moved.push_back(word);
            if (at + 1 < typed.size()) moved.push_back(typed[at + 1]);
            at += 2;
        } else if (word.rfind("--card=", 0) == 0 || (word.rfind("-c", 0) == 0 && word.size() > 2) ||
                   word == "--json") {
            moved.push_back(word);
            ++at;
        } else if (word == "--service") {
            rest.push_back(word);  // the tool's own, with its value
            if (at + 1 < typed.size()) rest.push_back(typed[at + 1]);
            at += 2;
        } else if (word.rfind('-', 0) == 0 && word != "--") {
            rest.push_back(word);  // the tool's own (-v, --help, --version)
            ++at;
        } else {
            break;
        }
    }
    if (moved.empty()) return typed;
    rest.insert(rest.end(), typed.begin() + static_cast<long>(at), typed.end());
    const auto separator = std::find(rest.begin(), rest.end(), "--");
    rest.insert(separator, moved.begin(), moved.end());
    return rest;
}

constexpr char kFooter[] =
    "Times take seconds or a unit (0.05, 50ms, 2s, 5min). Ranges: 0..5V, +-5V, 0..10V, +-10V, off "
    "(or their codes 0, 1, 2, 3, 255). Numbers may be decimal, 0x hexadecimal or 0b binary.\n"
    "Exit status: 0 success, 1 the card or the library failed, 2 a usage error.";

// Adds a family, or with the word after its name only that subcommand
// where the family can set up one alone.
using AddFamily = void (*)(CLI::App &, ToolContext &, const std::string &next);

template <void (*add)(CLI::App &, ToolContext &)>
void whole_family(CLI::App &app, ToolContext &context, const std::string &) {
    add(app, context);
}

struct Family {
    const char *name;
    AddFamily add;
};

// Each top-level word with the family that adds it, in the order of --help.
constexpr Family kFamilies[] = {
    {"list", whole_family<add_list_info_commands>}, {"info", whole_family<add_list_info_commands>},
    {"ad", add_ad_commands},                         {"ttl", whole_family<add_ttl_commands>},
    {"tc", whole_family<add_tc_commands>},           {"irq", whole_family<add_irq_commands>},
    {"selftest", whole_family<add_selftest_command>}, {"lock", whole_family<add_lock_commands>},
    {"sim", whole_family<add_sim_commands>},         {"service", whole_family<add_service_commands>},
    {"cal", whole_family<add_cal_commands>},
};

// Adds the families that a command line needs: setting up every
// subcommand's options costs more than the rest of a one-shot read, so a
// named family alone (or its named subcommand), none for --version (which
// ends the parse where it stands). Help, completion, the man page, a
// mistyped or a missing subcommand get every family.
void add_needed_families(CLI::App &app, ToolContext &context, const std::vector<std::string> &words) {
    const auto first = std::find_if(words.begin(), words.end(),
                                    [](const std::string &word) { return word != "-v" && word != "--verbose"; });
    if (first != words.end() && *first == "--version") return;
    for (const Family &family : kFamilies)
        if (first != words.end() && *first == family.name) {
            family.add(app, context, first + 1 != words.end() ? first[1] : std::string());
            return;
        }
    AddFamily added = nullptr;
    for (const Family &family : kFamilies)
        if (family.add != added) (added = family.add)(app, context, std::string());
    add_introspection_commands(app, context);
}

void build(CLI::App &app, ToolContext &context, const std::vector<std::string> &typed,
           const std::vector<std::string> &words) {
    app.set_version_flag("--version", version_text, "Show the tool's and the library's version and exit");
    app.set_help_all_flag("--help-all", "Show the help of every subcommand and exit");
    app.require_subcommand(1);
    app.footer(kFooter);
    add_verbose_flag(app, context);
    app.add_option_function<std::string>(
           "--service",
           [](const std::string &choice) {
               if (!choose_service(choice)) throw CLI::ValidationError("--service", "names no service");
           },
           "The card service for this run: HOST:PORT (TLS, see DQ76180B_TOKEN_FILE), unix:PATH or none")
        ->type_name("HOST:PORT");
    app.failure_message([&typed](const CLI::App *failed, const CLI::Error &error) {
        const std::string path = command_path(failed);
        return path + ": " + failure_text(failed, error, typed) + "\nRun '" + path +
               " --help' for more information.\n";
    });
    add_needed_families(app, context, words);
}

}  // namespace

int run_tool(int argc, const char *const *argv, std::ostream &out, std::ostream &err, bool err_is_terminal,
             bool out_is_err_terminal) {
    ToolContext context{out, err, err_is_terminal, out_is_err_terminal, false, {}};
    CLI::App app{"Every function of a DQ76180B card from the shell.", "dq76180b"};
    const std::vector<std::string> typed(argv + std::min(argc, 1), argv + argc);
    const std::vector<std::string> words = with_global_options_last(typed);
    build(app, context, typed, words);
    std::vector<const char *> arguments{argc > 0 ? argv[0] : "dq76180b"};
    for (const std::string &word : words) arguments.push_back(word.c_str());
    try {
        app.parse(static_cast<int>(arguments.size()), arguments.data());
    } catch (const CLI::ParseError &error) {
        const int status = app.exit(error, out, err);
        if (status != 0) return kExitUsage;
        // Help and the version are output too: a failed write is a failure.
        try {
            LineWriter(out, "standard output").flush();
        } catch (const OutputError &failed) {
            if (failed.reader_gone()) return kExitOk;
            err << "dq76180b: " << failed.what() << '\n';
            return kExitFailure;
        }
        return kExitOk;
    }
    try {
        return context.action ? context.action() : kExitUsage;
    } catch (const OutputError &error) {
        // A reader that went away (| head) wanted no more: no failure.
        if (error.reader_gone()) return kExitOk;
        err << "dq76180b: " << error.what() << '\n';
        return error.status();
    } catch (const ToolError &error) {
        out.flush();
        err << "dq76180b: " << error.what() << '\n';
        return error.status();
    } catch (const std::exception &error) {
        out.flush();
        err << "dq76180b: " << error.what() << '\n';
        return kExitFailure;
    }
}

int run_tool(int argc, const char *const *argv) {
    std::ios::sync_with_stdio(false);
    const bool err_is_terminal = isatty(STDERR_FILENO) == 1;
    struct stat out_node {}, err_node{};
    const bool same_terminal = err_is_terminal && isatty(STDOUT_FILENO) == 1 && fstat(STDOUT_FILENO, &out_node) == 0 &&
                               fstat(STDERR_FILENO, &err_node) == 0 && out_node.st_rdev == err_node.st_rdev;
    return run_tool(argc, argv, std::cout, std::cerr, err_is_terminal, same_terminal);
}

}  // namespace dq76180b::tool
