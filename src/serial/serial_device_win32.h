// What the Windows serial device lets tests replace: the ClearCommError it
// asks about the driver's input queue and the SetCommTimeouts it sets
// time-outs with, so that a test can make the driver fail them on an
// otherwise working port.
#pragma once

#include <windows.h>

using ClearCommErrorCall = BOOL(WINAPI*)(HANDLE, LPDWORD, LPCOMSTAT);

// Every device calls `call` from now on; returns the call it replaces.
ClearCommErrorCall ReplaceClearCommError(ClearCommErrorCall call);

using SetCommTimeoutsCall = BOOL(WINAPI*)(HANDLE, LPCOMMTIMEOUTS);

// Every device calls `call` from now on; returns the call it replaces.
SetCommTimeoutsCall ReplaceSetCommTimeouts(SetCommTimeoutsCall call);
