#pragma once
// The proxy bypass list as libcurl's "no proxy" list understands it.

#include <string>

// Takes entries joined by "," in the desktop form ("*.example.org", "10.1.2.*", "<local>")
// and gives curl's form: a domain suffix ".example.org", an address range "10.1.2.0/24".
// "<local>" (hosts without a dot) has no curl equivalent and is left out.
std::string proxyBypassForCurl(const std::string& bypassList);
