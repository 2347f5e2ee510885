#pragma once
// The error box of a refused request: OK alone, or Yes and No when the service offered an
// upgrade address, which Yes opens in the browser.

#include <string>

class QWidget;

void showServiceErrorBox(const std::string& text, const std::string& upgradeAddress,
                         QWidget* parent = nullptr);
