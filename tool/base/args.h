// Command-line parsing: options with a fixed number of values, anywhere
// among the positional arguments. A value may start with '-' (a negative
// number, or "-" for standard output), so values are taken by count.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct OptionRule {
    const char* name;  // with the leading "--"
    int valueCount;    // 0 for a switch
};

struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> options;  // the last use of each wins
    bool help = false;

    bool has(const std::string& name) const { return options.count(name) != 0; }
    const std::string& value(const std::string& name, int index = 0) const
    {
        return options.at(name).at((size_t)index);
    }
};

// False with *problem set when an option is unknown or lacks a value.
bool parseArgs(const std::vector<OptionRule>& rules, int argc, char** argv, Args* out,
               std::string* problem);

// Whole-string numbers in the 32-bit range; "0x" prefixes are taken by parseUnsigned.
bool parseInt(const std::string& text, int32_t* out);
bool parseUnsigned(const std::string& text, uint32_t* out);

// The option's value as a whole number, or `fallback` where it is not given;
// false when the value is no number.
bool intOption(const Args& args, const char* name, int32_t fallback, int32_t* out);

// A number of bytes with an optional K, M or G (1024-based) suffix, above 0.
bool parseSize(const std::string& text, uint64_t* out);
