#pragma once
// The shape of an account's user ID, an e-mail address, as both programs check it: the sign-up
// dialog enables its button by it, the service refuses other IDs as not an address.

#include <string_view>

// Something before the first "@", no second "@", and a "." after it with at least two
// characters behind the first such ".".
bool hasEmailAddressShape(std::string_view address);
