// Bash completion of the command's words, made from the command's own
// tables, so it cannot name an option the command does not take.
#pragma once

#include <string>
#include <vector>

struct CompletionOption {
    std::string name;  // "--format"
    // What follows it: "" for a switch, "@file", "@dir", "@value" (a number
    // or a size: nothing to offer), or the words it takes, space apart.
    std::string values;
};

struct CompletionCommand {
    std::string name;
    std::vector<CompletionOption> options;
};

// A bash script that completes commands, their options and the options'
// words; files where a file goes.
std::string bashCompletion(const std::vector<CompletionCommand>& commands,
                           const std::vector<CompletionOption>& everyCommand);
