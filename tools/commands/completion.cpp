// SPDX-License-Identifier: MIT
#include "completion.h"

#include <map>
#include <sstream>

#include "card_names.h"
#include "card_state.h"

namespace dq76180b::tool {
namespace {

using Words = std::vector<std::string>;

// Serves both the --range option and the second argument of "range", so the two offer the same
// names.
Words ad_range_words() {
    Words words;
    for (const AdRange &range : kAdRanges) words.emplace_back(range.name);
    return words;
}

// Extends the names of tc_items() by three polarity words written out here; "get" and "set" both
// offer the combined list.
Words tc_item_words() {
    Words words;
    for (const NamedTcItem &item : tc_items()) words.emplace_back(item.name);
    for (const char *polarity : {"gate-polarity", "input-polarity", "output-polarity"}) words.emplace_back(polarity);
    return words;
}

// Values of options, by long name (and command where they differ).
Words option_values(const std::string &command, const std::string &name) {
    // The keys must be spelled the way complete() builds its command path: subcommand names joined
    // by one space, without the program's name. The map is built once, on the first call.
    static const std::map<std::string, Words> formats = {
        {"ad stream", {"csv", "jsonl"}}, {"tc watch", {"text", "csv", "jsonl"}}, {"irq watch", {"text", "jsonl"}}};
    if (name == "--format") {
        const auto found = formats.find(command);
        return found == formats.end() ? Words{} : found->second;
    }
    // The keys carry their dashes, as long_name() returns them. An option without an entry gets no
    // candidates, which leaves the user to type the value.
    static const std::map<std::string, Words> values = {
        {"--range", ad_range_words()},
        {"--sources", all_irq_source_names()},
        {"--polarity", names_of(irq_polarities())},
        {"--ti-mode", names_of(tc_ti_modes())},
        {"--to-mode", names_of(tc_to_modes())},
        {"--retrigger", names_of(tc_retriggers())},
        {"--code", names_of(tc_quadrature_codes())},
        {"--output", {"__files__"}},
    };
    const auto found = values.find(name);
    return found == values.end() ? Words{} : found->second;
}

// Values of positional arguments, by command and position.
Words positional_values(const std::string &command, size_t position) {
    // The key is the subcommand's own name, not its path, with the number of positional words
    // already given. After "dir 0" that number is 1, so the entry {"dir", 1} supplies the second
    // argument.
    static const std::map<std::pair<std::string, size_t>, Words> values = {
        {{"dir", 1}, names_of(ttl_directions())},
        {{"debounce", 1}, names_of(ttl_debounces())},
        {{"range", 1}, ad_range_words()},
        {{"get", 1}, tc_item_words()},
        {{"set", 1}, tc_item_words()},
    };
    const auto found = values.find({command, position});
    return found == values.end() ? Words{} : found->second;
}

// CLI11 leaves a subcommand with an empty group out of its help. The same mark keeps __complete
// and __man out of the candidates and the man page.
bool hidden(const CLI::App *app) { return app->get_group().empty(); }

// CLI11 stores names without dashes, so they are put back before comparing. Only a whole word
// matches: "--format=csv" finds nothing here, and as it carries its own value, complete() waits
// for none.
const CLI::Option *option_named(const CLI::App *app, const std::string &word) {
    for (const CLI::Option *option : app->get_options()) {
        for (const std::string &name : option->get_lnames())
            if (word == "--" + name) return option;
        for (const std::string &name : option->get_snames())
            if (word == "-" + name) return option;
    }
    return nullptr;
}

// The option must have a long or a short name, since front() on an empty list is undefined. A
// purely positional option must not be passed in.
std::string long_name(const CLI::Option *option) {
    return option->get_lnames().empty() ? "-" + option->get_snames().front() : "--" + option->get_lnames().front();
}

// Replays the finished words against the parser's tree to learn which subcommand is reached,
// whether an option still waits for its value and how many positionals were given; then it picks
// one source of candidates. For the words "irq", "watch", "--polarity" and an empty last word,
// command is "irq watch" and the polarity names are returned.
Words complete(const CLI::App &root, const Words &words) {
    const CLI::App *app = &root;
    std::string command;  // "ad stream"
    const CLI::Option *awaiting_value = nullptr;
    size_t positionals = 0;
    const std::string current = words.empty() ? std::string() : words.back();
    // The last word is still being typed and is left out, even when empty. Writing the bound as i
    // + 1 keeps an empty list from wrapping below zero.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string &word = words[i];
        // The word after a value-taking option is skipped unread, so a value that happens to spell
        // a subcommand or starts with a dash does not change the state.
        if (awaiting_value != nullptr) {
            awaiting_value = nullptr;
            continue;
        }
        // Options are looked up in the subcommand reached so far, not in its parents. A flag has a
        // maximum type size of 0 and so waits for nothing.
        if (const CLI::Option *option = option_named(app, word)) {
            if (option->get_type_size_max() > 0) awaiting_value = option;
            continue;
        }
        // Given a filter, CLI11 searches the declared subcommands; without one it would return
        // those found by the current parse, which are not the words examined here.
        const auto subs = app->get_subcommands([&](const CLI::App *sub) { return sub->get_name() == word; });
        if (!subs.empty()) {
            app = subs.front();
            command += (command.empty() ? "" : " ") + word;
            // Positions count from the innermost subcommand, as positional_values() expects.
            positionals = 0;
        } else if (word.empty() || word[0] != '-') {
            ++positionals;
        }
    }
    Words candidates;
    // A waiting option comes first, even when the current word starts with a dash, because the
    // parser's next word belongs to that option.
    if (awaiting_value != nullptr) {
        candidates = option_values(command, long_name(awaiting_value));
    } else if (!current.empty() && current[0] == '-') {
        for (const CLI::Option *option : app->get_options(
                 [](const CLI::Option *option) { return option->nonpositional() && !option->get_group().empty(); }))
            candidates.push_back(long_name(option));
    } else {
        for (const CLI::App *sub : app->get_subcommands([](const CLI::App *sub) { return !hidden(sub); }))
            candidates.push_back(sub->get_name());
        // Argument values are offered only where no visible subcommand exists, so a group such as
        // "irq" lists its subcommands alone.
        if (candidates.empty()) candidates = positional_values(app->get_name(), positionals);
    }
    // rfind() with position 0 can match only at the start, which makes it a prefix test: "js"
    // keeps "jsonl" and drops "csv", and an empty word keeps all. The "__files__" marker must pass
    // regardless, as the file name being typed is no prefix of it.
    Words matching;
    for (const std::string &candidate : candidates)
        if (candidate == "__files__" || candidate.rfind(current, 0) == 0) matching.push_back(candidate);
    return matching;
}

// A plain "-" may be typeset as a hyphen and a backslash starts an escape, so both get a
// backslash: "--json" becomes "\-\-json". A leading dot or apostrophe would make the line a roff
// request; the zero-width "\&" in front prevents that.
std::string roff_escaped(const std::string &text) {
    std::string escaped;
    for (char c : text) {
        if (c == '-' || c == '\\') escaped += '\\';
        escaped += c;
    }
    if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped = "\\&" + escaped;
    return escaped;
}

// One .TP entry per leaf subcommand, its options indented under it.
void write_man_commands(std::ostream &out, const CLI::App &app, const std::string &path) {
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *sub) { return !hidden(sub); })) {
        const std::string name = path + " " + sub->get_name();
        // A group with visible subcommands gets no entry of its own; the recursion carries its
        // name along in path, so the leaves show their full command.
        if (!sub->get_subcommands([](const CLI::App *s) { return !hidden(s); }).empty()) {
            write_man_commands(out, *sub, name);
            continue;
        }
        std::string synopsis;
        // Only arguments without a dashed name belong in the synopsis; optional ones are put in
        // brackets.
        for (const CLI::Option *option : sub->get_options(
                 [](const CLI::Option *option) { return option->get_positional() && !option->nonpositional(); }))
            synopsis += " " + (option->get_required() ? option->get_name(true) : "[" + option->get_name(true) + "]");
        out << ".TP\n.B " << roff_escaped(name) << " [OPTIONS]" << roff_escaped(synopsis) << "\n"
            << roff_escaped(sub->get_description()) << "\n.RS\n";
        for (const CLI::Option *option :
             sub->get_options([](const CLI::Option *option) { return !option->get_group().empty(); })) {
            // Every command has these; the OPTIONS section says so once.
            const std::vector<std::string> &names = option->get_lnames();
            if (!names.empty() && (names[0] == "help" || names[0] == "help-all" || names[0] == "verbose")) continue;
            // Asks for all the names joined by commas, so an option reads "-c,--card CARD" once
            // its type is added. Flags take no value and show no type.
            std::string shown = option->get_name(true, true);
            if (option->nonpositional() && option->get_type_size_max() > 0) shown += " " + option->get_type_name();
            out << ".TP\n.B " << roff_escaped(shown) << "\n" << roff_escaped(option->get_description()) << "\n";
        }
        out << ".RE\n";
    }
}

struct IntrospectionOptions {
    Words words;
};

}  // namespace

// The parser callbacks only store an action in the context; the tree is walked when that action
// runs, so subcommands added after this call are included too. Both app and context are captured
// without being copied and must outlive the action.
void add_introspection_commands(CLI::App &app, ToolContext &context) {
    // The parser writes into words after this function has returned, so the callback shares
    // ownership of the struct.
    auto options = std::make_shared<IntrospectionOptions>();
    CLI::App *complete_command = app.add_subcommand("__complete", "")->group("");
    // Called as `__complete -- WORD...`: every word is data, --help too.
    complete_command->set_help_flag();
    complete_command->add_option("WORDS", options->words);
    CLI::App *man = app.add_subcommand("__man", "")->group("");
    const CLI::App *root = &app;
    complete_command->callback([options, root, &context] {
        context.action = [options, root, &context] {
            for (const std::string &candidate : complete(*root, options->words)) context.out << candidate << '\n';
            return 0;
        };
    });
    man->callback([root, &context] {
        context.action = [root, &context] {
            context.out << "[COMMANDS]\n";
            write_man_commands(context.out, *root, root->get_name());
            return 0;
        };
    });
}

}  // namespace dq76180b::tool
