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
    if (option.values.empty())
        return "";
    std::string action;
    if (option.values == "@file" || option.values == "@value")
        action = "COMPREPLY=()";
    else if (option.values == "@dir")
        action = "COMPREPLY=($(compgen -d -- \"$cur\"))";
    else
        action = "COMPREPLY=($(compgen -W \"" + option.values + "\" -- \"$cur\"))";
    return "        " + pattern + ") " + action + "; return ;;\n";
}

std::string bashCompletion(const std::vector<CompletionCommand>& commands,
                           const std::vector<CompletionOption>& everyCommand)
{
    std::string names;
    for (const CompletionCommand& command : commands)
        names += (names.empty() ? "" : " ") + command.name;
    std::string script =
        "# bash completion for zxbmp; made by `zxbmp completion bash` from the command's\n"
        "# own tables.\n"
        "_zxbmp()\n"
        "{\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
        "    local prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    local commands=\"" + names + " help\"\n"
        "    local i command=\"\"\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        case ${COMP_WORDS[i]} in\n"
        "            --memory-limit) ((i++)) ;;\n"
        "            -*) ;;\n"
        "            *) command=${COMP_WORDS[i]}; break ;;\n"
        "        esac\n"
        "    done\n"
        "    if [[ -z $command ]]; then\n"
        "        if [[ $prev == --memory-limit ]]; then COMPREPLY=(); return; fi\n"
        "        COMPREPLY=($(compgen -W \"$commands --help --version --memory-limit\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    if [[ $command == help ]]; then\n"
        "        ((COMP_CWORD == i + 1)) && COMPREPLY=($(compgen -W \"" + names + "\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    case $command:$prev in\n";
    for (const CompletionOption& option : everyCommand)
        script += valueArm("*:" + option.name, option);
    for (const CompletionCommand& command : commands)
        for (const CompletionOption& option : command.options)
            script += valueArm(command.name + ":" + option.name, option);
    script += "    esac\n"
              "    if [[ $cur == -* ]]; then\n"
              "        local options=\"--help " + joinNames(everyCommand) + "\"\n"
              "        case $command in\n";
    for (const CompletionCommand& command : commands)
        script += "            " + command.name + ") options+=\" " + joinNames(command.options) +
                  "\" ;;\n";
    script += "        esac\n"
              "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
              "        return\n"
              "    fi\n"
              "    COMPREPLY=()\n"
              "}\n"
              "# An empty answer falls back to file names: the positional arguments are files.\n"
              "complete -o default -F _zxbmp zxbmp\n";
    return script;
}
