#pragma once
// Track names in MIDI files are bytes in whatever encoding the sequencer used; tags of audio
// files are UTF-8. A name that is not valid UTF-8 is read as Latin-1.

#include <string>

#include "text/utf8Text.h"

std::string titleText(const std::string& trackName);
