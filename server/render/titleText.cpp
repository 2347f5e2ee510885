/*
 * Converts a MIDI track name's bytes to UTF-8 text for an audio file's tag.
 */
#include "server/render/titleText.h"

std::string titleText(const std::string& trackName) {
    return utf8OrLatin1(trackName);
}
