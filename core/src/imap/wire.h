// The IMAP wire layer: bytes in, typed responses out; typed arguments in, command bytes out.
//
// Pure code: no sockets, no clock, no store. The response reader is in imap/wire_reader.h, the
// command builder and search criteria in imap/wire_command.h, modified UTF-7 for mailbox names in
// imap/mutf7.h; this header brings the three together. The session logic (tags, waiting for
// continuations, time limits) lives in imap/connection.h on top of this.
#pragma once

#include "imap/mutf7.h"
#include "imap/wire_command.h"
#include "imap/wire_reader.h"
