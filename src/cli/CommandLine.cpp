/*
 * Walks argv once against an option table, passing operands out in order and applying each option
 * through its apply callback. It stops at the first refusal with an error naming the option as it
 * was written.
 */
#include "cli/CommandLine.h"

namespace {

const CommandOption* FindOption(std::span<const CommandOption> options, const std::string& name) {
    for (const CommandOption& o : options) {
        if ((o.shortName != nullptr && name == o.shortName) || name == o.longName)
            return &o;
    }
    return nullptr;
}

} // namespace

Result<void> ScanCommandLine(int argc, const char* const* argv, std::span<const CommandOption> options,
                             const std::function<void(const std::string& operand)>& operand) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Arguments shorter than two characters, such as "-" and "", are operands, and so is every
        // argument after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operand(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name=value" gives its value inline; otherwise the value is the next argument.
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        // Only long options are split at '=': "-o=x" is looked up whole and reported as unknown.
        if (arg.rfind("--", 0) == 0) {
            if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
                inlineValue = true;
            }
        }
        const CommandOption* option = FindOption(options, name);
        const bool takesValue = option != nullptr && option->validValue != nullptr;
        // This check comes before the unknown-option check, so an unknown "--foo=1" is refused as
        // taking no value.
        if (!takesValue && inlineValue)
            return Error{"option " + name + " takes no value"};
        if (option == nullptr)
            return Error{"unknown option " + name};
        if (takesValue && !inlineValue) {
            if (i + 1 >= argc)
                return Error{"option " + name + " needs a value"};
            // The next argument is taken as the value even when it starts with '-', and `i` moves
            // past it.
            value = argv[++i];
        }
        // An option without a value is applied with "".
        if (!option->apply(value))
            return Error{"invalid value '" + value + "' for " + name + " (" +
                         (option->validValue != nullptr ? option->validValue : "no value") + ")"};
    }
    return Success();
}
