#pragma once
// The fields of an application/x-www-form-urlencoded body (the web pages' forms).

#include <map>
#include <string>

// "a=1&b=x+y%21" -> {a: "1", b: "x y!"}; the first of repeated names counts; a malformed
// escape stays as it is.
std::map<std::string, std::string> formFields(const std::string& body);
