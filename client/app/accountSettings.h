#pragma once
// The account and network values of the settings file. The account values are stored
// enciphered; network values go to and come from the session.

#include <string>

class TPortableIniFile;
class TNet;

// The address the network setup dialog fetches when nothing else is stored.
extern const char* const defaultTestURL;

struct TAccountValues {
    std::string userID;
    std::string password;
};

// A stored value that is not hexadecimal counts as absent; the other values still load.
void loadAccountValues(const TPortableIniFile& ini, TAccountValues& account);
void saveAccountValues(TPortableIniFile& ini, const TAccountValues& account);
void loadNetworkValues(const TPortableIniFile& ini, TNet& net, std::string& testURL);
void saveNetworkValues(TPortableIniFile& ini, const TNet& net);
