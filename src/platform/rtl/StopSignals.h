// Signals from outside the program. A file-size limit (ulimit -f) would kill a program
// with SIGXFSZ in the middle of a write and leave the file cut under its own name;
// ignored, the write fails with EFBIG and the failure is handled as a full disk is.
// SIGTERM, SIGINT and SIGHUP stop the run as Cancel does: the handler only records the
// signal (and wakes an event loop through a pipe), the run's cancel checks see it and
// clean up, and the program then ends by that same signal, so that whoever sent it sees
// the status it expects.
#pragma once

namespace vesk {

// Every program of ours calls this first: writes past the file-size limit fail.
void IgnoreFileSizeLimitSignal();

// Catches SIGTERM, SIGINT and SIGHUP (each one the program did not inherit as ignored,
// as under nohup) and ignores SIGXFSZ. For programs whose runs check
// StopSignalReceived.
void CatchStopSignals();

// The stop signal received so far, 0 when none. Safe from any thread.
int StopSignalReceived() noexcept;

// A descriptor that becomes readable once a stop signal has been received, for an event
// loop to watch; -1 before CatchStopSignals.
int StopSignalDescriptor() noexcept;

// Ends the process by the stop signal received, once the program has cleaned up; returns
// at once when none was received.
void EndByStopSignalReceived();

// For a program whose work was done when a stop signal came (the change it was asked for
// made): the signal stopped nothing, so the program ends with its own status, and Text
// (one line, "%s" the signal's name) on stderr says so. Returns at once when none was
// received.
void SayStopSignalCameTooLate(const char* Text);

} // namespace vesk
