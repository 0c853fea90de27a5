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
