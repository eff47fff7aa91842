// A second JSON reader (nlohmann/json), independent of libobs's, for judging fuzz results. Built
// without coverage feedback, so the fuzzers do not spend their time exploring it.
#pragma once

#include <string_view>

// `body` is one JSON object whose "id" member is a non-empty string.
bool namesUser(std::string_view body);
