// Entry point of the audio download from the online audio pane.
#include "app/mainUnit.h"

void TmainForm::audioDownload() {}
