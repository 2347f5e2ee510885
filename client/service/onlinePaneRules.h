#pragma once
// What the online panes decide without widgets: which items a refill selects again, which
// buttons are enabled, what a failed delete says.
//
//   listedFileName(item)                          "name.TYP"
//   itemsToReselect(items, rememberedNames)       indexes of the items to select after a refill
//   onlinePaneButtons(accountComplete, selected)  enabled states of refresh, delete, download
//   deleteErrorMessage(kind, item, message)       the box text when the service refuses a delete

#include <cstddef>
#include <string>
#include <vector>

#include "service/onlineListReaders.h"

enum class TOnlineListKind { midi, audio };

std::string listedFileName(const TOnlineListItem& item);

// For each remembered "name.TYP", in order, the first item whose name matches without regard
// to (ASCII) letter case and whose type matches exactly; each index once.
std::vector<std::size_t> itemsToReselect(const std::vector<TOnlineListItem>& items,
                                         const std::vector<std::string>& rememberedNames);

struct TOnlinePaneButtons {
    bool refresh = false;
    bool remove = false;
    bool download = false; // the audio pane's "Download audio"
};
TOnlinePaneButtons onlinePaneButtons(bool accountComplete, bool anySelected);

// "Error encountered while deleting MIDI file\n\n" (or "audio file") + name.TYP + "\n\n" + message.
std::string deleteErrorMessage(TOnlineListKind kind, const TOnlineListItem& item, const std::string& message);
