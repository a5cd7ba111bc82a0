// The icon, bitmap and status text of each page status (HTTP codes and the
// engine's own 9xx/1xxx codes).
#pragma once

#include "Foundation/EngineTypes.h"

struct StatusInfo {
    int status;
    int icon;             // the image "errIcon<icon>"
    unsigned textId;      // HostLoadString id, 0 = no text
    unsigned bitmapId;
};

// The row for a status; never null. HTTP error statuses the table does not
// list get the "HTTP Error" row, statuses the engine counts as success the
// 200 row, anything else the "Server Error" row with icon 5.
const StatusInfo* GetStatusInfo(int status);
// "errIcon<n>" for the status's icon.
NarrowString GetStatusIconName(int status);
// "errIcon<n>".
NarrowString GetIconName(int icon);
