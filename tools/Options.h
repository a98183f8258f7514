// "--name value" pairs of a host tool's command line.
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>

// Throws std::invalid_argument for an unknown or incomplete option.
inline std::map<std::string, std::string> ParseOptions(int argc, char** argv, const std::set<std::string>& known) {
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (!known.count(name))
            throw std::invalid_argument("unknown option " + name);
        if (i + 1 >= argc)
            throw std::invalid_argument(name + " needs a value");
        options[name] = argv[i + 1];
    }
    return options;
}
