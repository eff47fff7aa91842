// The JSON-lines transport: the reader of standard input and the writers of standard output.
#pragma once

#include <obs.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace proto {

// Streams of the channel; standard input and output unless set before the first use.
void setStreams(FILE* commands, FILE* events);

// Sets an event's fields on its record; runs synchronously inside sendEvent.
using EventFiller = std::function<void(obs_data_t*)>;

// Writes one event line {"event": name, ...} to standard output and flushes it.
void sendEvent(const char* name, const EventFiller& fill = {});

// Logs "error event: <code>: <message>" at warning level, then writes the error event.
void sendError(std::string_view code, std::string_view message);

// Body of the reader thread: one record per input line onto the CommandQueue, "bad_json" for
// lines that do not parse, a quit with reason "stdin_closed" at the end of input.
void readCommands();

// Handles one raw input line as readCommands does (framing, parse, queue or error).
void handleInputLine(std::string& line);

}  // namespace proto
