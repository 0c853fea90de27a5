// Console output of the tool: the callback that prints what the logging
// library hands back, and the switches around it.
#pragma once

void EnableConsoleLog();
void DisableConsoleLog();
void SetVerboseLog();
void ConsoleLogCallback(int context, const char* line);

// The part of a library line that the console shows: the text after the
// seventh ';' and the one character following it; the whole line when it has
// fewer separators or ends right after the seventh.
const char* ConsoleTextOf(const char* line);

// Writes text and a line end to standard output and flushes; false when the
// line could not be written, or an earlier one could not. Every console line
// of the program goes through this.
bool WriteConsoleLine(const char* text);
// errno of the first console line that could not be written (EPIPE when the
// reader of a pipe has gone); 0 while every line was written.
int ConsoleOutputError();
