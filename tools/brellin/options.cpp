// The command line: global options may stand anywhere, the first other word
// is the verb, the rest are its arguments. Only words beginning with "--"
// are options, so "attrib -r FILE" keeps its "-r"; "--" ends the options.
#include "tool.h"

#include <cstdlib>
#include <cstring>

namespace brellin_tool {

namespace {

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
    size_t eq = word.find('=');
    if (eq != std::string::npos) {
        *value = word.substr(eq + 1);
        return true;
    }
    if (*i + 1 >= argc) return false;
    *value = argv[++*i];
    return true;
}

}  // namespace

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

bool ParseOptions(int argc, char **argv, Options *out, std::string *error) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (options_done || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            if (word == "-h" && out->verb.empty() && !options_done) {
                out->verb = "help";
                continue;
            }
            if (out->verb.empty())
                out->verb = word;
            else
                out->args.push_back(word);
            continue;
        }
        if (word == "--") {
            options_done = true;
            continue;
        }
        std::string name = word.substr(0, word.find('='));
        std::string value;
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
            if (!OptionValue(argc, argv, &i, word, &value) || value.empty()) {
                *error = "--device needs a value: a ROM number, a family code or a position";
                return false;
            }
            out->device = value;
        } else if (word == "--json") {
            out->json = true;
        } else if (word == "--dry-run") {
            out->dry_run = true;
        } else if (word == "--jobs") {
            out->jobs = true;
        } else if (word == "--version") {
            if (out->verb.empty()) out->verb = "version";
        } else if (word == "--help") {
            // "brellin put --help" is "brellin help put".
            if (!out->verb.empty() && out->verb != "help") {
                out->args.clear();
                out->args.push_back(out->verb);
            }
            out->verb = "help";
        } else {
            *error = "unknown option " + word + " (see brellin help)";
            return false;
        }
    }
    return true;
}

}  // namespace brellin_tool
