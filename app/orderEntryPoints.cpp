// Entry points of the conversion order (upload) and of the audio download.
#include "app/mainUnit.h"

void TmainForm::midiUpload() {}

void TmainForm::audioDownload() {}
