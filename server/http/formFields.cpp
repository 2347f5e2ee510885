/*
 * Parses a form body into a name-to-value map: it splits on '&', splits each pair at its first
 * '=', and only then decodes both sides, so an escaped '&' or '=' stays inside its field.
 */
#include "server/http/formFields.h"

#include "text/hexText.h"

namespace {

// A '%' becomes a byte only when both following characters are hex digits, so "%4" or "%zz" is
// copied as is.
std::string formDecode(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            result += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
                   hexDigitValue(text[i + 2]) >= 0) {
            result += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

} // namespace

std::map<std::string, std::string> formFields(const std::string& body) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    // Using <= visits the piece after a trailing '&' too, and an empty body yields one empty pair
    // that is skipped below.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (!pair.empty())
            fields.emplace(formDecode(pair.substr(0, equals)),
                           equals == std::string::npos ? "" : formDecode(pair.substr(equals + 1)));
        start = end + 1;
    }
    return fields;
}
