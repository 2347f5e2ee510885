// The online MIDI and audio panes, filled from the cached lists or from the service.
#include "app/mainUnit.h"

void TmainForm::showOnlineMidiList(bool) {}

void TmainForm::showOnlineAudioList(bool) {}
