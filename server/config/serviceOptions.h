#pragma once
// The options of quarvel-service, one table: each option's name, the value it takes, the member
// it sets with the range of values it accepts, its default and its help text. The parser, the
// defaults of a new TServiceConfig and the usage text are all made from it.

#include "server/config/serviceConfig.h"

#include <functional>
#include <string>
#include <vector>

struct TServiceOption {
    const char* name;         // "--workers"
    const char* valueName;    // "N"; nullptr for a switch, which takes no value
    const char* defaultValue; // read like a given value into every new TServiceConfig; nullptr: none
    const char* help;         // its text in the usage; "\n" goes on under the text above
    // Sets the member from a given value (a switch gets ""); false for a value out of range.
    std::function<bool(TServiceConfig&, const std::string& value)> read;
};

const std::vector<TServiceOption>& serviceOptions();
