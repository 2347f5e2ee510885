#pragma once
// What the audio download decides without widgets: the request of a file, the dialog's
// caption and progress and the texts of a failure.

#include <string>

// Script address + "?LNG=us&VER=1.0&UID=...&PWD=...&CMD=getaudio&FNM=": the escaped file name
// follows.
std::string audioRequestPrefix(const std::string& serviceHost, const std::string& userID,
                               const std::string& password);

// "Downloading file:" for one file, "Downloading file (2/3):" for the second of three.
std::string downloadCaption(int number, int count);

// "An error occurred while downloading the file\n\n" + name + "\n\n" + message.
std::string downloadErrorText(const std::string& name, const std::string& message);

// The progress bar's position (0..1000) for a finished fraction, rounded to the nearest.
int downloadProgressPosition(double fraction);
