// The SDK log of the public layer: one line per PrintQXLog call, appended to a file that is
// opened and closed for every line, so that housekeeping may move the files in between.
#pragma once

#include <cstdint>
#include <string>

constexpr int64_t kQXLogDefaultMaxBytes = 52428800;  // 50 MiB

void PrintQXLog(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));

bool IsQXLogEnabled();
void SetQXLogEnabled(bool on);

// Builds "<folder><prefix>_<stamp><ext>". The stamp is the current local stamp when
// `stamp_kind` has more than 3 characters, the start stamp when it has exactly one, else
// "SDK". The folder "log" stands for the default folder.
std::string MakeQXLogFileName(const std::string& stamp_kind, const std::string& folder,
                              const std::string& prefix, const std::string& ext);

// The default folder: "log/" beside the executable, or a per-user folder when that one is
// not writable. Ends with "/".
std::string QXLogDefaultFolder();
// `preferred` (ending with "/") when it can be created and written to, else the first of
// $XDG_STATE_HOME/QXsdk/log/, $HOME/.local/state/QXsdk/log/, /tmp/QXsdk-<uid>/log/ that can.
std::string QXLogFolderOrFallback(const std::string& preferred);

// State the configuring exports change. Setting a folder (non-empty, ending with "/" or
// "\") also forgets the current file name, so the next line chooses a new file.
void SetQXLogFolder(const std::string& folder);
std::string QXLogFolder();
// Bytes; a negative value falls back to the default, 0 starts a new file before each line
// written to a non-empty file.
void SetQXLogMaxBytes(int64_t max_bytes);
int64_t QXLogMaxBytes();
void SetQXLogHourly(bool on);
void SetQXLogServerMode(bool on);
bool QXLogServerMode();
// 14-digit "yyyymmddhhmmss".
void SetQXLogStartStamp(const std::string& stamp);
std::string QXLogStartStamp();
// The file the next line goes to; empty until the first line after a configuration.
std::string QXLogCurrentFile();
void ResetQXLogFile();

// What SetTraceFlag does to the SDK log: a negative level switches it off; a level of 5 or
// more with a non-empty UTF-8 file name switches it on and takes the name's folder.
void QXLogApplyTraceFlag(int level, const char* utf8_file_name);
// What SetTraceFlagEX does: size cap in MiB (computed in 64 bits), hourly mode for log type
// 1 (which also clears the server mode and renews the start stamp), then as above.
void QXLogApplyTraceFlagEx(int level, const char* utf8_trace_path, int log_type,
                           int max_size_mb);

// The arguments are evaluated only while the log is on.
#define QX_SDKLOG(...) (IsQXLogEnabled() ? PrintQXLog(__LINE__, __VA_ARGS__) : void())
