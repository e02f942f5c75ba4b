// How much memory the client process holds: its resident pages and what it
// has in swap (VmRSS and VmSwap of /proc/self/status), in bytes. Any thread.
#ifndef APP_NO_STREAM_PROJECTION_DIALOG_CLIENT_MEMORY_H_
#define APP_NO_STREAM_PROJECTION_DIALOG_CLIENT_MEMORY_H_

#include <stdint.h>

#include <QByteArray>

// From the text of a /proc/<pid>/status file; -1 when it names no VmRSS.
int64_t ClientMemoryBytesFromStatus(const QByteArray& status);

// The running process's; -1 when its status cannot be read.
int64_t ClientMemoryBytes();

#endif  // APP_NO_STREAM_PROJECTION_DIALOG_CLIENT_MEMORY_H_
