/*
 * Decides from file names alone which files the local panes list and how their names are shown and
 * rewritten. extensionDot finds the dot that starts an extension, skipping dots in folder parts,
 * and every other function splits or rebuilds a name around that dot. Extensions are compared
 * upper-cased, copy names are tried one by one against a callback until one is free, and a rename
 * keeps the typed stem with the given type. Names that are not valid UTF-8 are made displayable by
 * reading each byte as one character.
 */
#include "app/localFileNames.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

std::string upperCased(std::string text) {
    // Each char goes through unsigned char, because std::toupper accepts only values representable
    // as unsigned char or EOF, and a byte above 0x7F held in a signed char would be negative.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Position of the dot that starts the extension, or npos.
std::size_t extensionDot(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    // A dot before the last separator belongs to a folder, not to the name: in "a.b/song" the dot
    // is at 1 and the separator at 3, so there is no extension.
    const std::size_t separator = fileName.find_last_of("\\/:");
    if (dot == std::string::npos || (separator != std::string::npos && separator > dot)) {
        return std::string::npos;
    }
    return dot;
}

} // namespace

bool isListedFileName(const std::string& fileName, TLocalPaneKind kind) {
    static const std::array<std::string, 2> midiExtensions = {".MID", ".RMI"};
    static const std::array<std::string, 4> audioExtensions = {".MP3", ".OGG", ".WMA", ".WAV"};
    const std::size_t dot = extensionDot(fileName);
    if (dot == std::string::npos) {
        return false;
    }
    // The whole extension with its dot is compared, so "song.midi" gives ".MIDI" and is not
    // listed, and neither is "song." with its bare ".".
    const std::string extension = upperCased(fileName.substr(dot));
    if (kind == TLocalPaneKind::midi) {
        return std::find(midiExtensions.begin(), midiExtensions.end(), extension) != midiExtensions.end();
    }
    return std::find(audioExtensions.begin(), audioExtensions.end(), extension) != audioExtensions.end();
}

TListedName splitListedName(const std::string& fileName) {
    const std::size_t dot = extensionDot(fileName);
    if (dot == std::string::npos) {
        return {fileName, ""};
    }
    // At most three characters after the dot form the type: "a.midi" gives name "a" and type
    // "MID"; a name without an extension gets an empty type.
    return {fileName.substr(0, dot), upperCased(fileName.substr(dot + 1, 3))};
}

std::string freeCopyName(const std::string& fileName,
                         const std::function<TNameUse(const std::string&)>& nameUse) {
    const std::size_t dot = extensionDot(fileName);
    const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : fileName.substr(dot);
    // The first try has no number and the second is "(2)": "Song.mid" gives "Song - Copy.mid",
    // then "Song - Copy (2).mid", the extension keeping its case. When every try is taken, or the
    // callback reports a name as unusable, the result is empty.
    for (int number = 1; number <= copyNameAttempts; ++number) {
        const std::string candidate =
            stem + (number == 1 ? " - Copy" : " - Copy (" + std::to_string(number) + ")") + extension;
        switch (nameUse(candidate)) {
        case TNameUse::free:
            return candidate;
        case TNameUse::taken:
            continue;
        case TNameUse::unusable:
            return {};
        }
    }
    return {};
}

std::string renamedFileName(const std::string& typedName, const std::string& type) {
    const std::size_t dot = extensionDot(typedName);
    return (dot == std::string::npos ? typedName : typedName.substr(0, dot)) + "." + type;
}

namespace {

bool isValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        unsigned int codePoint;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4
        // cannot start any value up to U+10FFFF, so both fall to the else and fail.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        // Each continuation byte must look like 10xxxxxx and adds six bits: E0 80 80 decodes to 0,
        // below 0x800, and is then rejected as overlong.
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are no UTF-8.
        if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

} // namespace

// Valid UTF-8 comes back unchanged; anything else is read as one character per byte, so the byte
// 0xE9 becomes C3 A9 and the result is valid UTF-8 that still shows every byte.
std::string fileNameForDisplay(const std::string& bytes) {
    if (isValidUtf8(bytes))
        return bytes;
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}
