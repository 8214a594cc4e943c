/*
 * Builds a bash completion script by filling the marks of a fixed template from the command tables
 * it is given. bashCompletion first gathers the command names, the case arms for option values and
 * the arms for each command's options as text, then puts them in place of the marks. Names and
 * value words go in as they are, with no shell quoting added.
 */
#include "report/completion.h"

static std::string joinNames(const std::vector<CompletionOption>& options)
{
    std::string out;
    for (const CompletionOption& option : options)
        out += (out.empty() ? "" : " ") + option.name;
    return out;
}

// The case arm that completes the word after one option.
static std::string valueArm(const std::string& pattern, const CompletionOption& option)
{
    // A switch takes no value, so it gets no arm and the script goes on to offer what may follow
    // it.
    if (option.values.empty())
        return "";
    std::string action;
    // The words that start with @ become actions here and so never reach the script. For @file the
    // empty reply makes `complete -o default` offer file names.
    if (option.values == "@file" || option.values == "@value")
        action = "COMPREPLY=()";
    else if (option.values == "@dir")
        action = "COMPREPLY=($(compgen -d -- \"$cur\"))";
    else
        action = "COMPREPLY=($(compgen -W \"" + option.values + "\" -- \"$cur\"))";
    // The template has `esac` on the same line as the mark, so each arm must end its own line.
    return "        " + pattern + ") " + action + "; return ;;\n";
}

static void replaceAll(std::string* text, const std::string& mark, const std::string& with)
{
    // The search resumes after the inserted text, so a replacement that holds its own mark cannot
    // loop forever.
    for (size_t at = text->find(mark); at != std::string::npos; at = text->find(mark, at + with.size()))
        text->replace(at, mark.size(), with);
}

// @NAMES@: the commands; @VALUES@: an arm for each option that takes a
// value; @OPTIONS@: an arm for each command's options.
const char* const kScript = R"(# bash completion for zxbmp; made by `zxbmp completion bash` from the command's
# own tables.
_zxbmp()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    local i command=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --memory-limit) ((i++)) ;;
            -*) ;;
            *) command=${COMP_WORDS[i]}; break ;;
        esac
    done
    if [[ -z $command ]]; then
        if [[ $prev == --memory-limit ]]; then COMPREPLY=(); return; fi
        COMPREPLY=($(compgen -W "@NAMES@ help --help --version --memory-limit" -- "$cur"))
        return
    fi
    if [[ $command == help ]]; then
        ((COMP_CWORD == i + 1)) && COMPREPLY=($(compgen -W "@NAMES@" -- "$cur"))
        return
    fi
    case $command:$prev in
@VALUES@    esac
    if [[ $cur == -* ]]; then
        local options="--help @EVERY@"
        case $command in
@OPTIONS@        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    COMPREPLY=()
}
# An empty answer falls back to file names: the positional arguments are files.
complete -o default -F _zxbmp zxbmp
)";

std::string bashCompletion(const std::vector<CompletionCommand>& commands,
                           const std::vector<CompletionOption>& everyCommand)
{
    std::string names, values, options;
    // Bash runs the first arm that matches, so a value arm made here wins over a command's own arm
    // for the same option.
    for (const CompletionOption& option : everyCommand)
        values += valueArm("*:" + option.name, option);
    for (const CompletionCommand& command : commands) {
        names += (names.empty() ? "" : " ") + command.name;
        // An option --format of a command `load` with the values "bmp ico" gets the pattern
        // load:--format, matched against $command:$prev, and offers those two words.
        for (const CompletionOption& option : command.options)
            values += valueArm(command.name + ":" + option.name, option);
        // The space that opens the added text parts it from the options already in the script's
        // list.
        options += "            " + command.name + ") options+=\" " + joinNames(command.options) +
                   "\" ;;\n";
    }
    std::string script = kScript;
    // Each later call also scans the text put in by the earlier ones, so no name or value may hold
    // a mark that is still to be replaced.
    replaceAll(&script, "@NAMES@", names);
    replaceAll(&script, "@VALUES@", values);
    replaceAll(&script, "@EVERY@", joinNames(everyCommand));
    replaceAll(&script, "@OPTIONS@", options);
    return script;
}
