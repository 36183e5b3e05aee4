// The termios form of a line state. termios2 (Linux's own ioctl structure,
// not <termios.h>) carries any baud rate, not only the Bxxx table, so odd
// rates such as 14400 or 256000 are set and read back in one step.
//
// Where termios cannot follow Win32:
// - One and a half stop bits exist only with 5 data bits (CSTOPB on a 5-bit
//   UART); two stop bits with 5 data bits, 4 data bits, DTR handshake, DSR
//   output flow and RTS toggle have no termios form: the state is refused.
// - CTS output flow and RTS handshake are one switch (CRTSCTS); either turns
//   it on, and the read-back shows CTS flow on.
// - Bytes with a parity error arrive as NUL (INPCK without PARMRK) instead of
//   ErrorChar; fErrorChar and ErrorChar are kept but change nothing.
// - fTXContinueOnXoff has no termios form; it is kept but changes nothing.
// - Pseudo-terminals always carry 8 data bits without parity; the kernel
//   drops other sizes and parity, and such a state is refused there.
#pragma once

#include "line_state.h"

struct termios2;

// Raw byte transport: no line editing, echo, signals or output processing; a
// read is satisfied by one byte; the modem status lines do not gate it.
void MakeRaw(termios2& t);

// The termios form of `state` on top of `t`; false when termios has none.
bool EncodeLineState(const LineState& state, termios2& t);

// Fills the fields termios holds; the others stay as `state` has them.
void DecodeLineState(const termios2& t, LineState& state);

// Whether the driver took `wanted` as a whole; `got` is what it kept.
bool TookLineState(const termios2& wanted, const termios2& got);
