// The line state as the Win32 DCB holds it. The DCB carries more than a
// settings word can change (XonLim, EofChar, fBinary, fAbortOnError...); those
// members stay as the driver reported them.
#pragma once

#include <windows.h>

#include "line_state.h"

LineState LineStateFromDcb(const DCB& dcb);

// Writes the fields of `state` into `dcb`, keeping every other member.
void CopyLineStateToDcb(const LineState& state, DCB& dcb);
