/*
 * Splits a command line into positional arguments and options by a table of rules, and turns text
 * into checked numbers. parseArgs walks the arguments once, takes as many values for an option as
 * its rule states, and stores them as raw text in Args; intOption reads that text back through
 * parseInt. The number parsers share no state and report failure only by returning false.
 */
#include "args.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

static const OptionRule* findRule(const std::vector<OptionRule>& rules, const std::string& name)
{
    for (const OptionRule& rule : rules)
        if (name == rule.name)
            return &rule;
    return nullptr;
}

// "-5" and "-" are values; "-x" and "--x" are options.
static bool looksLikeOption(const std::string& arg)
{
    if (arg.size() < 2 || arg[0] != '-')
        return false;
    return !(arg[1] >= '0' && arg[1] <= '9');
}

// Parsing starts at argv[0], so the caller passes the list without the program name. On false, out
// keeps what was stored before the failing argument.
bool parseArgs(const std::vector<OptionRule>& rules, int argc, char** argv, Args* out,
               std::string* problem)
{
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || !looksLikeOption(arg)) {
            out->positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            out->help = true;
            continue;
        }
        std::string name = arg;
        std::vector<std::string> values;
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            values.push_back(arg.substr(equals + 1));
        }
        // A short option's value may follow it at once: -j8.
        if (arg.compare(0, 2, "--") != 0 && arg.size() > 2) {
            // Two characters name a short option, so -x=5 gives the name -x and the value =5.
            name = arg.substr(0, 2);
            values.push_back(arg.substr(2));
        }
        const OptionRule* rule = findRule(rules, name);
        if (rule == nullptr) {
            *problem = "unknown option " + name;
            return false;
        }
        // An attached value fits only a rule with a count of 1; with a count of 2 it is refused,
        // not completed from the next argument.
        if (!values.empty() && rule->valueCount != 1) {
            *problem = name + (rule->valueCount == 0 ? " takes no value" : " takes its values apart");
            return false;
        }
        // The next arguments are taken unexamined, so -5, -- or even another option's name can
        // become a value.
        while ((int)values.size() < rule->valueCount) {
            if (i + 1 >= argc) {
                *problem = name + " needs " + std::to_string(rule->valueCount) +
                           (rule->valueCount == 1 ? " value" : " values");
                return false;
            }
            values.push_back(argv[++i]);
        }
        out->options[name] = values;
    }
    return true;
}

bool parseInt(const std::string& text, int32_t* out)
{
    if (text.empty())
        return false;
    // strtoll reports overflow through errno but never clears it, so an older error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = (int32_t)v;
    return true;
}

// An empty item fails in parseInt, so "1,,2" and "1,2," are refused; out then still holds the
// items before it.
bool parseIntList(const std::string& text, std::vector<int32_t>* out)
{
    out->clear();
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        int32_t value;
        if (!parseInt(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                    : comma - start),
                      &value))
            return false;
        out->push_back(value);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

bool parseHotSpot(const std::string& text, uint16_t* x, uint16_t* y)
{
    std::vector<int32_t> values;
    if (!parseIntList(text, &values) || values.size() != 2)
        return false;
    for (int32_t v : values)
        if (v < 0 || v > 0xFFFF)
            return false;
    *x = (uint16_t)values[0];
    *y = (uint16_t)values[1];
    return true;
}

bool parseUnsigned(const std::string& text, uint32_t* out)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 reads 0x10 as 16, but also a leading 0 as octal: 010 gives 8.
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > UINT32_MAX)
        return false;
    *out = (uint32_t)v;
    return true;
}

bool parseSize(const std::string& text, uint64_t* out)
{
    if (text.empty() || !(text[0] >= '0' && text[0] <= '9'))
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0)
        return false;
    int shift = 0;
    if (*end != '\0') {
        // Setting bit 0x20 lowers a letter's case, so K and k both give a shift of 10.
        char unit = (char)(*end | 0x20);
        shift = unit == 'k' ? 10 : unit == 'm' ? 20
                               : unit == 'g'   ? 30
                                               : -1;
        ++end;
        if (shift < 0 || *end != '\0')
            return false;
    }
    // Checked before shifting, which would silently drop high bits: for K, v may be at most 2^54 -
    // 1.
    if (v == 0 || v > (UINT64_MAX >> shift))
        return false;
    *out = (uint64_t)v << shift;
    return true;
}

// The option's rule must take a value: for a stored switch, value() throws from at().
bool intOption(const Args& args, const char* name, int32_t fallback, int32_t* out)
{
    if (!args.has(name)) {
        *out = fallback;
        return true;
    }
    return parseInt(args.value(name), out);
}
