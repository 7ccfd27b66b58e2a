// The command line: global options may stand anywhere, the first other word
// is the verb, the rest are its arguments. Words beginning with "--" are
// global options; short flags (-r, -f, -n) belong to the verbs that have
// them and are taken out of the arguments once the verb is known, so
// "attrib -r FILE" keeps its "-r". "--" ends the options, "-" alone is an
// argument (standard input or output).
#include "tool.h"

#include <cstdlib>
#include <cstring>

namespace brellin_tool {

namespace {

// Digits only, so signs and spaces are refused. The limit of six characters keeps v at 999999 or
// less, which cannot overflow a long. *value is written only on success.
bool ParseDecimal(const std::string &text, long low, long high, long *value) {
    if (text.empty() || text.size() > 6) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

// "--name=value" or "--name value": the value of an option that takes one.
bool OptionValue(int argc, char **argv, int *i, const std::string &word, std::string *value) {
    // "--name=" succeeds with an empty value, so each caller must refuse that itself.
    size_t eq = word.find('=');
    if (eq != std::string::npos) {
        *value = word.substr(eq + 1);
        return true;
    }
    // The next word is taken whatever it looks like, even if it begins with "--". Advancing *i
    // keeps ParseOptions from reading it a second time.
    if (*i + 1 >= argc) return false;
    *value = argv[++*i];
    return true;
}

}  // namespace

// Splits at the first colon, so "1:2:3" fails on "2:3". Both outputs stay untouched unless both
// halves are valid.
bool ParsePort(const std::string &text, int16_t *type, int16_t *number) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    long t = 0, n = 0;
    if (!ParseDecimal(text.substr(0, colon), 0, 15, &t)) return false;
    if (!ParseDecimal(text.substr(colon + 1), 0, 15, &n)) return false;
    *type = int16_t(t);
    *number = int16_t(n);
    return true;
}

namespace {

// The long form of a verb flag: --recursive is -r and so on.
struct LongFlag {
    const char *name;
    // A pointer to member, so that one loop in ParseOptions can set whichever flag the table row
    // names.
    bool Options::*field;
};
const LongFlag kLongFlags[] = {
    {"--recursive", &Options::recursive}, {"--force", &Options::force}, {"--no-clobber", &Options::no_clobber},
    {"--json", &Options::json},           {"--dry-run", &Options::dry_run}, {"--quiet", &Options::quiet},
    {"--verbose", &Options::verbose},     {"--jobs", &Options::jobs},
};

// args and literal run in parallel, one entry each per argument. literal marks words that came
// after "--", which TakeVerbFlags must not read as flags.
void AddArgument(Options *out, const std::string &word, bool literal) {
    if (out->verb.empty()) {
        out->verb = word;
        return;
    }
    out->args.push_back(word);
    out->literal.push_back(literal);
}

}  // namespace

// First of two passes: "put -f A -- -B" gives the verb put and the arguments -f, A and -B, with
// only -B literal. TakeVerbFlags then removes -f. *out is not reset here, so it must arrive with
// its defaults, and it may be partly filled on failure.
bool ParseOptions(int argc, char **argv, Options *out, std::string *error) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // Short flags land here too and stay among the arguments, since which letters are valid
        // depends on the verb.
        if (options_done || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            if (word == "-h" && out->verb.empty() && !options_done) {
                out->verb = "help";
                continue;
            }
            AddArgument(out, word, options_done);
            continue;
        }
        if (word == "--") {
            options_done = true;
            continue;
        }
        std::string name = word.substr(0, word.find('='));
        std::string value;
        bool flag = false;
        for (const LongFlag &f : kLongFlags) {
            // Compares the whole word, so "--force=1" is no flag and ends as an unknown option.
            if (word == f.name) {
                out->*(f.field) = true;
                flag = true;
            }
        }
        if (flag) continue;
        if (name == "--port") {
            if (!OptionValue(argc, argv, &i, word, &value)) {
                *error = "--port needs a value TYPE:NUMBER, for example --port 1:0";
                return false;
            }
            if (!ParsePort(value, &out->port_type, &out->port_number)) {
                *error = "bad port \"" + value + "\": expected TYPE:NUMBER with both 0-15, for example 1:0";
                return false;
            }
            out->port_given = true;
        } else if (name == "--device") {
            // The test for empty catches "--device=", which OptionValue lets through.
            if (!OptionValue(argc, argv, &i, word, &value) || value.empty()) {
                *error = "--device needs a value: a ROM number, a family code or a position";
                return false;
            }
            out->device = value;
        } else if (name == "--wait") {
            long seconds = 0;
            if (!OptionValue(argc, argv, &i, word, &value) || !ParseDecimal(value, 0, kMaxWaitSeconds, &seconds)) {
                *error = "--wait needs a number of seconds from 0 to " + std::to_string(kMaxWaitSeconds);
                return false;
            }
            out->wait_seconds = int(seconds);
        } else if (word == "--version") {
            if (out->verb.empty()) out->verb = "version";
        } else if (word == "--help") {
            // "brellin put --help" is "brellin help put".
            if (!out->verb.empty() && out->verb != "help") {
                // Replaces the arguments gathered so far, while later words are still appended:
                // "put A --help B" becomes help with put and B. literal is reset along with args
                // to keep their lengths equal.
                out->args.assign(1, out->verb);
                out->literal.assign(1, false);
            }
            out->verb = "help";
        } else {
            *error = "unknown option " + word + " (see brellin help)";
            return false;
        }
    }
    return true;
}

// Second pass, run once the verb is known; flags lists the letters the verb accepts. With null the
// arguments stay as they are, words with a leading "-" included.
bool TakeVerbFlags(const char *flags, Options *options, std::string *error) {
    if (!flags) return true;
    std::vector<std::string> args;
    std::vector<bool> literal;
    for (size_t i = 0; i < options->args.size(); ++i) {
        const std::string &word = options->args[i];
        // The size test keeps "-" alone as an argument.
        bool is_flag = !options->literal[i] && word.size() >= 2 && word[0] == '-';
        if (!is_flag) {
            args.push_back(word);
            literal.push_back(options->literal[i]);
            continue;
        }
        // Letters can be combined: "-rf" sets both recursive and force. One letter the verb lacks
        // rejects the whole word.
        for (size_t k = 1; k < word.size(); ++k) {
            char c = word[k];
            if (!std::strchr(flags, c)) {
                *error = "unknown option " + word + " for " + options->verb + " (see brellin help " + options->verb +
                         "; a name that begins with - is given after --)";
                return false;
            }
            if (c == 'r') options->recursive = true;
            if (c == 'f') options->force = true;
            if (c == 'n') options->no_clobber = true;
        }
    }
    // The long forms set the same fields, so "--force" together with "-n" is caught here as well.
    if (options->force && options->no_clobber) {
        *error = "-f (replace) and -n (skip) exclude each other";
        return false;
    }
    // The lists are replaced only after every check has passed; on failure args and literal are
    // unchanged, though flags already read stay set.
    options->args = args;
    options->literal = literal;
    return true;
}

}  // namespace brellin_tool
