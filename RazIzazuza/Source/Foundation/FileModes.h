// The modes the user's umask gives new files and folders, for outputs that
// are made private first (temporary names, copies of private folders) and
// become the user's ordinary files once finished.
#pragma once

#include <sys/types.h>

// The process's umask, read once without changing it.
mode_t UserCreationMask();
// 0666 or 0777 (for a folder) with the umask's bits cleared.
mode_t UserFileMode(bool folder);
// The path and, for a folder, everything inside it get UserFileMode;
// symbolic links are left alone and never followed. False when any change
// failed.
bool ApplyUserModes(const char* path);
