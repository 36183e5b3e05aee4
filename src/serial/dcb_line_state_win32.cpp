/*
 * Translates between the Win32 DCB and LineState member by member, one function for each
 * direction, with the flow and parity flags turned into bools on the way in.
 */
#include "dcb_line_state_win32.h"

LineState LineStateFromDcb(const DCB& dcb) {
    LineState state;
    state.BaudRate = dcb.BaudRate;
    state.StopBits = dcb.StopBits;
    state.Parity = dcb.Parity;
    state.ByteSize = dcb.ByteSize;
    // The DCB keeps this as a two-bit field of a DWORD, so its values 0 to 3 fit the byte.
    state.fDtrControl = static_cast<std::uint8_t>(dcb.fDtrControl);
    state.fRtsControl = static_cast<std::uint8_t>(dcb.fRtsControl);
    state.fOutxCtsFlow = dcb.fOutxCtsFlow != 0;
    state.fOutxDsrFlow = dcb.fOutxDsrFlow != 0;
    state.fOutX = dcb.fOutX != 0;
    state.fInX = dcb.fInX != 0;
    state.fTXContinueOnXoff = dcb.fTXContinueOnXoff != 0;
    state.fParity = dcb.fParity != 0;
    state.fErrorChar = dcb.fErrorChar != 0;
    state.ErrorChar = dcb.ErrorChar;
    return state;
}

// `dcb` must already hold the driver's values, for instance from GetCommState, because members not
// assigned here keep whatever they had.
void CopyLineStateToDcb(const LineState& state, DCB& dcb) {
    dcb.BaudRate = state.BaudRate;
    dcb.StopBits = state.StopBits;
    dcb.Parity = state.Parity;
    dcb.ByteSize = state.ByteSize;
    dcb.fDtrControl = state.fDtrControl;
    dcb.fRtsControl = state.fRtsControl;
    dcb.fOutxCtsFlow = state.fOutxCtsFlow;
    dcb.fOutxDsrFlow = state.fOutxDsrFlow;
    dcb.fOutX = state.fOutX;
    dcb.fInX = state.fInX;
    dcb.fTXContinueOnXoff = state.fTXContinueOnXoff;
    dcb.fParity = state.fParity;
    dcb.fErrorChar = state.fErrorChar;
    dcb.ErrorChar = state.ErrorChar;
}
