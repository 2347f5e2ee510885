#pragma once
// The keys of a request: the query of a script command, the fields of an upload or a form.

#include <map>
#include <string>

using TRequestKeys = std::map<std::string, std::string>;

// The value of a key; empty when the request lacks it.
std::string keyValue(const TRequestKeys& keys, const std::string& name);
