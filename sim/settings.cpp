// SPDX-License-Identifier: MIT
// The simulator's settings: one parser for the environment variable at load
// time and for the control API's check and apply. A text is taken whole or
// refused whole; nothing of a refused text is applied.
#include "settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "setting_values.h"

namespace dqsim {
namespace {

// Turns a settings text into a Settings value and puts such a value on the simulated cards. The
// Parser cuts the text into words and looks each key up in kKeys. Values for the whole set-up are
// stored at once, while words about cards wait in a queue, because cards= may come after them in
// the text. Once the last word is read, resolve() builds the card list, applies the queue and
// checks the set-up as a whole. The parser keeps views into the caller's text for its messages, so
// that text must outlive it. Applying a result needs the simulator lock and resets the cards
// before setting the replay.
constexpr char kVariable[] = "DQ76180B_SIM";
// No value can contain one of these characters, which is why a replay path must be free of spaces.
// Commas are left out because they separate parts inside a value.
constexpr char kSeparators[] = " \t\n\r\v\f;";

// A new key needs a row in kKeys, since info() aborts without one, and a case in set_up_value() or
// card_value(), whose default branches accept a value without storing it.
enum class Key { Cards, Count, Node, Clock, Seed, Ttl, Ad, AdGain, AdOffset, AdNoise, Index, Base, Tc, Replay, ReplaySpeed };

// Where a key may stand: only for the whole set-up, for every card or one
// (KEY= or cardN.KEY=), or only for one card (cardN.KEY=).
enum class Scope { SetUp, AnyCards, OneCard };

// For gain, offset and noise, `name` is only the part after the dot of adC.PART. `accepted` ends
// the refusal message of a word with this key.
struct KeyInfo {
    Key key;
    const char *name;
    Scope scope;
    const char *accepted;
};

// One text serves base and tc, so resolve() can use the row of Base for a clash of either window.
constexpr char kAddressAccepted[] =
    "cardN.base=ADDRESS and cardN.tc=ADDRESS, 0x1 to 0xffff (hex with 0x, or decimal), each window at an address of "
    "its own";

// The limits in these texts are written by hand and must change together with the checks in the
// parser, such as the 255 for count or kMaxSimCards behind "0 to 15".
constexpr KeyInfo kKeys[] = {
    {Key::Cards, "cards", Scope::SetUp,
     "cards=none, or 1 to 16 distinct card numbers 0 to 15, comma-separated (cards=0,3)"},
    {Key::Count, "count", Scope::SetUp, "count=0 to 255, the card count the driver reports"},
    {Key::Node, "node", Scope::SetUp, "node=present or node=missing"},
    {Key::Clock, "clock", Scope::SetUp, "clock=real or clock=manual"},
    {Key::Seed, "seed", Scope::SetUp, "seed=0 to 4294967295, the seed of every card's noise"},
    {Key::Ttl, "ttl", Scope::AnyCards, "ttl=loopback or ttl=open, for every card or one (card3.ttl=open)"},
    {Key::Ad, "ad", Scope::AnyCards,
     "adC=dc,VOLTS or adC=sine|ramp,AMPLITUDE,OFFSET,HZ[,PHASE] with C 0 to 23, for every card or one "
     "(card3.ad0=dc,2.5); decimal numbers, HZ 0 to 1000000"},
    {Key::AdGain, "gain", Scope::AnyCards,
     "adC.gain=GAIN with C 0 to 23 and GAIN 0.5 to 2, for every card or one (card3.ad0.gain=1.01)"},
    {Key::AdOffset, "offset", Scope::AnyCards,
     "adC.offset=VOLTS with C 0 to 23 and VOLTS -10 to 10, for every card or one (card3.ad0.offset=0.02)"},
    {Key::AdNoise, "noise", Scope::AnyCards,
     "adC.noise=VOLTS with C 0 to 23 and VOLTS (RMS) 0 to 10, for every card or one (card3.ad0.noise=0.001)"},
    {Key::Index, "index", Scope::OneCard, "cardN.index=0 to 15, one card per index"},
    {Key::Base, "base", Scope::OneCard, kAddressAccepted},
    {Key::Tc, "tc", Scope::OneCard, kAddressAccepted},
    {Key::Replay, "replay", Scope::SetUp,
     "replay=FILE, a CSV or HDF5 recording of dq76180b ad stream on a card of cards= (a path without spaces)"},
    {Key::ReplaySpeed, "replay_speed", Scope::SetUp,
     "replay_speed=N, 0.001 to 1000: on the real clock, N times the recorded speed"},
};

// Shown when no row of kKeys was found, so there is no accepted text of a single key to offer.
constexpr char kKeyList[] =
    "keys cards, count, node, clock, seed, ttl, ad0 to ad23, adC.gain, adC.offset, adC.noise, replay, replay_speed, "
    "and for one card N cardN.ttl, cardN.adC, cardN.adC.gain, cardN.adC.offset, cardN.adC.noise, cardN.index, "
    "cardN.base, cardN.tc";

const KeyInfo &info(Key key) {
    for (const KeyInfo &k : kKeys)
        if (k.key == key) return k;
    // Reached only when a Key has no row in kKeys, which is a mistake in the table and not in the
    // user's text.
    std::abort();
}

// Builds the one-line message, for example: count=300, then the reason, then "; accepted: " and
// the text of the key.
std::string refusal(std::string_view word, const std::string &why, const char *accepted) {
    return shown(word) + ": " + why + "; accepted: " + accepted;
}

// A word that sets something of the cards.
struct CardWord {
    // A view into the text given to parse(), kept so that resolve() can still name the word.
    std::string_view word;
    bool every_card = true;
    uint32_t card = 0;  // the card number when not every_card
    Key key = Key::Ttl;
    unsigned channel = 0;
    Signal signal;
    double real = 0.0;  // a gain, offset or noise
    bool loopback = true;
    // While an adC key is parsed this also receives the channel number, which is then copied to
    // `channel`.
    uint32_t number = 0;  // an index or an address
};

class Parser {
public:
    explicit Parser(Settings &settings) : settings_(settings) {}

    // The reason of the first refused word, or empty.
    std::string parse(std::string_view text) {
        // Stops at the first refused word. An empty text goes straight to resolve() and yields the
        // default card.
        while (!text.empty()) {
            const size_t end = text.find_first_of(kSeparators);
            const std::string_view word = text.substr(0, end);
            // Without the test for npos, end + 1 would wrap to 0 and the last word would be parsed
            // forever.
            text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
            // Neighbouring separators, as in "; ", produce empty words, which mean nothing.
            if (word.empty()) continue;
            std::string why = parse_word(word);
            if (!why.empty()) return why;
        }
        return resolve();
    }

private:
    // Works from left to right: card prefix, key, channel, value, scope. For card3.ad0.gain=1.01
    // the prefix gives card 3, the rest "ad0.gain" finds the gain row, and the "0" between "ad"
    // and the dot becomes channel 0.
    std::string parse_word(std::string_view word) {
        const size_t equals = word.find('=');
        // Without '=' this takes the whole word as the key. The missing '=' is reported only after
        // the key is known, so the message can show what that key accepts.
        std::string_view key = word.substr(0, equals);
        if (key.empty()) return refusal(word, "no key before '='", kKeyList);
        CardWord card_word;
        card_word.word = word;
        const size_t dot = key.find('.');
        // The dot is required so that "cards" is not taken for a card prefix. It also lies beyond
        // the first four characters, so prefix.substr(4) below stays in range, even if it is
        // empty.
        if (dot != std::string_view::npos && key.substr(0, 4) == "card") {
            const std::string_view prefix = key.substr(0, dot);
            const std::string why = parse_decimal(prefix.substr(4), kMaxSimCards - 1, card_word.card);
            if (!why.empty()) return refusal(word, "card number " + why, "cardN.KEY=VALUE with N 0 to 15");
            card_word.every_card = false;
            key = key.substr(dot + 1);
        }
        const KeyInfo *found = find_key(key);
        if (found == nullptr) return refusal(word, "unknown key " + quoted(key), kKeyList);
        if (is_ad(found->key)) {
            const std::string why =
                parse_decimal(key.substr(2, key.find('.') - 2), dq76180b::kAdChannels - 1, card_word.number);
            if (!why.empty()) return refusal(word, "channel " + why, found->accepted);
            card_word.channel = card_word.number;
        }
        if (equals == std::string_view::npos)
            return refusal(word, "no '=' and value (a setting is KEY=VALUE, without spaces)", found->accepted);
        const std::string_view value = word.substr(equals + 1);
        if (value.empty()) return refusal(word, "no value after '='", found->accepted);
        if (found->scope == Scope::SetUp && !card_word.every_card)
            return refusal(word, std::string(found->name) + " is for the whole set-up, not one card", found->accepted);
        if (found->scope == Scope::OneCard && card_word.every_card)
            return refusal(word, std::string(found->name) + " needs a card: cardN." + found->name, found->accepted);
        card_word.key = found->key;
        std::string why = found->scope == Scope::SetUp ? set_up_value(word, found->key, value)
                                                       : card_value(card_word, value);
        return why.empty() ? why : refusal(word, why, found->accepted);
    }

    static bool is_ad(Key key) {
        return key == Key::Ad || key == Key::AdGain || key == Key::AdOffset || key == Key::AdNoise;
    }

    // Returns a row of the static table, or null for an unknown key. "ad12.gain" finds the gain
    // row, and the number itself is left for parse_word() to check.
    static const KeyInfo *find_key(std::string_view key) {
        // adC and adC.PART: "ad" and anything that starts like a number, so
        // that a sign or a stray character is refused as a channel.
        if (key.substr(0, 2) == "ad" && (key.size() == 2 || key.find_first_of("0123456789+-", 2) == 2)) {
            const size_t dot = key.find('.');
            if (dot == std::string_view::npos) return &info(Key::Ad);
            for (const Key part : {Key::AdGain, Key::AdOffset, Key::AdNoise})
                if (key.substr(dot + 1) == info(part).name) return &info(part);
            return nullptr;
        }
        // The ad rows are skipped because their names are not keys by themselves: a bare gain=1 is
        // unknown.
        for (const KeyInfo &k : kKeys)
            if (!is_ad(k.key) && key == k.name) return &k;
        return nullptr;
    }

    // Leaves `is_first` untouched when the value is refused.
    static std::string choice(std::string_view value, const char *first, const char *second, bool &is_first) {
        if (value != first && value != second)
            return quoted(value) + " is not " + first + " or " + second;
        is_first = value == first;
        return {};
    }

    // Each value overwrites the one before it, so a later word wins. A refused word may leave a
    // partial change in settings_, which parse_settings() then discards.
    std::string set_up_value(std::string_view word, Key key, std::string_view value) {
        Setup &setup = settings_.setup;
        std::string why;
        switch (key) {
        case Key::Cards:
            cards_word_ = word;
            return card_numbers(value);
        case Key::Count: {
            uint32_t count = 0;
            why = parse_decimal(value, 255, count);
            // Without a count word this stays -1, and the driver reports the real number of cards.
            if (why.empty()) setup.reported_count = static_cast<int>(count);
            return why.empty() ? why : "count " + why;
        }
        case Key::Node: return choice(value, "present", "missing", setup.device_node);
        case Key::Clock: return choice(value, "real", "manual", setup.real_time);
        case Key::Seed: {
            uint32_t seed = 0;
            why = parse_decimal(value, UINT32_MAX, seed);
            // Held back because the cards that receive it do not exist before resolve().
            if (why.empty()) seed_ = seed;
            return why.empty() ? why : "seed " + why;
        }
        case Key::Replay:
            replay_word_ = word;
            // The recording is loaded during parsing because resolve() compares the card number in
            // it with the set-up.
            settings_.replay = load_replay(std::string(value), why);
            return why;
        case Key::ReplaySpeed:
            why = parse_real(value, settings_.replay_speed);
            // Written as a negated range so that a NaN, for which both comparisons are false,
            // would be refused too.
            if (why.empty() && !(settings_.replay_speed >= 0.001 && settings_.replay_speed <= 1000))
                why = quoted(value) + " is out of range";
            return why;
        default: return why;
        }
    }

    // Fills numbers_ in the order of the text, and that order fixes the position of each card.
    // "0,3" has one comma, so the count is 2; the first pass takes 0 and drops "0,", the second
    // takes 3 and finds no further comma.
    std::string card_numbers(std::string_view value) {
        // A later cards= replaces the earlier list instead of adding to it.
        numbers_.clear();
        if (value == "none") return {};
        const size_t count = static_cast<size_t>(std::count(value.begin(), value.end(), ',')) + 1;
        if (count > kMaxSimCards) return std::to_string(count) + " card numbers, at most 16";
        for (;;) {
            const size_t comma = value.find(',');
            uint32_t number = 0;
            const std::string why = parse_decimal(value.substr(0, comma), kMaxSimCards - 1, number);
            if (!why.empty()) return "card number " + why;
            // Numbers must be distinct because position_of() finds a card by its number alone.
            for (uint32_t earlier : numbers_)
                if (earlier == number) return "card number " + std::to_string(number) + " is given twice";
            numbers_.push_back(number);
            if (comma == std::string_view::npos) return {};
            value.remove_prefix(comma + 1);
        }
    }

    // Decodes the value now, so that a bad one is refused at its own word, but leaves the choice
    // of cards to resolve().
    std::string card_value(CardWord &card_word, std::string_view value) {
        std::string why;
        switch (card_word.key) {
        case Key::Ttl: why = choice(value, "loopback", "open", card_word.loopback); break;
        case Key::Ad: why = parse_signal(value, card_word.signal); break;
        case Key::AdGain:
        case Key::AdOffset:
        case Key::AdNoise: why = parse_error_part(card_word, value); break;
        case Key::Index:
            why = parse_decimal(value, kMaxSimCards - 1, card_word.number);
            if (!why.empty()) why = "index " + why;
            break;
        case Key::Base:
        case Key::Tc:
            why = parse_address(value, card_word.number);
            if (!why.empty()) why = "address " + why;
            break;
        default: break;
        }
        // Queued in text order, which lets a later word of the same reach overwrite an earlier
        // one.
        if (why.empty()) card_words_.push_back(card_word);
        return why;
    }

    // One part of an input's error, checked as the control API checks it.
    static std::string parse_error_part(CardWord &card_word, std::string_view value) {
        const char *name = info(card_word.key).name;
        std::string why = parse_real(value, card_word.real);
        if (!why.empty()) return std::string(name) + " " + why;
        // Starts from an error that changes nothing, so a problem found here can come only from
        // this word's part.
        AdError error;
        apply_error_part(card_word, error);
        if (const char *problem = ad_error_problem(error)) return problem;
        return {};
    }

    // Changes one part and keeps the other two, so ad0.gain and ad0.offset add up on one channel.
    static void apply_error_part(const CardWord &w, AdError &error) {
        if (w.key == Key::AdGain) error.gain = w.real;
        if (w.key == Key::AdOffset) error.offset = w.real;
        if (w.key == Key::AdNoise) error.noise = w.real;
    }

    // The card words applied to the cards now that their numbers are known:
    // those for every card first, so that those for one card win.
    std::string resolve() {
        Setup &setup = settings_.setup;
        setup.cards.clear();
        // The index defaults to the position: cards=0,3 puts card 0 at index 0 and card 3 at index
        // 1. The two zeros select the default addresses of the index.
        for (uint32_t number : numbers_)
            setup.cards.push_back(CardPlacement{static_cast<int>(setup.cards.size()), number, 0, 0});
        // From here numbers_, setup.cards, settings_.cards and words_ run in parallel, one entry
        // per position.
        settings_.cards.assign(setup.cards.size(), CardSettings{});
        for (CardSettings &card : settings_.cards) card.noise_seed = seed_;
        words_.assign(setup.cards.size(), FieldWords{});
        // With "card3.ttl=open ttl=loopback" the first pass sets loopback on every card and the
        // second sets card 3 to open, although its word came first.
        for (const bool every_card : {true, false}) {
            for (const CardWord &w : card_words_) {
                if (w.every_card != every_card) continue;
                if (every_card) {
                    // With cards=none this loop does nothing, so a word for every card is accepted
                    // without effect, while a word for one card is refused below.
                    for (size_t i = 0; i < setup.cards.size(); ++i) apply(w, i);
                    continue;
                }
                const size_t position = position_of(w.card);
                if (position == setup.cards.size())
                    return refusal(w.word, "no card " + std::to_string(w.card) + " in the set-up (" + card_list() + ")",
                                   "cardN.KEY=VALUE for a card N of cards=");
                apply(w, position);
            }
        }
        if (settings_.replay && position_of(settings_.replay->card) == numbers_.size())
            return refusal(replay_word_,
                           "recorded on card " + std::to_string(settings_.replay->card) + ", which the set-up lacks (" +
                               card_list() + ")",
                           info(Key::Replay).accepted);
        // Checked last, because a clash may involve defaults and depends on all the words
        // together.
        const SetupProblem problem = setup_problem(setup);
        if (!problem) return {};
        std::string_view word = word_of(problem.card, problem.field);
        // In "cards=0,3 card0.index=1" the clash is with card 3, at index 1 by default. No word
        // set that, so the message names card0.index=1, the word of the other card. If neither
        // card has such a word, the cards= word is named.
        if (word.empty()) word = word_of(problem.other, problem.other_field);
        const Key key = problem.field == SetupProblem::Base || problem.field == SetupProblem::Tc ? Key::Base
                        : problem.field == SetupProblem::Index                                    ? Key::Index
                                                                                                  : Key::Cards;
        return refusal(word.empty() ? cards_word_ : word, problem.reason, info(key).accepted);
    }

    // Besides the value, the word is recorded for index, base and tc, the fields that word_of()
    // can trace a set-up problem back to.
    void apply(const CardWord &w, size_t position) {
        CardPlacement &placement = settings_.setup.cards[position];
        CardSettings &card = settings_.cards[position];
        FieldWords &words = words_[position];
        switch (w.key) {
        case Key::Ttl: card.loopback = w.loopback; break;
        case Key::Ad:
            // Marks the channel as set, since a signal of 0 V looks the same as the default
            // Signal.
            card.has_signal[w.channel] = true;
            card.signal[w.channel] = w.signal;
            break;
        case Key::AdGain:
        case Key::AdOffset:
        case Key::AdNoise: apply_error_part(w, card.ad_error[w.channel]); break;
        case Key::Index:
            placement.index = static_cast<int>(w.number);
            words.index = w.word;
            break;
        case Key::Base:
            placement.base_address = w.number;
            words.base = w.word;
            break;
        case Key::Tc:
            placement.tc_address = w.number;
            words.tc = w.word;
            break;
        default: break;
        }
    }

    // Returns numbers_.size() when no card has the number; callers compare against that.
    size_t position_of(uint32_t number) const {
        size_t i = 0;
        while (i < numbers_.size() && numbers_[i] != number) ++i;
        return i;
    }

    std::string card_list() const {
        if (numbers_.empty()) return "no cards";
        std::string list = "cards";
        // The length 5 is that of "cards", so the first number follows a space and later ones a
        // comma: "cards 0, 3".
        for (uint32_t n : numbers_) list += (list.size() == 5 ? " " : ", ") + std::to_string(n);
        return list;
    }

    // The word that set a field of a card, empty when it kept its default.
    std::string_view word_of(size_t position, SetupProblem::Field field) const {
        // Problems of the whole set-up, such as its count, need not point at an existing card.
        if (position >= words_.size()) return {};
        switch (field) {
        case SetupProblem::Index: return words_[position].index;
        case SetupProblem::Base: return words_[position].base;
        case SetupProblem::Tc: return words_[position].tc;
        default: return {};
        }
    }

    struct FieldWords {
        std::string_view index, base, tc;
    };

    Settings &settings_;
    // Card 0 alone, the set-up of a text without a cards= word.
    std::vector<uint32_t> numbers_{0};
    // Stands in for the word in a message when the text has no cards= of its own.
    std::string_view cards_word_ = "cards";
    uint32_t seed_ = 0;
    std::string_view replay_word_;
    std::vector<CardWord> card_words_;
    std::vector<FieldWords> words_;
};

}  // namespace

Settings default_settings() {
    Settings settings;
    // Setup by itself starts with the manual clock, so the real-time one has to be chosen here.
    settings.setup.real_time = true;
    settings.cards.assign(settings.setup.cards.size(), CardSettings{});
    return settings;
}

bool parse_settings(std::string_view text, Settings &settings, std::string &message) {
    // Parsing into a local copy leaves the caller's settings unchanged on refusal. It also starts
    // from the defaults, so nothing already in `settings` carries over.
    Settings parsed = default_settings();
    message = Parser(parsed).parse(text);
    if (!message.empty()) return false;
    settings = std::move(parsed);
    return true;
}

void apply_settings(const Settings &settings) {
    // Held across both calls, so that no other holder of the lock finds the cards reset but the
    // replay not yet set.
    SimLock lock;
    reset_locked(settings.setup, settings.cards.data());
    set_replay_locked(settings.replay, settings.replay_speed, settings.setup.real_time);
}

// The caller must already hold the simulator lock; this is the difference from apply_settings(),
// which takes it.
void configure_from_environment_locked() {
    Settings settings = default_settings();
    const char *text = std::getenv(kVariable);
    std::string message;
    // After a refusal `settings` still holds the defaults, because parse_settings() writes to it
    // only on success, so the code below serves both outcomes.
    if (text != nullptr && !parse_settings(text, settings, message)) {
        // The program has no way to hear of it but this line; it goes on as
        // if nothing were set rather than on part of what was meant.
        std::fprintf(stderr, "%s: %s; going on with the default set-up\n", kVariable, message.c_str());
    }
    reset_locked(settings.setup, settings.cards.data());
    set_replay_locked(settings.replay, settings.replay_speed, settings.setup.real_time);
}

}  // namespace dqsim
