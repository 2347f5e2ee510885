/*
 * Reads the objects, the truncation flag and the continuation token out of a ListObjectsV2 answer
 * by plain text search rather than an XML parser. between cuts out each tagged span, and
 * unescapeXmlText turns a key or token back into its bytes. References go through appendReference,
 * which handles the five named entities and numeric references that characterCode checks and
 * appendUtf8 encodes.
 */
#include "server/files/s3Listing.h"

#include <cstdint>
#include <string_view>

namespace {

// The text between the first open at or after from and the next close; end is just past the
// close, or npos when there is none.
std::string between(const std::string& text, const std::string& open, const std::string& close,
                    std::size_t from, std::size_t& end) {
    const std::size_t start = text.find(open, from);
    // end set to npos is what tells the caller nothing was found, since an empty element also
    // returns "".
    if (start == std::string::npos) {
        end = std::string::npos;
        return "";
    }
    const std::size_t stop = text.find(close, start + open.size());
    if (stop == std::string::npos) {
        end = std::string::npos;
        return "";
    }
    end = stop + close.size();
    return text.substr(start + open.size(), stop - start - open.size());
}

// These are the code points XML allows: surrogates, FFFE, FFFF and most control codes are refused,
// so "&#0;" or "&#xD800;" makes the key unreadable.
bool xmlCharacter(std::uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Encodes in one to four bytes by size; for example, 0xE9 is below 0x800 and gives 0xC3 0xA9.
// Callers pass only codes that xmlCharacter accepted, so a code never exceeds 0x10FFFF.
void appendUtf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The code point of a character reference's digits ("65" or "x41"); false when malformed.
bool characterCode(std::string_view digits, std::uint32_t& code) {
    // Only a lower-case 'x' marks hex: "X41" is read as decimal and fails on the 'X'.
    const bool hex = !digits.empty() && digits.front() == 'x';
    if (hex)
        digits.remove_prefix(1);
    // Eight digits reach past the highest code point without overflowing.
    if (digits.empty() || digits.size() > 8)
        return false;
    code = 0;
    for (const char c : digits) {
        int value = -1;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        if (value < 0)
            return false;
        // For example, "x41" gives 4 * 16 + 1 = 65.
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
    }
    return xmlCharacter(code);
}

bool appendReference(std::string_view name, std::string& out) {
    static const std::pair<std::string_view, char> entities[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, character] : entities) {
        if (name == entity) {
            out += character;
            return true;
        }
    }
    std::uint32_t code = 0;
    // "#" alone fails here, and "#x" fails in characterCode once the x is removed and no digits
    // are left.
    if (name.size() < 2 || name.front() != '#' || !characterCode(name.substr(1), code))
        return false;
    appendUtf8(code, out);
    return true;
}

} // namespace

bool unescapeXmlText(const std::string& text, std::string& result) {
    result.clear();
    result.reserve(text.size());
    std::size_t at = 0;
    for (;;) {
        const std::size_t ampersand = text.find('&', at);
        // When no ampersand is left, ampersand - at wraps and the rest of the text is appended.
        result.append(text, at, ampersand - at);
        if (ampersand == std::string::npos)
            return true;
        const std::size_t semicolon = text.find(';', ampersand + 1);
        // An ampersand without a semicolon, or an unknown name such as "&foo;", fails the whole
        // text and leaves result part-built; both callers then discard it.
        if (semicolon == std::string::npos ||
            !appendReference(std::string_view(text).substr(ampersand + 1, semicolon - ampersand - 1), result))
            return false;
        at = semicolon + 1;
    }
}

TS3ListingPage parseS3Listing(const std::string& xml) {
    TS3ListingPage page;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = 0;
        const std::string contents = between(xml, "<Contents>", "</Contents>", at, end);
        // A missing close tag ends the scan just as the absence of further Contents does, so a
        // cut-off answer yields only the objects before the cut.
        if (end == std::string::npos)
            break;
        at = end;
        std::size_t ignored = 0;
        TS3Object object;
        // A Contents without a Key gives an empty key, which is dropped below rather than counted
        // as unreadable.
        if (!unescapeXmlText(between(contents, "<Key>", "</Key>", 0, ignored), object.key)) {
            ++page.unreadableKeys;
            continue;
        }
        object.lastModified = between(contents, "<LastModified>", "</LastModified>", 0, ignored);
        if (!object.key.empty())
            page.objects.push_back(object);
    }
    // Only this exact text counts as truncated; any other spelling ends the sweep after this page.
    page.truncated = xml.find("<IsTruncated>true</IsTruncated>") != std::string::npos;
    std::size_t ignored = 0;
    // A malformed token is cleared, and the sweep takes an empty token as a page cut short with no
    // way on.
    if (page.truncated &&
        !unescapeXmlText(between(xml, "<NextContinuationToken>", "</NextContinuationToken>", 0, ignored),
                         page.nextToken))
        page.nextToken.clear();
    return page;
}
