// A recording from start to end: the port opened as the window opens it, every reading of the
// counter as one row, the end on a signal, a duration, a count, a closed pipe or a write error,
// the summary and the chart. Plain C++ over SerialLine and Environment.
#pragma once

#include "options.h"

#include <chrono>
#include <string>
#include <vector>

class SerialLine;

namespace recorder {

class Environment;

// READBYTE is called every kPollInterval until it gives -1: TORMA takes calls more than 100 ms
// apart as a new group, whose first call drops every burst but the newest, so the polls stay
// well within that; a burst is handed out 20 ms after its last byte, so a reading's row is
// stamped within 20 ms + kPollInterval of its arrival; and waiting costs 20 wake-ups a second.
inline constexpr std::chrono::milliseconds kPollInterval{50};
inline constexpr std::chrono::milliseconds kGroupGap{100};
// The file is synced at least this often while rows are written, and at the end.
inline constexpr std::chrono::seconds kSyncInterval{10};

// Exit statuses.
inline constexpr int kEnded = 0;
inline constexpr int kFailed = 1;  // the port did not open, a write failed
inline constexpr int kRefused = 2; // a bad command line, an existing file

// Runs the recording that `options` asks for; the exit status.
int record(const Options &options, SerialLine &line, Environment &environment);

// The usage text of --help.
const char *helpText();

// The program: the command line (without the program's name) read, --help and --version
// answered, a bad command line refused, else the recording; the exit status.
int runProgram(const std::vector<std::string> &arguments, SerialLine &line, Environment &environment);

} // namespace recorder
