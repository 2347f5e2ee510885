#pragma once
// How the user writes numbers, dates and times: the current locale (QLocale()) handed to the
// core readers, which know nothing of Qt.

#include <string>

#include "service/onlineListReaders.h"

std::string userDecimalSeparator();
// The decimal separator, the short date and the long time of day (without a time zone: the
// fetch time is local time, whatever the zone is now).
TListTextFormats userListTextFormats();
