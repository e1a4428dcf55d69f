#pragma once

#include <QtGlobal>

#include <sys/types.h>

// What this process holds, read from /proc and getrusage.
namespace processinfo {

int openFileDescriptors();
// A number field of /proc/self/status, such as "VmRSS:" (kB) or
// "voluntary_ctxt_switches:".
qint64 statusField(const char *field);
inline qint64 residentKB() { return statusField("VmRSS:"); }
// User and system CPU time so far.
double cpuMs();

// The pid of a process that has ended and been reaped: no process has it.
pid_t endedPid();

} // namespace processinfo
